/* What the Python tests need from the interpreter and the C library but
 * cannot reach on every interpreter: errno and a pending exception (ctypes
 * arrived in 2.5), the calling thread's trace function (sys.gettrace
 * arrived in 2.6) and a thread state of a thread not begun yet. Built with
 * the tests only; like the module, it takes the interpreter's symbols from
 * the process that loads it. */
#include "common/compat.h"

#include <errno.h>

extern "C" {

static PyObject *testhelp_get_errno(PyObject *, PyObject *) noexcept
{
    return PyInt_FromLong(errno);
}

static PyObject *testhelp_set_errno(PyObject *, PyObject *args) noexcept
{
    int value;
    if (!PyArg_ParseTuple(args, "i:set_errno", &value))
        return NULL;
    errno = value;
    Py_INCREF(Py_None);
    return Py_None;
}

/* What sys.gettrace() answers from 2.6 on. */
static PyObject *testhelp_current_trace(PyObject *, PyObject *) noexcept
{
    PyObject *trace = PyThreadState_GET()->c_traceobj;
    if (trace == NULL)
        trace = Py_None;
    Py_INCREF(trace);
    return trace;
}

/* A thread state made in the calling thread that no thread runs, as 2.7
 * makes a new thread's in the thread that starts it: it holds the starter's
 * ident until the thread begins. Its id as get_threads gives it. */
static PyObject *testhelp_new_thread_state(PyObject *, PyObject *) noexcept
{
    PyThreadState *ts = PyThreadState_New(PyThreadState_GET()->interp);
    if (ts == NULL)
        return PyErr_NoMemory();
    return PyInt_FromLong((long)ts);
}

/* Whether an exception is set behind the last result (which the module
 * must never leave); it is cleared, so that the caller goes on. */
static PyObject *testhelp_take_pending_error(PyObject *, PyObject *) noexcept
{
    bool pending = PyErr_Occurred() != NULL;
    PyErr_Clear();
    return PyBool_FromLong(pending);
}

static PyMethodDef TesthelpMethods[] = {
    {TV_CHARP("get_errno"), testhelp_get_errno, METH_NOARGS, TV_CHARP("get_errno() -> the C library's errno")},
    {TV_CHARP("set_errno"), testhelp_set_errno, METH_VARARGS, TV_CHARP("set_errno(n): sets errno")},
    {TV_CHARP("take_pending_error"), testhelp_take_pending_error, METH_NOARGS,
     TV_CHARP("take_pending_error() -> whether an exception was left set; it is cleared")},
    {TV_CHARP("new_thread_state"), testhelp_new_thread_state, METH_NOARGS,
     TV_CHARP("new_thread_state() -> the id of a thread state, with this thread's ident, that no thread runs")},
    {TV_CHARP("current_trace"), testhelp_current_trace, METH_NOARGS,
     TV_CHARP("current_trace() -> the calling thread's trace function, as sys.gettrace() gives it")},
    {NULL, NULL, 0, NULL},
};

__attribute__((visibility("default"))) void inittvelkor_testhelp(void) noexcept
{
    Py_InitModule(TV_CHARP("tvelkor_testhelp"), TesthelpMethods);
}

} /* extern "C" */
