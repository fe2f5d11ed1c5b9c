/* Small helpers for calling Python code and reading strings and frames,
 * with fixed ownership rules: results are new references or null with the
 * call's exception left set, raw pointers are borrowed. */
#ifndef TVELKOR_DBGCOMMON_H
#define TVELKOR_DBGCOMMON_H

#include "common/compat.h"

/* Each may run arbitrary Python code. */
PyObject *do_one_arg_call(PyObject *callable, PyObject *a);
PyObject *do_two_arg_call(PyObject *callable, PyObject *a, PyObject *b);
PyObject *do_three_arg_call(PyObject *callable, PyObject *a, PyObject *b, PyObject *c);

/* The caller of a frame (borrowed, may be null); null for a non-frame.
 * Under Stackless it also steps through the frames of native calls.
 * Hot path: a type test and a load. */
static inline PyObject *frame_back(PyObject *frame)
{
    if (tv_is_py_frame(frame))
        return (PyObject *)((PyFrameObject *)frame)->f_back;
#ifdef STACKLESS
    if (tv_is_cframe(frame))
        return (PyObject *)((PyCFrameObject *)frame)->f_back;
#endif
    return NULL;
}

void *lookup_python_function(const char *name);

#endif
