/* Reading a code object's bytecode for handler prediction: positions are
 * pointers into the co_code string, and nothing here reads at or past the
 * `end` it is given. A truncated instruction reads as opcode -1, which no
 * rule accepts. Inline: the readers decode a handful of instructions per
 * exception event. */
#ifndef TVELKOR_BYTECODE_H
#define TVELKOR_BYTECODE_H

#include "common/compat.h"
#include "common/dprintf.h"

typedef const unsigned char *pyc_pos;

/* Decodes one instruction, EXTENDED_ARG prefix included, and moves past it;
 * the argument is left as it was for an instruction without one. */
static inline int decode_op(pyc_pos *position, pyc_pos end, int *argument)
{
    pyc_pos p = *position;
    unsigned long high = 0;
    int op = -1;
    for (;;) {
        if (p >= end) {
            op = -1;
            p = end;
            break;
        }
        op = *p++;
        if (op < HAVE_ARGUMENT)
            break;
        if (end - p < 2) {
            op = -1;
            p = end;
            break;
        }
        unsigned long arg = (unsigned long)p[0] | ((unsigned long)p[1] << 8);
        p += 2;
        if (op == EXTENDED_ARG) {
            high = arg;
            continue; /* a second prefix replaces the first, as in the interpreter */
        }
        *argument = (int)((high << 16) + arg);
        break;
    }
    *position = p;
    return op;
}

/* decode_op for the clause reader, which reports every opcode it reads. */
static inline int next_op(pyc_pos *position, pyc_pos end, int *argument)
{
    int op = decode_op(position, end, argument);
    DPRINTF(kDPrintfExceptions, "Returning opcode of %d\n", op);
    return op;
}

/* The opcode at the position, looking through an EXTENDED_ARG prefix. */
static inline int peek_op(pyc_pos position, pyc_pos end)
{
    while (position < end && *position == EXTENDED_ARG)
        position += 3;
    return position < end ? *position : -1;
}

/* The opcode of the instruction a frame is running, or -1. */
static inline int op_at(pyc_pos start, pyc_pos end, int offset)
{
    return offset >= 0 && offset < end - start ? start[offset] : -1;
}

/* The arithmetic and bitwise operators, in place or not: two operands, one
 * result. */
static inline bool is_binary_operator(int op)
{
    switch (op) {
    case BINARY_POWER:
    case BINARY_MULTIPLY:
    case BINARY_DIVIDE:
    case BINARY_FLOOR_DIVIDE:
    case BINARY_TRUE_DIVIDE:
    case BINARY_MODULO:
    case BINARY_ADD:
    case BINARY_SUBTRACT:
    case BINARY_LSHIFT:
    case BINARY_RSHIFT:
    case BINARY_AND:
    case BINARY_XOR:
    case BINARY_OR:
    case INPLACE_POWER:
    case INPLACE_MULTIPLY:
    case INPLACE_DIVIDE:
    case INPLACE_FLOOR_DIVIDE:
    case INPLACE_TRUE_DIVIDE:
    case INPLACE_MODULO:
    case INPLACE_ADD:
    case INPLACE_SUBTRACT:
    case INPLACE_LSHIFT:
    case INPLACE_RSHIFT:
    case INPLACE_AND:
    case INPLACE_XOR:
    case INPLACE_OR:
        return true;
    }
    return false;
}

/* Item `index` of a tuple field of a code object, borrowed; null when the
 * field is no tuple or the index is out of range. */
static inline PyObject *code_tuple_item(PyObject *tuple, int index)
{
    if (tuple == NULL || !PyTuple_Check(tuple) || index < 0 || index >= PyTuple_GET_SIZE(tuple))
        return NULL;
    return PyTuple_GET_ITEM(tuple, index);
}

/* The bytecode range of a code object; both null when co_code is not
 * exactly a string. */
static inline void code_range(PyCodeObject *co, pyc_pos *start, pyc_pos *end)
{
    PyObject *code = co != NULL ? co->co_code : NULL; /* borrowed */
    if (code == NULL || Py_TYPE(code) != &PyString_Type) {
        *start = NULL;
        *end = NULL;
        return;
    }
    *start = (pyc_pos)PyString_AS_STRING(code);
    *end = *start + PyString_GET_SIZE(code);
}

#endif
