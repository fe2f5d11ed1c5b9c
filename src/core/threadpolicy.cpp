#include "common/stubs.h"
#include "core/tracercore.h"
int __should_debug_thread(long) { return 1; }
void __clear_should_debug_thread_cache(long) {}
void __tracer_set_debug_thread_cb(PyObject *) {}
PyObject *__tracer_get_threads(void) { return tv_not_implemented("get_threads"); }
PyObject *__tracer_get_curr_frame(PyObject *) { return tv_not_implemented("get_curr_frame"); }
PyObject *__tracer_get_thread_name(PyObject *) { return tv_not_implemented("get_thread_name"); }
