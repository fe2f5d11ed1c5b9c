// The traceback walk of handler prediction and the reading of except clause
// bodies on byte strings of exact size, so that a read past the end shows
// under the sanitizers; the prediction itself is tested end to end in
// tests/python/test_prediction.py and test_precise_handlers.py.
#include "common/pyref.h"
#include "exceptions/exceptops.h"
#include "exceptions/prediction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(InnerFrame, NoneAndChain)
{
    PyRef none = PyRef::steal(find_inner_frame(Py_None));
    EXPECT_EQ(Py_None, none.get());
    EXPECT_EQ(nullptr, find_inner_frame(Py_True)); // no tb_next attribute
    EXPECT_TRUE(PyErr_Occurred());
    PyErr_Clear();
}

// Bytecode under construction: instructions appended with their argument.
struct Code {
    std::vector<unsigned char> bytes;

    Code &op(int opcode)
    {
        bytes.push_back((unsigned char)opcode);
        return *this;
    }
    Code &op(int opcode, int arg)
    {
        bytes.push_back((unsigned char)opcode);
        bytes.push_back((unsigned char)(arg & 0xff));
        bytes.push_back((unsigned char)((arg >> 8) & 0xff));
        return *this;
    }
    int size() const { return (int)bytes.size(); }
};

// Reads the clause body from `body` to `body_end` (-1: the bare clause's,
// up to its END_FINALLY) in a copy of exactly the code's size.
bool reraises(const Code &code, int body, int body_end)
{
    std::vector<unsigned char> exact(code.bytes);
    const unsigned char *start = exact.data();
    return except_clause_reraises(start, start + body, body_end < 0 ? NULL : start + body_end,
                                  start + exact.size());
}

TEST(ClauseBody, EndsInBareRaise)
{
    Code c;
    c.op(LOAD_GLOBAL, 0).op(CALL_FUNCTION, 0).op(POP_TOP).op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1);
    EXPECT_TRUE(reraises(c, 0, c.size()));
    // A jump to a return the optimizer turned into the return itself.
    Code r;
    r.op(POP_TOP).op(RAISE_VARARGS, 0).op(RETURN_VALUE).op(NOP).op(NOP);
    EXPECT_TRUE(reraises(r, 0, r.size()));
}

TEST(ClauseBody, OtherEndsAreHandlers)
{
    Code other;
    other.op(LOAD_GLOBAL, 0).op(RAISE_VARARGS, 1).op(JUMP_FORWARD, 1);
    EXPECT_FALSE(reraises(other, 0, other.size()));
    Code plain;
    plain.op(LOAD_GLOBAL, 0).op(POP_TOP).op(JUMP_FORWARD, 1);
    EXPECT_FALSE(reraises(plain, 0, plain.size()));
    // A return before the raise is another way out.
    Code ret;
    ret.op(LOAD_GLOBAL, 0).op(RETURN_VALUE).op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1);
    EXPECT_FALSE(reraises(ret, 0, ret.size()));
    // So is a jump (a continue) to before the body.
    Code back;
    back.op(POP_TOP).op(JUMP_ABSOLUTE, 0).op(POP_TOP).op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1);
    EXPECT_FALSE(reraises(back, 1, back.size()));
    EXPECT_TRUE(reraises(back, 4, back.size()));
    // A jump within the body is not.
    Code inside;
    inside.op(JUMP_ABSOLUTE, 4).op(POP_TOP).op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1);
    EXPECT_TRUE(reraises(inside, 0, inside.size()));
}

TEST(ClauseBody, BareClauseEndsAtItsEndFinally)
{
    Code c;
    c.op(POP_TOP).op(POP_TOP).op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1).op(END_FINALLY).op(POP_TOP);
    EXPECT_TRUE(reraises(c, 0, -1));
    // A try statement inside the body closes with an END_FINALLY of its own.
    Code nested;
    nested.op(SETUP_EXCEPT, 4).op(POP_BLOCK).op(JUMP_FORWARD, 1).op(END_FINALLY);
    nested.op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1).op(END_FINALLY);
    EXPECT_TRUE(reraises(nested, 0, -1));
    // No END_FINALLY before the code ends: not read as a re-raise.
    Code open;
    open.op(POP_TOP).op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1);
    EXPECT_FALSE(reraises(open, 0, -1));
}

TEST(ClauseBody, TruncatedCodeIsNeverReadPast)
{
    Code c;
    c.op(POP_TOP).op(RAISE_VARARGS, 0).op(JUMP_FORWARD, 1);
    for (int cut = 0; cut < c.size(); cut++) {
        Code part;
        part.bytes.assign(c.bytes.begin(), c.bytes.begin() + cut);
        EXPECT_FALSE(reraises(part, 0, part.size())) << cut;
        EXPECT_FALSE(reraises(part, 0, -1)) << cut;
    }
    Code prefix;
    prefix.op(POP_TOP).op(EXTENDED_ARG, 1);
    EXPECT_FALSE(reraises(prefix, 0, prefix.size()));
    EXPECT_FALSE(reraises(prefix, 0, -1));
}

} // namespace
