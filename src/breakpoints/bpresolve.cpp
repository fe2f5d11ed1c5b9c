#include "breakpoints/bpops.h"
const char *__tracer_find_module(bp_ops_data *, const char *) { return NULL; }
void __tracer_resolve_bp_filenames(bp_ops_data *, const char *) {}
void __tracer_xfer_module_bps(bp_ops_data *, PyObject *) {}
void __tracer_clear_loaded_modules(bp_ops_data *) {}
