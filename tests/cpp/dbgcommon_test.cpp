// The Python call helpers: argument order and reference counts, errors left
// for the caller, frames and stack depth, string access and copies, module
// functions, and native functions found by name.
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "py_helpers.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Checks the call, frame and symbol lookup helpers against a live interpreter. SetUp puts two
// functions in the main namespace: echo hands back its argument tuple, so a test can read which
// object arrived at which position, and fails raises, so a test can see what a failed call leaves
// behind. TearDown clears the error indicator, because a test may end with an exception pending
// and the next one must not start with it.
class CallHelpers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pyt::exec("import sys\n"
                              "def echo(*args):\n"
                              "    return args\n"
                              "def fails(*args):\n"
                              "    raise ValueError(len(args))\n"));
    }
    void TearDown() override { PyErr_Clear(); }
};

TEST_F(CallHelpers, PassTheArgumentsInOrder)
{
    PyRef echo = pyt::eval("echo");
    PyRef a = pyt::eval("['a']"), b = pyt::eval("['b']"), c = pyt::eval("['c']");
    PyRef r1 = PyRef::steal(do_one_arg_call(echo.get(), a.get()));
    PyRef r2 = PyRef::steal(do_two_arg_call(echo.get(), a.get(), b.get()));
    PyRef r3 = PyRef::steal(do_three_arg_call(echo.get(), a.get(), b.get(), c.get()));
    // The GET macros below do no checking, so a null result has to stop the test here. Items are
    // compared by address, which shows that the very objects passed in arrived.
    ASSERT_TRUE(r1 && r2 && r3);
    ASSERT_EQ(PyTuple_GET_SIZE(r3.get()), 3);
    EXPECT_EQ(PyTuple_GET_ITEM(r1.get(), 0), a.get());
    EXPECT_EQ(PyTuple_GET_ITEM(r2.get(), 1), b.get());
    EXPECT_EQ(PyTuple_GET_ITEM(r3.get(), 0), a.get());
    EXPECT_EQ(PyTuple_GET_ITEM(r3.get(), 2), c.get());
}

TEST_F(CallHelpers, ARaisingCallableLeavesItsErrorAndTheArgumentsAsTheyWere)
{
    PyRef fails = pyt::eval("fails");
    PyRef a = pyt::eval("object()"), b = pyt::eval("object()");
    Py_ssize_t ra = Py_REFCNT(a.get()), rb = Py_REFCNT(b.get());
    EXPECT_EQ(do_two_arg_call(fails.get(), a.get(), b.get()), nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    {
        pyt::Pending p; // releases the traceback, which holds no argument
    }
    // The counts are compared after the block above because a live traceback keeps the frame of
    // fails, and with it the args tuple that refers to both objects.
    EXPECT_EQ(Py_REFCNT(a.get()), ra);
    EXPECT_EQ(Py_REFCNT(b.get()), rb);
    EXPECT_EQ(do_one_arg_call(a.get(), b.get()), nullptr); // not callable
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
}

TEST_F(CallHelpers, FrameBack)
{
    ASSERT_TRUE(pyt::exec("def inner():\n"
                          "    return sys._getframe()\n"
                          "def outer():\n"
                          "    return inner(), sys._getframe()\n"
                          "frames = outer()\n"));
    // inner() is evaluated before outer's own frame is taken, so item 0 is the callee's frame and
    // item 1 its caller's.
    PyRef frames = pyt::eval("frames");
    PyObject *inner = PyTuple_GET_ITEM(frames.get(), 0), *outer = PyTuple_GET_ITEM(frames.get(), 1);
    EXPECT_EQ(frame_back(inner), outer);
    PyObject *top = frame_back(outer); // module-level code run from C
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(frame_back(top), nullptr);
    PyRef not_frame = PyRef::steal(PyInt_FromLong(1));
    EXPECT_EQ(frame_back(not_frame.get()), nullptr);
}

TEST_F(CallHelpers, NativeFunctionsByName)
{
    void *found = lookup_python_function("PyThread_get_thread_ident");
    EXPECT_EQ(found, (void *)&PyThread_get_thread_ident);
    EXPECT_EQ(lookup_python_function("no_such_symbol_in_any_image"), nullptr);
    EXPECT_EQ(lookup_python_function(""), nullptr);
    EXPECT_EQ(lookup_python_function(NULL), nullptr);
    std::string long_name(600, 'x');
    EXPECT_EQ(lookup_python_function(long_name.c_str()), nullptr);
    // Failed lookups report through the null result alone and set no Python exception.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

} // namespace
