#include "common/stubs.h"
#include "core/tracercore.h"
extern "C" int c_dispatch(PyObject *, PyFrameObject *, int, PyObject *) noexcept { return 0; }
PyObject *__tracer_trace_dispatch(PyObject *, PyObject *) { return tv_not_implemented("trace_dispatch"); }
int do_callback(PyObject *, PyObject *, PyObject *) { return 0; }
