// Handler prediction on functions compiled by the running interpreter: a C
// trace function asks the prediction at the first exception event of each
// case, over the whole stack with strictness 0 and over the raising frame
// only with strictness 1. Cases are called from C, so no harness frame with
// handlers of its own sits under them.
#include "common/pyref.h"
#include "exceptions/exceptops.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kSource[] = R"PY(
import os

class E(Exception): pass
class Sub(E): pass
ERRS = (KeyError, ValueError)

class CM(object):
    def __enter__(self): return self
    def __exit__(self, *a): return True   # swallows: not known without running it

def bare():
    try:
        raise ValueError
    except:
        pass

def tuple_literal():
    try:
        raise KeyError
    except (ValueError, KeyError):
        pass

def base_class():
    try:
        raise Sub
    except E:
        pass

def module_attr():
    try:
        raise OSError
    except os.error:
        pass

class K(object):
    Err = ValueError
    def self_attr(self):
        try:
            raise ValueError
        except self.Err:
            pass

def self_attr():
    K().self_attr()

def global_tuple():
    try:
        raise ValueError
    except ERRS:
        pass

def undefined_first():
    try:
        raise ValueError
    except NoSuchName:
        pass
    except ValueError:
        pass

def get_cls():
    return ValueError

def call_then_bare():
    try:
        raise ValueError
    except get_cls():
        pass
    except:
        pass

def closure():
    cls = ValueError
    def inner():
        try:
            raise ValueError
        except cls:
            pass
    inner()

def finally_only():
    try:
        raise ValueError
    finally:
        pass

def with_block():
    with CM():
        raise ValueError

def not_matching():
    try:
        raise ValueError
    except KeyError:
        pass

def nested_in_handler():
    try:
        raise KeyError
    except KeyError:
        try:
            raise ValueError
        except ValueError:
            pass

def raise_in_handler_outer_catches():
    try:
        try:
            raise KeyError
        except KeyError:
            raise ValueError
    except ValueError:
        pass

class It(object):
    def __iter__(self): return self
    def next(self): raise StopIteration

def for_loop():
    for x in It():
        pass

class OldSeq(object):
    def __getitem__(self, i): raise IndexError

def old_sequence():
    for x in OldSeq():
        pass

def raiser():
    raise ValueError

def caller_catches():
    try:
        raiser()
    except ValueError:
        pass

def string_class_expr():
    try:
        raise ValueError
    except 'abc'[0]:
        pass

def with_inside_try():
    try:
        with CM():
            raise KeyError
    except KeyError:
        pass
)PY";

struct Seen {
    bool any;
    int handled_all;  // strictness 0, whole stack
    int handled_this; // strictness 1, raising frame only
};

Seen gSeen;
PyObject *gIgnored = NULL; // borrowed from the test

int trace(PyObject *, PyFrameObject *frame, int what, PyObject *arg)
{
    if (what != PyTrace_EXCEPTION || gSeen.any)
        return 0;
    PyObject *type = PyTuple_GET_ITEM(arg, 0);
    gSeen.any = true;
    gSeen.handled_all = __tracer_exc_handled((PyObject *)frame, gIgnored, type, 0, 0);
    gSeen.handled_this = __tracer_exc_handled((PyObject *)frame, gIgnored, type, 1, 1);
    return 0;
}

class Prediction : public testing::Test {
protected:
    static PyObject *ns; // owned module namespace

    static void SetUpTestSuite()
    {
        ns = PyDict_New();
        PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins());
        PyRef r = PyRef::steal(PyRun_String(kSource, Py_file_input, ns, ns));
        if (!r)
            PyErr_Print();
        ASSERT_TRUE(r);
    }
    static void TearDownTestSuite() { tv_clear_ref(&ns); }

    Seen run(const char *name)
    {
        gSeen = Seen{false, -1, -1};
        PyObject *fn = PyDict_GetItemString(ns, name);
        EXPECT_NE(fn, nullptr) << name;
        if (fn == NULL)
            return gSeen;
        PyEval_SetTrace(trace, NULL);
        PyRef r = PyRef::steal(PyObject_CallObject(fn, NULL));
        PyEval_SetTrace(NULL, NULL);
        PyErr_Clear();
        return gSeen;
    }

    void expect(const char *name, int all, int this_frame)
    {
        Seen s = run(name);
        EXPECT_TRUE(s.any) << name;
        EXPECT_EQ(all, s.handled_all) << name << " (strictness 0, whole stack)";
        EXPECT_EQ(this_frame, s.handled_this) << name << " (strictness 1, this frame)";
    }
};
PyObject *Prediction::ns = NULL;

TEST_F(Prediction, TableOfTryStatements)
{
    struct Case {
        const char *name;
        int all, this_frame;
    } cases[] = {
        {"bare", 1, 0},
        {"tuple_literal", 1, 1},
        {"base_class", 1, 1},
        {"module_attr", 1, 1},
        {"self_attr", 1, 1},
        {"global_tuple", 1, 1},
        {"undefined_first", 1, 1},
        {"call_then_bare", 0, 0},
        {"closure", 0, 0},
        {"finally_only", 0, 0},
        {"with_block", 0, 0},
        {"not_matching", 0, 0},
        {"nested_in_handler", 1, 1},
        {"raise_in_handler_outer_catches", 1, 1},
        {"for_loop", 1, 0},
        {"old_sequence", 1, 0},
        {"caller_catches", 1, 0},
        {"string_class_expr", 0, 0},
        {"with_inside_try", 1, 1},
    };
    for (const Case &c : cases)
        expect(c.name, c.all, c.this_frame);
}

TEST_F(Prediction, IgnoredCodeObjectPassesOverItsHandlers)
{
    PyObject *fn = PyDict_GetItemString(ns, "caller_catches");
    PyRef code = PyRef::steal(PyObject_GetAttrString(fn, "func_code"));
    PyRef ignored = PyRef::steal(PyDict_New());
    PyDict_SetItem(ignored.get(), code.get(), Py_True);
    gIgnored = ignored.get();
    Seen s = run("caller_catches");
    gIgnored = NULL;
    EXPECT_EQ(0, s.handled_all);

    // A list has no effect.
    PyRef list = PyRef::steal(PyList_New(0));
    PyList_Append(list.get(), code.get());
    gIgnored = list.get();
    s = run("caller_catches");
    gIgnored = NULL;
    EXPECT_EQ(1, s.handled_all);
}

// Name indexes past 65535 need an EXTENDED_ARG prefix, for the class name and
// for the attribute of a module alike.
TEST_F(Prediction, ExtendedArgumentNameIndex)
{
    std::string src = "import os\ndef big(flag):\n    if flag:\n";
    for (int i = 0; i < 70000; i++)
        src += "        flag.a" + std::to_string(i) + "\n";
    src += "    try:\n        raise OSError\n    except os.error:\n        pass\n"
           "def big2(flag):\n    if flag:\n";
    for (int i = 0; i < 70000; i++)
        src += "        flag.b" + std::to_string(i) + "\n";
    src += "    try:\n        raise KeyError\n    except KeyError:\n        pass\n";
    PyRef r = PyRef::steal(PyRun_String(src.c_str(), Py_file_input, ns, ns));
    ASSERT_TRUE(r);
    PyObject *fn = PyDict_GetItemString(ns, "big");
    PyRef code = PyRef::steal(PyObject_GetAttrString(fn, "func_code"));
    PyRef names = PyRef::steal(PyObject_GetAttrString(code.get(), "co_names"));
    ASSERT_GT(PyTuple_Size(names.get()), 65536);

    for (const char *name : {"big", "big2"}) {
        gSeen = Seen{false, -1, -1};
        PyEval_SetTrace(trace, NULL);
        PyRef res = PyRef::steal(PyObject_CallFunctionObjArgs(PyDict_GetItemString(ns, name), Py_False, NULL));
        PyEval_SetTrace(NULL, NULL);
        PyErr_Clear();
        EXPECT_EQ(1, gSeen.handled_all) << name;
        EXPECT_EQ(1, gSeen.handled_this) << name;
    }
}

TEST(PycDecoding, ExtendedArgAndTruncation)
{
    const unsigned char code[] = {EXTENDED_ARG, 0x01, 0x00, LOAD_GLOBAL, 0x02, 0x00, POP_TOP, LOAD_CONST, 0x05};
    const unsigned char *p = code, *end = code + sizeof(code);
    int arg = -1;
    EXPECT_EQ(LOAD_GLOBAL, __peek_pyc_op(p, end));
    EXPECT_EQ(LOAD_GLOBAL, __get_next_pyc_op(&p, end, &arg));
    EXPECT_EQ((1 << 16) + 2, arg);
    EXPECT_EQ(POP_TOP, __get_next_pyc_op(&p, end, &arg));
    EXPECT_EQ((1 << 16) + 2, arg); // no argument: left as it was
    EXPECT_EQ(-1, __get_next_pyc_op(&p, end, &arg)); // truncated argument
    EXPECT_EQ(end, p);
}

TEST(InnerFrame, NoneAndChain)
{
    PyRef none = PyRef::steal(__find_inner_frame(Py_None));
    EXPECT_EQ(Py_None, none.get());
    EXPECT_EQ(nullptr, __find_inner_frame(Py_True)); // no tb_next attribute
    EXPECT_TRUE(PyErr_Occurred());
    PyErr_Clear();
}

} // namespace
