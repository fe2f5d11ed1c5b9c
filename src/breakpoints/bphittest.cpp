#include "breakpoints/bpops.h"
int16_t __tracer_break_here(bp_ops_data *, int, thread_data *, PyObject *, int) { return 0; }
