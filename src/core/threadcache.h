/* The running thread's record for the per-event path: a one-entry cache in
 * front of the thread table. An entry stays valid while no record has left
 * the table (gThreadTableGeneration unchanged); records are allocated one by
 * one, so an insertion never moves a cached record.
 *
 * Python code run by the tracer (callbacks, hook methods, destructors) may
 * free records, so callers look the record up again after any such call
 * instead of holding the pointer across it; with the cache that costs two
 * comparisons. */
#ifndef TVELKOR_THREADCACHE_H
#define TVELKOR_THREADCACHE_H

#include "common/dprintf.h"
#include "core/tracercore.h"

struct thread_cache {
    PyThreadState *tstate; /* key of the cached record; null when empty */
    thread_data *td;       /* borrowed from the thread table */
    uint32_t generation;   /* gThreadTableGeneration when cached */
};

extern thread_cache gThreadCache;

/* The thread table exists once init has run. */
static inline bool thread_table_ready(void)
{
    return gSelf.thread_table.findProc != NULL;
}

thread_data *thread_cache_fill(PyThreadState *tstate, bool create);

/* Hot path: the record of `tstate`, or null; never creates one. */
static inline thread_data *cached_thread_data(PyThreadState *tstate)
{
    if (gThreadCache.tstate == tstate && gThreadCache.generation == gThreadTableGeneration)
        return gThreadCache.td;
    return thread_cache_fill(tstate, false);
}

/* The record of `tstate`, created if missing; null with MemoryError set when
 * none can be made, RuntimeError before init. */
static inline thread_data *cached_insert_thread_data(PyThreadState *tstate)
{
    if (gThreadCache.tstate == tstate && gThreadCache.generation == gThreadTableGeneration)
        return gThreadCache.td;
    return thread_cache_fill(tstate, true);
}

/* The stop decision for an event of the thread whose record is `td`: the
 * common case, nothing to step and no hook or import callback involved, is
 * answered here without a call. */
static inline int stop_decision(thread_data *td, PyObject *frame, int kind)
{
    if (td != NULL && td->stop_frame == NULL && td->sub_language_hook == NULL && !gSelf.in_import_cb &&
        gSelf.tracing_on) {
        DPRINTF(kDPrintfCore, "Not stopping here because stop_frame == NULL\n");
        return 0;
    }
    return tracer_stop_here(frame, kind);
}

#endif
