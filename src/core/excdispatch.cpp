#include "common/stubs.h"
#include "core/tracercore.h"
int dispatch_exception(PyObject *, PyObject *) { return 0; }
int dispatch_exception_return(PyObject *, PyObject *) { return 0; }
int stop_at_exception_no_filters(PyObject *, PyObject *) { return 0; }
int do_exception_callback_if_not_filtered(PyObject *, PyObject *) { return 0; }
PyObject *__tracer_exiting_on_exception(void) { return tv_not_implemented("exiting_on_exception"); }
void __tracer_set_stop_excepts(PyObject **, PyObject *) {}
