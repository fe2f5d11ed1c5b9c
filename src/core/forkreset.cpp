/* The child of a fork has one thread, the one that forked. What belonged to
 * the others is reset there at once, inside fork(), as the interpreter
 * resets its own locks after a fork: who holds or waits for the debugger
 * mutex and the mutex itself, their records in the thread table and their
 * cached policy answers. A thread that was stopped in the debugger, or that
 * waited for it, must not leave the child waiting for a thread that does
 * not exist there.
 *
 * The handler runs before the interpreter has reinitialised itself in the
 * child. The plain state is reset whatever the forking thread was doing; the
 * records hold Python objects, which are released only when the forking
 * thread held the interpreter lock (os.fork, os.forkpty): a child forked
 * from C code without it cannot run Python code anyway. */
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/threadcache.h"

#include <pthread.h>
#include <pythread.h>

/* The policy cache keeps the forking thread's answer only. */
static void forget_other_policy_answers(long ident)
{
    if (gSelf.debug_thread_map.findProc == NULL)
        return;
    CU_HashEntry *e = CU_FindHashEntry(&gSelf.debug_thread_map, &ident);
    bool known = e != NULL;
    void *answer = known ? CU_GetHashValue(e) : NULL;
    CU_DeleteHashTable(&gSelf.debug_thread_map);
    CU_InitHashTable(&gSelf.debug_thread_map, TV_POINTER_KEY);
    if (!known)
        return;
    int is_new = 0;
    e = CU_CreateHashEntry(&gSelf.debug_thread_map, &ident, &is_new);
    if (e != NULL)
        CU_SetHashValue(e, answer);
}

/* The thread table keeps the forking thread's record only. The others leave
 * the table before they are freed: releasing their frames may run code. */
static void forget_other_thread_records(PyThreadState *ts)
{
    if (!thread_table_ready())
        return;
    CU_HashTable others;
    CU_MoveHashTable(&others, &gSelf.thread_table);
    gThreadTableGeneration++;
    gThreadCache.tstate = NULL;
    CU_HashEntry *e = CU_FindHashEntry(&others, &ts);
    if (e != NULL) {
        thread_data *mine = (thread_data *)CU_GetHashValue(e);
        CU_DeleteHashEntry(e);
        int is_new = 0;
        CU_HashEntry *kept = CU_CreateHashEntry(&gSelf.thread_table, &ts, &is_new);
        if (kept != NULL)
            CU_SetHashValue(kept, mine);
        else
            free_thread_data(mine);
    }
    clear_thread_table(&others);
    CU_DeleteHashTable(&others);
}

/* What the interpreter's own reset after a fork does in later versions:
 * the thread-local storage keeps the forking thread's values only. Keys are
 * numbered from 1 in the order made; the interpreter makes one, extensions
 * seldom any. A thread the child starts would otherwise find the state of
 * the parent's thread whose ident it got (a debug build aborts with
 * "Invalid thread state for this thread"), and the debugger starts
 * threads in a child it debugs. */
static void forget_other_thread_storage(void)
{
#if TV_FORK_KEEPS_THREAD_STORAGE
    const int kKeysLookedAt = 32;
    for (int key = 1; key <= kKeysLookedAt; key++) {
        void *mine = PyThread_get_key_value(key);
        PyThread_delete_key(key);
        if (mine != NULL)
            PyThread_set_key_value(key, mine);
    }
#endif
}

static void reset_in_child(void)
{
    ErrnoGuard keep_errno;
    long ident = get_thread_ident();
    debugger_mutex_after_fork(ident);
    /* Set by whichever thread was in the import callback. */
    gSelf.in_import_cb = 0;
    forget_other_policy_answers(ident);
    PyThreadState *ts = tv_tstate_if_lock_held();
    if (ts != NULL) {
        forget_other_thread_storage();
        forget_other_thread_records(ts);
    }
}

void install_fork_handler(void)
{
    static bool installed = false;
    if (!installed)
        installed = pthread_atfork(NULL, NULL, reset_in_child) == 0;
}
