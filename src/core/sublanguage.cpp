#include "common/stubs.h"
#include "core/tracercore.h"
PyObject *__tracer_register_sub_language_hook(PyObject *) { return tv_not_implemented("register_sub_language_hook"); }
void __tracer_load_pending_sub_language_hooks(void) {}
void __tracer_sub_language_dispatch_call(thread_data *, PyObject *) {}
void __tracer_sub_language_dispatch_return(thread_data *, PyObject *) {}
int __tracer_load_sub_language_frames(PyObject *) { return 0; }
int __tracer_sub_language_get_action(thread_data *, PyObject *) { return -1; }
int __tracer_sub_language_stop_here(thread_data *, PyObject *, int) { return 0; }
int __tracer_sub_language_in_impl(thread_data *, PyObject *) { return 0; }
int __tracer_sub_language_get_frame_category(thread_data *, PyObject *) { return -1; }
PyObject *__tracer_sub_language_get_active_hook(PyObject *) { return tv_not_implemented("sub_language_get_active_hook"); }
PyObject *__tracer_sub_language_frame_category(PyObject *, PyObject *) { return tv_not_implemented("sub_language_get_frame_category"); }
