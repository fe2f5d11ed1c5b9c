/* Which threads the debugger deals with: the server's per-thread callback,
 * asked once per thread ident and cached, and the queries through which the
 * server looks at the threads the tracer knows. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"
#include "core/threadcache.h"

static inline void *cached_answer(int debug)
{
    return debug ? (void *)1 : NULL;
}

/* Calls debug_thread_cb the first time a thread ident is seen: Python code.
 * The callback may replace itself (and the cache), so the entry is looked up
 * again afterwards rather than held across the call. */
int should_debug_thread(long ident)
{
    if (gSelf.debug_thread_cb == NULL)
        return 1;
    CU_HashEntry *e = CU_FindHashEntry(&gSelf.debug_thread_map, &ident);
    if (e != NULL)
        return CU_GetHashValue(e) != NULL ? 1 : 0;
    int is_new = 0;
    e = CU_CreateHashEntry(&gSelf.debug_thread_map, &ident, &is_new);
    if (e == NULL) {
        DPRINTF(kDPrintfCore, "failure to cache in debug_thread_map");
        return 1;
    }
    CU_SetHashValue(e, cached_answer(0));

    PyRef cb = PyRef::incref(gSelf.debug_thread_cb);
    PyRef result;
    {
        ErrnoGuard keep_errno;
        PyRef arg = PyRef::steal(PyInt_FromLong(ident));
        if (arg)
            result = PyRef::steal(do_one_arg_call(cb.get(), arg.get()));
    }
    int debug = 1;
    if (result) {
        long value = PyInt_AsLong(result.get());
        if (value == -1 && PyErr_Occurred()) {
            /* Not an integer: the thread is debugged, as for a failed call. */
            DPRINTF(kDPrintfCore, "debug_thread_cb answered no integer");
            discard_tracer_error();
        } else {
            debug = value != 0;
        }
    } else {
        DPRINTF(kDPrintfCore, "ignoring failure to call debug_thread_cb");
        discard_tracer_error();
    }
    e = CU_FindHashEntry(&gSelf.debug_thread_map, &ident);
    if (e != NULL)
        CU_SetHashValue(e, cached_answer(debug));
    return debug;
}

void clear_should_debug_thread_cache(long ident)
{
    if (gSelf.debug_thread_map.findProc == NULL)
        return;
    CU_HashEntry *e = CU_FindHashEntry(&gSelf.debug_thread_map, &ident);
    if (e != NULL)
        CU_DeleteHashEntry(e);
}

void tracer_set_debug_thread_cb(PyObject *cb)
{
    tv_replace_ref(&gSelf.debug_thread_cb, cb);
    fast_gate_update();
    if (gSelf.debug_thread_map.findProc != NULL)
        CU_DeleteHashTable(&gSelf.debug_thread_map);
    CU_InitHashTable(&gSelf.debug_thread_map, TV_POINTER_KEY);
}

PyObject *tracer_get_threads(void)
{
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return NULL;
    if (!thread_table_ready())
        return list.release();
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_table, &search); e != NULL;
         e = CU_NextHashEntry(&search)) {
        thread_data *td = (thread_data *)CU_GetHashValue(e);
        PyRef id = PyRef::steal(id_for_tstate_ptr(td->tstate));
        if (!id || PyList_Append(list.get(), id.get()) != 0) {
            PyErr_SetString(PyExc_MemoryError, "Out of memory");
            return NULL;
        }
    }
    return list.release();
}

thread_data *thread_data_for_id(PyObject *tstate_id, bool *bad_id)
{
    PyThreadState *ts = tstate_ptr_for_id(tstate_id);
    *bad_id = PyErr_Occurred() != NULL;
    if (*bad_id || !thread_table_ready())
        return NULL;
    return find_thread_data(&gSelf.thread_table, ts);
}

PyObject *tracer_get_curr_frame(PyObject *tstate_id)
{
    bool bad_id;
    thread_data *td = thread_data_for_id(tstate_id, &bad_id);
    if (bad_id)
        return NULL;
    if (td == NULL) {
        PyErr_SetString(PyExc_IndexError, "get_curr_frame called for unknown or terminated thread");
        return NULL;
    }
    Py_INCREF(td->curr_frame);
    return td->curr_frame;
}

/* [(thread ident, innermost frame or None)] of every thread state, newest
 * first as the interpreter lists them, so that the main thread's comes
 * last: sys._current_frames, which 2.4 lacks, and which cannot tell the
 * main thread from a thread that imported threading first. */
PyObject *tracer_thread_frames(void)
{
    PyRef result = PyRef::steal(PyList_New(0));
    if (!result)
        return NULL;
    PyInterpreterState *interp = PyThreadState_GET()->interp;
    for (PyThreadState *t = PyInterpreterState_ThreadHead(interp); t != NULL; t = PyThreadState_Next(t)) {
        PyObject *frame = t->frame != NULL ? (PyObject *)t->frame : Py_None;
        PyRef item = PyRef::steal(Py_BuildValue("(lO)", t->thread_id, frame));
        if (!item || PyList_Append(result.get(), item.get()) != 0)
            return NULL;
    }
    return result.release();
}

PyObject *tracer_get_thread_name(PyObject *tstate_id)
{
    bool bad_id;
    thread_data *td = thread_data_for_id(tstate_id, &bad_id);
    if (bad_id)
        return NULL;
    PyObject *name = td != NULL && td->thread_name != NULL ? td->thread_name : Py_None;
    Py_INCREF(name);
    return name;
}
