// The traceback walk of handler prediction; the
// prediction itself is tested end to end in tests/python/test_prediction.py.
#include "common/pyref.h"
#include "exceptions/exceptops.h"

#include <gtest/gtest.h>

namespace {

TEST(InnerFrame, NoneAndChain)
{
    PyRef none = PyRef::steal(find_inner_frame(Py_None));
    EXPECT_EQ(Py_None, none.get());
    EXPECT_EQ(nullptr, find_inner_frame(Py_True)); // no tb_next attribute
    EXPECT_TRUE(PyErr_Occurred());
    PyErr_Clear();
}

} // namespace
