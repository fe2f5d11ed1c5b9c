/* The way into a program that is already running. A debugger outside the
 * process (velkordb --pid drives gdb) stops it, loads this module with
 * dlopen and calls tvelkor_attach_start in one of its threads, at whatever
 * point that thread was stopped. Nothing here may take a lock the stopped
 * thread could hold or run Python code there: the function only arranges
 * for the bootstrap code to run later, in a thread that holds the
 * interpreter lock at a point where any thread could take it:
 *
 * - with the lock in use (threads were started), a thread of our own takes
 *   it through PyGILState_Ensure, as any foreign thread would;
 * - with no lock yet and a thread running Python (the state is current),
 *   that thread runs the code as a pending call, between two bytecodes;
 * - with no lock yet and no thread running Python (the main thread waits in
 *   C between Py_BEGIN_ALLOW_THREADS and its end), the lock is made here and
 *   left free, so that the main thread takes it when it comes back, and our
 *   thread takes it now. This must run in the main thread, which the
 *   interpreter then knows as its main thread, and not inside the
 *   interpreter's own switch of thread states (the caller checks both).
 *
 * The code runs once; an attach that comes while one is pending is told
 * so. */
#include "common/compat.h"

#include <string.h>

namespace {

/* The code is copied: the caller's buffer goes away once it returns. */
char gBootCode[8192];
volatile int gBootPending = 0;

enum {
    kAttachThread = 1,      /* a thread of ours runs the code */
    kAttachPendingCall = 2, /* the thread running Python runs it */
    kAttachMadeLock = 3,    /* the lock was made; a thread of ours runs it */
    kAttachNotReady = -1,   /* no interpreter, or it is going away */
    kAttachTooLong = -2,
    kAttachBusy = -3,       /* an earlier attach has not run yet */
    kAttachFailed = -4,     /* no thread or pending call could be had */
    kAttachNotHere = -5,    /* the lock must be made, and not in this thread */
};

/* Holds the interpreter lock. Never fails: a pending call that failed
 * would surface in the program as an error without an exception. */
int run_boot_code(void *)
{
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (PyRun_SimpleString(gBootCode) != 0)
        PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    gBootPending = 0;
    return 0;
}

void boot_thread(void *)
{
    PyGILState_STATE state = PyGILState_Ensure();
    run_boot_code(NULL);
    PyGILState_Release(state);
}

int start_boot_thread(void)
{
    if (PyThread_start_new_thread(boot_thread, NULL) == -1) {
        gBootPending = 0;
        return kAttachFailed;
    }
    return kAttachThread;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int tvelkor_attach_start(const char *code, int may_make_lock) noexcept
{
    if (!Py_IsInitialized())
        return kAttachNotReady;
    if (!PyEval_ThreadsInitialized() && _PyThreadState_Current == NULL && !may_make_lock)
        return kAttachNotHere;
    if (gBootPending)
        return kAttachBusy;
    size_t len = strlen(code);
    if (len >= sizeof(gBootCode))
        return kAttachTooLong;
    memcpy(gBootCode, code, len + 1);
    gBootPending = 1;
    if (PyEval_ThreadsInitialized())
        return start_boot_thread();
    if (_PyThreadState_Current != NULL) {
        if (Py_AddPendingCall(run_boot_code, NULL) != 0) {
            gBootPending = 0;
            return kAttachFailed;
        }
        return kAttachPendingCall;
    }
    PyEval_InitThreads();
    PyEval_ReleaseLock();
    int started = start_boot_thread();
    return started == kAttachThread ? kAttachMadeLock : started;
}
