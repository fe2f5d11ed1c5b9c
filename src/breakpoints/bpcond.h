/* Breakpoint conditions compiled once and evaluated in the frame.
 *
 * A condition is compiled when first evaluated and kept until its text
 * changes. Code made of names, constants, attributes, comparisons,
 * and/or/not, arithmetic, subscripts and calls with positional arguments
 * (`i == 3`, `self.count > 10 and name != 'x'`, `len(seen) % 7 == 0`) runs
 * on a small evaluator here, which reads the frame's fast locals in place
 * instead of building its locals dictionary, and makes the calls the
 * interpreter's own loop would make for those instructions, in the same
 * order, so that the answer is the interpreter's. Other code runs in the
 * interpreter, in the frame's namespaces.
 *
 * The test (bp_condition_test) may not run Python code, make an object nor
 * change anything: it runs names, constants, attributes, comparisons and
 * and/or/not only, and wherever the next step could do any of that (a
 * comparison of instances, a property, a missing name), it gives up, and
 * the caller evaluates in full. */
#ifndef TVELKOR_BPCOND_H
#define TVELKOR_BPCOND_H

#include "common/compat.h"

#include <stdint.h>

struct cond_op;

struct bp_condition {
    int32_t refs;          /* the breakpoint's share, and one per evaluation in progress */
    PyObject *code;        /* owned; null when the text does not compile */
    PyObject *error_type;  /* owned; the compile error, when it did not compile */
    PyObject *error_value; /* owned */
    cond_op *ops;          /* malloc'ed; null when the evaluator here cannot run the code */
    int16_t testable;      /* every op may be run by the test */
    int16_t name_against_constant; /* the ops are a name, a comparison with a constant, the return */
};

enum cond_result { kCondFalse = 0, kCondTrue = 1, kCondRaised = -1, kCondUndecided = -2 };

/* A new condition with one reference, or null with MemoryError set. Its
 * compile error, if any, is kept, not raised. */
bp_condition *bp_condition_compile(const char *text);
void bp_condition_release(bp_condition *cond);
static inline void bp_condition_hold(bp_condition *cond) { cond->refs++; }

/* Hot path. kCondTrue, kCondFalse, or kCondUndecided where deciding could
 * run Python code; allocates nothing and leaves no exception. */
int bp_condition_test(bp_condition *cond, PyFrameObject *frame);

/* kCondTrue, kCondFalse or kCondRaised; may run Python code. The program's
 * pending exception is kept. On kCondRaised, *type and *value receive the
 * error, normalised (new references; *value may be null). */
int bp_condition_eval(bp_condition *cond, PyFrameObject *frame, PyObject **type, PyObject **value);

/* The pending error, normalised, into *type and *value (new references;
 * SystemError when none is pending), and cleared; with null pointers it
 * is only cleared. */
void bp_take_error(PyObject **type, PyObject **value);

#endif
