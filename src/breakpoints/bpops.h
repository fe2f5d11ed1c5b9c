/* The breakpoint store, its file resolution and the hit test.
 *
 * Breakpoints are filed by line number alone, so a line that carries no
 * breakpoint in any file costs one hash look-up; files are compared only for
 * lines that carry one somewhere. loaded_modules maps every name known to
 * denote a loaded module file to that module's canonical name. The changed
 * list reports to the server what the core changed (hit and ignore counts,
 * fired temporary breakpoints). */
#ifndef TVELKOR_BPOPS_H
#define TVELKOR_BPOPS_H

#include "common/compat.h"
#include "common/hashtable.h"
#include "names/conames.h"

struct thread_data;

struct Breakpoint {
    uint32_t id;
    char *user_filename;   /* owned; as given to set_break */
    char *module_filename; /* owned or null; canonical module file once resolved */
    int32_t lineno;
    int16_t enabled;
    int16_t temporary;
    char *cond;            /* owned or null */
    int32_t ignore_count;
    int32_t hit_count;
    uint32_t deleted;
    uint32_t in_changed_list;
    Breakpoint *next;         /* same line number */
    Breakpoint *next_changed; /* changed list */
    uint32_t walk_refs;       /* hit-test walks holding this record; release waits for 0 */
    uint32_t freed;           /* released while a walk held it */
};

struct bp_ops_data {
    CU_HashTable userbps;        /* int32 lineno -> chain head */
    Breakpoint *changed_bps;
    uint32_t next_bp_id;
    CU_HashTable loaded_modules; /* file name -> malloc'ed canonical name */
    co_registry_data *co_registry; /* borrowed from gSelf */
    uint32_t unique_module_count;
    char module_filename_buf[kPathBufferSize];
    PyObject *file_attr_name;    /* owned "__file__" */
};

void __tracer_init_bp_ops_data(bp_ops_data *store, co_registry_data *reg);
void __tracer_clear_bp_ops_data(bp_ops_data *store, co_registry_data *reg);

/* Method-level operations. */
uint32_t __tracer_set_break(bp_ops_data *store, const char *filename, int lineno, int enabled, int temporary,
                            PyObject *cond, int ignore_count);
void __tracer_clear_breaks(bp_ops_data *store, const char *filename, int lineno);
void __tracer_enable_breaks(bp_ops_data *store, const char *filename, int lineno, int enabled);
void __tracer_ignore_breaks(bp_ops_data *store, const char *filename, int lineno, int count);
/* 0, or -1 with an exception set. */
int __tracer_set_breaks_cond(bp_ops_data *store, const char *filename, int lineno, PyObject *cond);
void __tracer_clear_all_breaks(bp_ops_data *store);
PyObject *__tracer_get_breaks(bp_ops_data *store, const char *filename, int lineno);
PyObject *__tracer_get_file_breaks(bp_ops_data *store, const char *filename);
PyObject *__tracer_get_changed_bps_lists(bp_ops_data *store);

/* Hit test; may run Python code (conditions, hook methods). */
int16_t __tracer_break_here(bp_ops_data *store, int event, thread_data *td, PyObject *frame, int count);

/* File resolution. */
const char *__tracer_find_module(bp_ops_data *store, const char *name);
void __tracer_resolve_bp_filenames(bp_ops_data *store, const char *module_filename);
void __tracer_xfer_module_bps(bp_ops_data *store, PyObject *object);
void __tracer_clear_loaded_modules(bp_ops_data *store);

#endif
