// The traceback walk of the per-frame exception records: how many references
// a traceback is taken to hold on a frame. The records themselves are tested
// end to end in tests/python/test_exc_policy.py.
#include "common/pyref.h"
#include "exceptions/exceptops.h"
#include "py_helpers.h"

#include <gtest/gtest.h>

namespace {

// Python functions defined once in __main__ raise KeyErrors and hand back the traceback, whose
// frames are then passed to ref_count_in_tb as raw pointers. The expected count is the number of
// traceback entries from whose frame the given frame can be reached by f_back links, the entry's
// own frame included. The last test needs no traceback: it takes one frame through storing,
// finding and forgetting an exception record in an ExcData. The tests need a running interpreter,
// and the functions stay defined from one test to the next.
class TracebackRefs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(pyt::exec("import sys\n"
                              "def fe_c(): raise KeyError('c')\n"
                              "def fe_b(): fe_c()\n"
                              "def fe_a(): fe_b()\n"
                              "def fe_outer():\n"
                              "    try:\n"
                              "        fe_a()\n"
                              "    except KeyError:\n"
                              "        return sys.exc_info()[2]\n"
                              "def fe_gen():\n"
                              "    yield 1\n"
                              "    raise KeyError('gen')\n"
                              "def fe_gen_caller():\n"
                              "    g = fe_gen()\n"
                              "    g.next()\n"
                              "    try:\n"
                              "        g.next()\n"
                              "    except KeyError:\n"
                              "        return sys.exc_info()[2]\n"
                              "def fe_frames(tb):\n"
                              "    frames = []\n"
                              "    while tb is not None:\n"
                              "        frames.append(tb.tb_frame)\n"
                              "        tb = tb.tb_next\n"
                              "    return frames\n"
                              "def fe_other(): return sys._getframe()\n"));
    }
};

// The frame at entry i is held by its own entry and by the f_back chain of each deeper one, so
// outer counts 4, a 3, b 2 and c 1.
TEST_F(TracebackRefs, NestedCallsCountOncePerEntryBelowTheFrame)
{
    PyRef tb = pyt::eval("fe_outer()");
    ASSERT_TRUE(tb);
    // This second call raises again. The frames of both raises stay referenced at once, so no
    // frame of one can share an address with a frame of the other.
    PyRef frames = pyt::eval("fe_frames(fe_outer())");
    ASSERT_TRUE(frames);
    PyRef chain = PyRef::steal(PyObject_CallFunctionObjArgs(pyt::eval("fe_frames").get(), tb.get(), NULL));
    // PyList_GET_ITEM checks no bounds, so a wrong length must end the test here.
    ASSERT_TRUE(chain && PyList_GET_SIZE(chain.get()) == 4); // outer, a, b, c
    for (Py_ssize_t i = 0; i < 4; i++)
        EXPECT_EQ(4 - i, ref_count_in_tb(tb.get(), PyList_GET_ITEM(chain.get(), i))) << "entry " << i;
    // A frame of the same functions from another raise is on no chain.
    EXPECT_EQ(0, ref_count_in_tb(tb.get(), PyList_GET_ITEM(frames.get(), 1)));
    PyRef other = pyt::eval("fe_other()");
    EXPECT_EQ(0, ref_count_in_tb(tb.get(), other.get()));
    EXPECT_EQ(0, ref_count_in_tb(Py_None, other.get()));
}

TEST_F(TracebackRefs, EntryWhoseChainMissesThePreviousEntry)
{
    // A finished generator's frame has no caller link: its entry's chain
    // ends at once and holds the caller no more.
    PyRef tb = pyt::eval("fe_gen_caller()");
    ASSERT_TRUE(tb);
    PyRef chain = PyRef::steal(PyObject_CallFunctionObjArgs(pyt::eval("fe_frames").get(), tb.get(), NULL));
    ASSERT_TRUE(chain && PyList_GET_SIZE(chain.get()) == 2);
    // With a caller link still in place the caller would count 2, as in the nested calls; here the
    // generator's entry adds only to its own frame.
    EXPECT_EQ(1, ref_count_in_tb(tb.get(), PyList_GET_ITEM(chain.get(), 0)));
    EXPECT_EQ(1, ref_count_in_tb(tb.get(), PyList_GET_ITEM(chain.get(), 1)));
}

TEST_F(TracebackRefs, ForgetKeepsThePendingErrorAndReleasesTheEmptyTable)
{
    PyRef frame = pyt::eval("fe_other()");
    PyRef tuple = pyt::eval("(KeyError, KeyError('r'), None)");
    ASSERT_TRUE(frame && tuple);
    for (int pending = 0; pending < 2; pending++) {
        ExcData data = {};
        init_exc_data(&data);
        ASSERT_EQ(0, set_frame_exc_info(&data, frame.get(), tuple.get()));
        EXPECT_EQ(tuple.get(), find_frame_exc_info(&data, frame.get()));
        if (pending)
            PyErr_SetString(PyExc_ValueError, "pending");
        EXPECT_EQ(0, forget_frame_exc_info(&data, frame.get()));
        if (pending) {
            pyt::Pending err;
            EXPECT_TRUE(err.is(PyExc_ValueError));
        } else {
            EXPECT_FALSE(PyErr_Occurred());
        }
        // Dropping the only record also drops the table, and the lookup below must cope with the
        // null pointer.
        EXPECT_EQ(nullptr, data.frame_exc_info);
        EXPECT_EQ(nullptr, find_frame_exc_info(&data, frame.get()));
        reset_exc_data(&data);
    }
}

} // namespace
