/* Thread table, thread ident and debugger mutex. */
#include "core/threadops.h"
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

thread_ident_func gGetThreadIdentFunc = NULL;
uint32_t gThreadTableGeneration = 0;

/* Per-thread import depth. A thread key rather than thread_local storage:
 * the leak checker cannot walk the static TLS of a module loaded at run
 * time. */
static pthread_key_t gImportDepthKey;
static bool gImportDepthKeyReady = false;

static intptr_t import_depth(void)
{
    return gImportDepthKeyReady ? (intptr_t)pthread_getspecific(gImportDepthKey) : 0;
}

void add_import_depth(int delta)
{
    if (gImportDepthKeyReady)
        pthread_setspecific(gImportDepthKey, (void *)(import_depth() + delta));
}

/* imp.lock_held, imp.release_lock and imp.acquire_lock, fetched once at
 * load time: importing imp later could itself wait for the import lock. */
static PyObject *gImpLockHeld = NULL;
static PyObject *gImpReleaseLock = NULL;
static PyObject *gImpAcquireLock = NULL;

static void load_import_lock_functions(void)
{
    PyRef imp = PyRef::steal(PyImport_ImportModule(TV_CHARP("imp")));
    if (!imp) {
        PyErr_Clear();
        return;
    }
    gImpLockHeld = PyObject_GetAttrString(imp.get(), TV_CHARP("lock_held"));
    gImpReleaseLock = PyObject_GetAttrString(imp.get(), TV_CHARP("release_lock"));
    gImpAcquireLock = PyObject_GetAttrString(imp.get(), TV_CHARP("acquire_lock"));
    if (gImpLockHeld == NULL || gImpReleaseLock == NULL || gImpAcquireLock == NULL) {
        PyErr_Clear();
        tv_clear_ref(&gImpLockHeld);
        tv_clear_ref(&gImpReleaseLock);
        tv_clear_ref(&gImpAcquireLock);
    }
}

void init_threadops(void)
{
    gGetThreadIdentFunc = (thread_ident_func)lookup_python_function("PyThread_get_thread_ident");
    do_dprintf(kDPrintfCore, "Thread ident function is %p\n", (void *)gGetThreadIdentFunc);
    if (gGetThreadIdentFunc == NULL && PyErr_Occurred())
        PyErr_Clear();
    if (!gImportDepthKeyReady)
        gImportDepthKeyReady = pthread_key_create(&gImportDepthKey, NULL) == 0;
    if (gImpLockHeld == NULL)
        load_import_lock_functions();
}

bool thread_holds_import_lock(void)
{
    if (import_depth() > 0)
        return true;
    if (gImpLockHeld == NULL)
        return false;
    ExcGuard keep_pending;
    /* lock_held says whether any thread holds it. */
    PyRef held = PyRef::steal(PyObject_CallObject(gImpLockHeld, NULL));
    if (!held || PyObject_IsTrue(held.get()) <= 0)
        return false;
    /* Held outside an import the hook saw (imp.acquire_lock, or builtins
     * the hook is not in): release_lock refuses, changing nothing, unless
     * this thread is the holder, and one level given back is taken again
     * at once. */
    PyRef released = PyRef::steal(PyObject_CallObject(gImpReleaseLock, NULL));
    if (!released)
        return false;
    PyRef again = PyRef::steal(PyObject_CallObject(gImpAcquireLock, NULL));
    return true;
}

PyThread_type_lock allocate_thread_mutex(void)
{
    return PyThread_allocate_lock();
}

int acquire_thread_mutex(PyThread_type_lock lock, int wait)
{
    if (lock == NULL)
        return 1;
    ErrnoGuard keep_errno;
    /* The common case, nobody inside the debugger, needs no round trip
     * through the interpreter lock. */
    if (PyThread_acquire_lock(lock, 0))
        return 1;
    if (!wait)
        return 0;
    int acquired;
    Py_BEGIN_ALLOW_THREADS
    acquired = PyThread_acquire_lock(lock, 1);
    Py_END_ALLOW_THREADS
    return acquired;
}

void release_thread_mutex(PyThread_type_lock lock)
{
    if (lock == NULL)
        return;
    ErrnoGuard keep_errno;
    PyThread_release_lock(lock);
}

thread_data *new_thread_data(PyThreadState *tstate)
{
    thread_data *td = (thread_data *)calloc(1, sizeof(thread_data));
    if (td == NULL)
        return NULL;
    td->tstate = tstate;
    Py_INCREF(Py_None);
    td->thread_name = Py_None;
    Py_INCREF(Py_None);
    td->bot_frame = Py_None;
    td->stop_frame = NULL;
    Py_INCREF(Py_None);
    td->step_out_frame = Py_None;
    Py_INCREF(Py_None);
    td->curr_frame = Py_None;
    return td;
}

void free_thread_data(thread_data *td)
{
    if (td == NULL)
        return;
    tv_clear_ref(&td->bot_frame);
    tv_clear_ref(&td->stop_frame);
    tv_clear_ref(&td->step_out_frame);
    tv_clear_ref(&td->curr_frame);
    tv_clear_ref(&td->thread_name);
    tv_clear_ref(&td->sub_language_marker_frame);
    tv_clear_ref(&td->sub_language_hook);
    tv_clear_ref(&td->exc_probe_frame);
    tv_clear_ref(&td->exc_probe_record);
    free(td);
}

thread_data *insert_thread_data(CU_HashTable *table, PyThreadState *tstate)
{
    thread_data *td = find_thread_data(table, tstate);
    if (td != NULL)
        return td;
    td = new_thread_data(tstate);
    int is_new = 0;
    CU_HashEntry *e = td != NULL ? CU_CreateHashEntry(table, &tstate, &is_new) : NULL;
    if (e == NULL) {
        free_thread_data(td);
        PyErr_SetString(PyExc_MemoryError, "Out of memory");
        return NULL;
    }
    CU_SetHashValue(e, td);
    return td;
}

void remove_thread_data(CU_HashTable *table, PyThreadState *tstate)
{
    CU_HashEntry *e = CU_FindHashEntry(table, &tstate);
    if (e == NULL)
        return;
    thread_data *td = (thread_data *)CU_GetHashValue(e);
    gThreadTableGeneration++;
    /* Unlink first: releasing the record's frames may run Python code. */
    CU_DeleteHashEntry(e);
    free_thread_data(td);
}

void clear_thread_table(CU_HashTable *table)
{
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(table, &search); e != NULL;
         e = CU_FirstHashEntry(table, &search)) {
        thread_data *td = (thread_data *)CU_GetHashValue(e);
        /* Releasing a record's frames may run destructors that touch the
         * table, so each entry leaves the table before its record is freed
         * and the walk starts afresh. */
        CU_DeleteHashEntry(e);
        gThreadTableGeneration++;
        free_thread_data(td);
    }
}

PyObject *id_for_tstate_ptr(PyThreadState *tstate)
{
    return PyInt_FromLong((long)tstate);
}

PyThreadState *tstate_ptr_for_id(PyObject *id)
{
    return (PyThreadState *)PyInt_AsLong(id);
}

bool tstate_is_alive(PyThreadState *tstate)
{
    if (tstate == NULL)
        return false;
    PyInterpreterState *interp = PyThreadState_GET()->interp;
    for (PyThreadState *t = PyInterpreterState_ThreadHead(interp); t != NULL;
         t = PyThreadState_Next(t)) {
        if (t == tstate)
            return true;
    }
    return false;
}
