/* The benchmark's floor: a native trace function that does nothing. What a
 * trace function costs at minimum is the interpreter's own work of calling
 * it on every event; the tracer is measured against this, not against an
 * untraced run.
 *
 * measured_call() wraps the workload so that callgrind can count the
 * instructions of the workload alone (--toggle-collect=bench_measured_call). */
#include "common/compat.h"

extern "C" {

static int null_trace(PyObject *, PyFrameObject *, int, PyObject *) noexcept
{
    return 0;
}

/* Not static and never inlined: callgrind finds it by this name. */
__attribute__((noinline, visibility("default"))) PyObject *bench_measured_call(PyObject *callable) noexcept
{
    return PyObject_CallObject(callable, NULL);
}

static PyObject *nulltrace_install(PyObject *, PyObject *) noexcept
{
    PyEval_SetTrace(null_trace, NULL);
    Py_INCREF(Py_None);
    return Py_None;
}

static PyObject *nulltrace_uninstall(PyObject *, PyObject *) noexcept
{
    PyEval_SetTrace(NULL, NULL);
    Py_INCREF(Py_None);
    return Py_None;
}

/* The floor of fast running: an empty profile function, which the
 * interpreter calls at calls and returns only. */
static PyObject *nulltrace_install_profile(PyObject *, PyObject *) noexcept
{
    PyEval_SetProfile(null_trace, NULL);
    Py_INCREF(Py_None);
    return Py_None;
}

static PyObject *nulltrace_uninstall_profile(PyObject *, PyObject *) noexcept
{
    PyEval_SetProfile(NULL, NULL);
    Py_INCREF(Py_None);
    return Py_None;
}

static PyObject *nulltrace_measured_call(PyObject *, PyObject *args) noexcept
{
    PyObject *callable;
    if (!PyArg_ParseTuple(args, "O:measured_call", &callable))
        return NULL;
    return bench_measured_call(callable);
}

static PyMethodDef NulltraceMethods[] = {
    {TV_CHARP("install"), nulltrace_install, METH_VARARGS,
     TV_CHARP("install(): make the empty trace function the calling thread's trace function.")},
    {TV_CHARP("uninstall"), nulltrace_uninstall, METH_VARARGS,
     TV_CHARP("uninstall(): remove the calling thread's trace function.")},
    {TV_CHARP("install_profile"), nulltrace_install_profile, METH_VARARGS,
     TV_CHARP("install_profile(): make the empty function the calling thread's profile function.")},
    {TV_CHARP("uninstall_profile"), nulltrace_uninstall_profile, METH_VARARGS,
     TV_CHARP("uninstall_profile(): remove the calling thread's profile function.")},
    {TV_CHARP("measured_call"), nulltrace_measured_call, METH_VARARGS,
     TV_CHARP("measured_call(f) -> f(): the region that callgrind counts.")},
    {NULL, NULL, 0, NULL},
};

__attribute__((visibility("default"))) void initbench_nulltrace(void) noexcept
{
    Py_InitModule(TV_CHARP("bench_nulltrace"), NulltraceMethods);
}

} /* extern "C" */
