#include "common/stubs.h"
#include "core/tracercore.h"
void __tracer_install_import_hook(void) {}
PyObject *_tracer_import_hook(PyObject *, PyObject *args, PyObject *kwargs)
{
    return PyEval_CallObjectWithKeywords(gSelf.default_import, args, kwargs);
}
void __call_import_cb(PyObject *) {}
const char *register_module_direct(PyObject *) { return NULL; }
void initial_module_scan(void) {}
void __tracer_top_level_call(PyObject *) {}
void __tracer_detect_module_reloads(PyObject *) {}
PyObject *__tracer_get_new_imports(void) { return tv_not_implemented("get_new_imports"); }
void __tracer_set_import_cb(PyObject *) {}
PyObject *__tracer_register_module(PyObject *) { return tv_not_implemented("register_module"); }
