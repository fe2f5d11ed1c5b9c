// Bytecode decoding and the traceback walk of handler prediction; the
// prediction itself is tested end to end in tests/python/test_prediction.py.
#include "common/pyref.h"
#include "exceptions/exceptops.h"

#include <gtest/gtest.h>

namespace {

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
