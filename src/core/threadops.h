/* The thread table: one thread_data record per interpreter thread state the
 * tracer has met, keyed by the raw bytes of the thread-state pointer; the
 * running thread's ident; the debugger mutex; and the conversions between
 * thread-state pointers and the Python ints that the server sees as thread
 * ids. Records have no lock of their own: the interpreter lock serialises
 * every access. */
#ifndef TVELKOR_THREADOPS_H
#define TVELKOR_THREADOPS_H

#include "common/compat.h"
#include "common/hashtable.h"

struct thread_data {
    int frames_traced;                   /* f_trace of the frames carries trace_dispatch */
    int global_trace_set;                /* c_dispatch is the thread's trace function */
    PyThreadState *tstate;               /* the key */
    PyObject *thread_name;               /* owned; None until found */
    PyObject *bot_frame;                 /* owned; None while there is none */
    PyObject *stop_frame;                /* owned or null: null runs freely, None stops next */
    PyObject *step_out_frame;            /* owned; None unless stepping out */
    PyObject *curr_frame;                /* owned; frame of the event being handled, else None */
    PyObject *sub_language_marker_frame; /* owned or null */
    PyObject *sub_language_hook;         /* owned or null; set with the marker frame */
    int exiting_on_exc;                  /* an exception is leaving the bottom frame */
    /* Fast running (a profile hook for calls and returns, line events only
     * where a stop can happen): */
    uint32_t fast_pending;               /* kFast* bits: the next event takes the full path */
    PyObject *install_top;               /* identity only: the innermost frame that was on the
                                            stack when the tracer was installed and is still
                                            running; it and its callers keep their line events */
    PyObject *fast_call_seen;            /* identity only: a call event already handled through
                                            trace_dispatch, which the profile hook sees again */
    PyObject *exc_probe_frame;           /* owned or null: the caller of a frame left by an
                                            exception, which gets that exception's event */
    PyObject *exc_probe_record;          /* owned or null: the left frame's exception record */
};

/* Grows whenever a record leaves the table, so that a cached record pointer
 * can be checked for staleness with one comparison. */
extern uint32_t gThreadTableGeneration;

typedef long (*thread_ident_func)(void);
extern thread_ident_func gGetThreadIdentFunc;

void init_threadops(void);

/* Hot path. */
static inline long get_thread_ident(void)
{
    return gGetThreadIdentFunc != NULL ? gGetThreadIdentFunc() : 1;
}

PyThread_type_lock allocate_thread_mutex(void);
/* Never waits with the interpreter lock held: an uncontended lock is taken
 * at once, a contended one is waited for with the interpreter lock
 * released. errno is left as found. */
int acquire_thread_mutex(PyThread_type_lock lock, int wait);
void release_thread_mutex(PyThread_type_lock lock);

/* Imports under way in the calling thread, counted by the import hook
 * around the default import: while module code runs inside one, the thread
 * holds the interpreter's import lock. */
void add_import_depth(int delta);

class ImportDepthGuard {
public:
    ImportDepthGuard() noexcept { add_import_depth(1); }
    ~ImportDepthGuard() { add_import_depth(-1); }
    ImportDepthGuard(const ImportDepthGuard &) = delete;
    ImportDepthGuard &operator=(const ImportDepthGuard &) = delete;
};

/* True when the calling thread holds the import lock, so that waiting for
 * the debugger could deadlock with a stopped thread that imports. Not for
 * the hot path: outside an import seen by the hook it asks the imp
 * module. Leaves the pending exception as found. */
bool thread_holds_import_lock(void);

thread_data *new_thread_data(PyThreadState *tstate);
void free_thread_data(thread_data *td);
thread_data *insert_thread_data(CU_HashTable *table, PyThreadState *tstate);
void remove_thread_data(CU_HashTable *table, PyThreadState *tstate);
void clear_thread_table(CU_HashTable *table);

/* Hot path: one hash of the pointer's bytes and a short chain walk. */
static inline thread_data *find_thread_data(CU_HashTable *table, PyThreadState *tstate)
{
    CU_HashEntry *e = CU_FindHashEntry(table, &tstate);
    return e != NULL ? (thread_data *)CU_GetHashValue(e) : NULL;
}

PyObject *id_for_tstate_ptr(PyThreadState *tstate);
PyThreadState *tstate_ptr_for_id(PyObject *id);
/* True when `tstate` is in the interpreter's list of thread states now. */
bool tstate_is_alive(PyThreadState *tstate);

#endif
