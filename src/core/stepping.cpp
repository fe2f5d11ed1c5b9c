#include "common/stubs.h"
#include "core/tracercore.h"
int __tracer_stop_here(PyObject *, int) { return 0; }
PyObject *__tracer_step_into(void) { return tv_not_implemented("step_into"); }
PyObject *__tracer_step_over(void) { return tv_not_implemented("step_over"); }
PyObject *__tracer_step_out(void) { return tv_not_implemented("step_out"); }
PyObject *__tracer_continue_run(void) { return tv_not_implemented("continue_run"); }
PyObject *__tracer_stop(void) { return tv_not_implemented("stop"); }
PyObject *__tracer_is_botframe(PyObject *) { return tv_not_implemented("is_botframe"); }
