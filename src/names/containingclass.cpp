#include "names/conames.h"
PyObject *GetContainingClass(PyObject *, PyObject *) { Py_RETURN_NONE; }
const char *GetPyClassName(PyObject *) { return NULL; }
