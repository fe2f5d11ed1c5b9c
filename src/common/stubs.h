/* Placeholder for methods of Parts not built yet. */
#ifndef TVELKOR_STUBS_H
#define TVELKOR_STUBS_H
#include "common/compat.h"
static inline PyObject *tv_not_implemented(const char *method)
{
    PyErr_Format(PyExc_NotImplementedError, "%s is not implemented yet", method);
    return NULL;
}
#endif
