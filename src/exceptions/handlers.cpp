#include "exceptions/exceptops.h"
int __tracer_exc_handled(PyObject *, PyObject *, PyObject *, int, int) { return 0; }
PyObject *__find_inner_frame(PyObject *tb) { Py_XINCREF(tb); return tb; }
