#include "common/stubs.h"
#include "breakpoints/bpops.h"
void __tracer_init_bp_ops_data(bp_ops_data *store, co_registry_data *reg) { store->co_registry = reg; store->next_bp_id = 1; }
void __tracer_clear_bp_ops_data(bp_ops_data *, co_registry_data *) {}
uint32_t __tracer_set_break(bp_ops_data *, const char *, int, int, int, PyObject *, int) { tv_not_implemented("set_break"); return (uint32_t)-1; }
void __tracer_clear_breaks(bp_ops_data *, const char *, int) {}
void __tracer_enable_breaks(bp_ops_data *, const char *, int, int) {}
void __tracer_ignore_breaks(bp_ops_data *, const char *, int, int) {}
int __tracer_set_breaks_cond(bp_ops_data *, const char *, int, PyObject *) { tv_not_implemented("set_breaks_cond"); return -1; }
void __tracer_clear_all_breaks(bp_ops_data *) {}
PyObject *__tracer_get_breaks(bp_ops_data *, const char *, int) { return tv_not_implemented("get_breaks"); }
PyObject *__tracer_get_file_breaks(bp_ops_data *, const char *) { return tv_not_implemented("get_file_breaks"); }
PyObject *__tracer_get_changed_bps_lists(bp_ops_data *) { return Py_BuildValue("([][])"); }
