/* The breakpoint store, its file resolution and the hit test.
 *
 * Breakpoints are filed by line number alone, so a line that carries no
 * breakpoint in any file costs one hash look-up; files are compared only for
 * lines that carry one somewhere. loaded_modules maps every name known to
 * denote a loaded module file to that module's canonical name. The changed
 * list reports to the server what the core changed (hit and ignore counts,
 * fired temporary breakpoints).
 *
 * Walks that may run Python code (conditions, hooks, hook methods, debug
 * output, object creation) are bracketed by bp_walk_begin/bp_walk_end. While
 * one is open, another thread may change breakpoints, but nothing is freed:
 * released records wait on the deferred list (their `next` still leads on
 * through the chain they were on) and emptied line entries stay in userbps
 * with a null chain. The last walk to end frees them; a record's hook goes
 * last, since releasing it may run Python code. Every release goes through
 * that list, so that no caller's loop meets such code halfway. */
#ifndef TVELKOR_BPOPS_H
#define TVELKOR_BPOPS_H

#include "breakpoints/bpcond.h"
#include "common/compat.h"
#include "common/dprintf.h"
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
    Breakpoint *next_changed; /* changed list; the deferred list once freed */
    uint32_t freed;           /* released while a walk was open; memory kept until it ends */
    const char *module_seen;  /* the frame's module file last matched: loaded_modules' own copy */
    /* Ours, set by change_break: */
    bp_condition *compiled;   /* owned share; made at the first evaluation under native_breakpoints */
    PyObject *hook;           /* owned or null: decides, when the breakpoint would stop, whether it does */
    int16_t hit_op;           /* bp_hit_op: the hit condition, tested once condition and ignore count pass */
    int32_t hit_value;
    int32_t hit_passes;       /* hits that reached the hit condition */
};

enum bp_hit_op { kHitNone, kHitEqual, kHitAtLeast, kHitMore, kHitAtMost, kHitLess, kHitMultiple };

/* A breakpoint that stopped its thread, with the error of its condition or
 * hook when that raised; kept for the stop callback of the same event. */
struct bp_stop_report {
    uint32_t id;
    PyObject *error_type;  /* owned or null */
    PyObject *error_value; /* owned or null */
};

/* A code object whose file has been entered, with that file's canonical
 * module name; lines that carry a breakpoint somewhere then skip the file
 * name computation. Only code the pathname registry holds is cached, so
 * that the cache keeps nothing alive: its address names that code until
 * the registry drops an entry. */
struct bp_code_file {
    PyObject *code;      /* borrowed from the registry */
    uint32_t removals;   /* the registry's removals when cached */
    const char *modfile; /* borrowed from loaded_modules, valid until reset */
};
enum { kCodeFileCacheSize = 32 }; /* a power of two */

/* The chains of lines looked up lately, direct-mapped by line number; good
 * while no chain head has changed since (chain_generation). */
struct bp_line_chain_slot {
    int32_t line;
    uint32_t generation;
    Breakpoint *head;
};
enum { kLineChainSlots = 64 }; /* a power of two */

/* One bit per line number modulo this: set for every line that has had a
 * breakpoint since userbps was last emptied. A clear bit answers the hit
 * test for most lines without the hash look-up; a set one only sends it on. */
enum { kLineFilterBits = 1024, kLineFilterWords = kLineFilterBits / 64 };

struct bp_ops_data {
    CU_HashTable userbps;        /* int32 lineno -> chain head (null while a walk keeps an emptied entry) */
    uint32_t line_generation;    /* grows whenever a breakpoint may stop where it could not:
                                    filed under a line, enabled, attached to its module */
    uint32_t chain_generation;   /* grows whenever a line's chain head or entry changes */
    bp_line_chain_slot line_chains[kLineChainSlots];
    Breakpoint *changed_bps;
    uint32_t next_bp_id;
    CU_HashTable loaded_modules; /* file name -> malloc'ed canonical name */
    co_registry_data *co_registry; /* borrowed from gSelf */
    uint32_t unique_module_count;
    char module_filename_buf[kPathBufferSize];
    PyObject *file_attr_name;    /* owned "__file__" */
    uint32_t walkers;            /* open walks */
    Breakpoint *deferred;        /* released during a walk, through next_changed */
    int empty_entries_pending;   /* userbps holds entries with a null chain */
    /* The last sub-language test, until asked again: one event asked twice
     * (by the sub-language stop test, then by the line handler or the
     * stepping account) is counted once. */
    int32_t sub_event_count;     /* gSelf's event_count at that test */
    const void *sub_event_frame; /* identity only, never dereferenced */
    int sub_event_kind;
    int sub_event_lasti;
    int16_t sub_event_result;
    int sub_event_valid;
    /* The frame of a line event that the quick test counted and the idle
     * step then handed to the full dispatch, whose hit test must not count
     * it again; set only for that dispatch. */
    const void *counted_frame;   /* identity only, never dereferenced */
    bp_code_file code_files[kCodeFileCacheSize]; /* by code address; emptied with loaded_modules */
    uint64_t line_filter[kLineFilterWords];
    /* The stops of one event (thread state and event count), under
     * native_breakpoints. */
    bp_stop_report *reports;     /* malloc'ed */
    int32_t report_count;
    int32_t report_capacity;
    const void *report_tstate;   /* identity only */
    int32_t report_event;
};

/* Hot path: a shift, a mask and a load. */
static inline bool bp_line_may_have_breaks(const bp_ops_data *store, int32_t line)
{
    uint32_t bit = (uint32_t)line & (kLineFilterBits - 1);
    return (store->line_filter[bit >> 6] >> (bit & 63)) & 1;
}

/* Hot path: the chain of breakpoints filed under a line, or null. */
static inline Breakpoint *bp_line_chain(bp_ops_data *store, int32_t line)
{
    bp_line_chain_slot *slot = &store->line_chains[(uint32_t)line & (kLineChainSlots - 1)];
    if (slot->line == line && slot->generation == store->chain_generation)
        return slot->head;
    CU_HashEntry *e = CU_FindHashEntry(&store->userbps, &line);
    slot->line = line;
    slot->generation = store->chain_generation;
    slot->head = e != NULL ? (Breakpoint *)CU_GetHashValue(e) : NULL;
    return slot->head;
}

void tracer_init_bp_ops_data(bp_ops_data *store, co_registry_data *reg);
void tracer_clear_bp_ops_data(bp_ops_data *store, co_registry_data *reg);

/* Records and their lists. */
Breakpoint *tracer_create_bp(bp_ops_data *store, const char *filename, int lineno, int enabled,
                               int temporary, PyObject *cond, int ignore_count);
void tracer_free_bp(Breakpoint *bp);
int tracer_add_userbp(bp_ops_data *store, Breakpoint *bp);
void tracer_del_userbp(bp_ops_data *store, Breakpoint *bp);
void tracer_add_changed_bp(bp_ops_data *store, Breakpoint *bp);
void tracer_remove_bp_from_changed(bp_ops_data *store, Breakpoint *bp);
void tracer_clear_changed_bps(bp_ops_data *store);
PyObject *tracer_python_bp_data(Breakpoint *bp);

void bp_walk_begin(bp_ops_data *store);
void bp_walk_end(bp_ops_data *store);

/* Method-level operations. */
uint32_t tracer_set_break(bp_ops_data *store, const char *filename, int lineno, int enabled, int temporary,
                            PyObject *cond, int ignore_count);
void tracer_clear_breaks(bp_ops_data *store, const char *filename, int lineno);
void tracer_enable_breaks(bp_ops_data *store, const char *filename, int lineno, int enabled);
void tracer_ignore_breaks(bp_ops_data *store, const char *filename, int lineno, int count);
/* 0, or -1 with an exception set. */
int tracer_set_breaks_cond(bp_ops_data *store, const char *filename, int lineno, PyObject *cond);
void tracer_clear_all_breaks(bp_ops_data *store);
PyObject *tracer_get_breaks(bp_ops_data *store, const char *filename, int lineno);
PyObject *tracer_get_file_breaks(bp_ops_data *store, const char *filename);
PyObject *tracer_get_changed_bps_lists(bp_ops_data *store);
/* The lists a stop callback receives; `with_stops` (native_breakpoints)
 * adds a third, [(id, None or (type, value))] of the breakpoints that
 * stopped the calling thread in event `event`. */
PyObject *bp_callback_lists(bp_ops_data *store, bool with_stops, int32_t event);
void bp_record_stop(bp_ops_data *store, const Breakpoint *bp, int32_t event, PyObject *error_type,
                    PyObject *error_value);

/* Our methods by breakpoint id: 0, or -1 with an exception set.
 * change_break takes a dict of "enabled", "cond", "ignore_count",
 * "hit_condition" (None or (operator, count)) and "hook" (None or a
 * callable), all checked before any is applied. */
int tracer_change_break(bp_ops_data *store, uint32_t id, PyObject *changes);
int tracer_clear_break(bp_ops_data *store, uint32_t id);

/* Hit test; may run Python code (conditions, hook methods). Hot path. */
int16_t tracer_break_here(bp_ops_data *store, int event, thread_data *td, PyObject *frame, int count);

/* File resolution. */
const char *tracer_find_module(bp_ops_data *store, const char *name);
/* 1, or 0 with MemoryError set. */
int tracer_find_bp_filename_synonyms(bp_ops_data *store, Breakpoint *bp);
void tracer_resolve_bp_filenames(bp_ops_data *store, const char *module_filename);
void tracer_xfer_module_bps(bp_ops_data *store, PyObject *object);
void tracer_clear_loaded_modules(bp_ops_data *store);
/* The canonical module name of a frame's file, entering the file first if
 * it is new; null when it cannot be entered. The cache's answer inline, the
 * rest out of line. */
const char *bp_frame_module_file_slow(bp_ops_data *store, PyFrameObject *frame);

static inline bp_code_file *bp_code_file_slot(bp_ops_data *store, PyObject *code)
{
    uintptr_t bits = (uintptr_t)code;
    return &store->code_files[((bits >> 4) ^ (bits >> 9)) & (kCodeFileCacheSize - 1)];
}

static inline const char *bp_frame_module_file(bp_ops_data *store, PyFrameObject *frame)
{
    PyObject *code = (PyObject *)frame->f_code;
    bp_code_file *slot = bp_code_file_slot(store, code);
    if (slot->code == code && slot->removals == store->co_registry->removals && gDPrintfFile == NULL)
        return slot->modfile;
    return bp_frame_module_file_slow(store, frame);
}

/* Hot path, the hit test of a line event where it can be made without
 * running Python code, given the chain of the frame's line: kQuickNone when
 * no breakpoint of the frame's file counts there, kQuickCounted when
 * breakpoints were counted and none stops, kQuickFull (nothing changed)
 * when the full hit test must decide. */
enum quick_answer { kQuickNone, kQuickCounted, kQuickFull };
quick_answer bp_line_quick_test(bp_ops_data *store, PyFrameObject *frame, Breakpoint *chain);

/* The same question for every line from `first` to `last` of the frame's
 * code: false when no enabled breakpoint of the frame's file lies there.
 * Enters the frame's file if it is new. */
bool bp_code_may_stop(bp_ops_data *store, PyFrameObject *frame, int32_t first, int32_t last);

#endif
