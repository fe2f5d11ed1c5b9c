#include "common/stubs.h"
#include "core/tracercore.h"
int __tracer_start_trace(void) { gSelf.tracing_on = 1; return 1; }
void __tracer_stop_trace(void) { gSelf.tracing_on = 0; }
int set_global_trace_function(int16_t) { return 1; }
void install_tracer_into_frames(PyThreadState *) {}
void remove_tracer_from_frames(PyThreadState *) {}
void install_tracer(PyInterpreterState *) {}
void remove_tracer(PyInterpreterState *) {}
void install_start_thread_hooks(int) {}
int is_internal_frame(PyObject *) { return 0; }
int __is_threading_bootstrap(PyObject *) { return 0; }
PyObject *__tracer_bootstrap_new_thread(PyObject *, PyObject *) { return tv_not_implemented("bootstrap_new_thread"); }
void __tracer_thread_exiting(void) {}
