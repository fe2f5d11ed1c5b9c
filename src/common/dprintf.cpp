/* Debug output and the exception log. The output file is a Python object, so
 * every write may run Python code: the thread state's tracing counter is
 * raised around it (no trace events for that code), the pending exception is
 * saved and restored so that the caller's error state survives whatever the
 * write raises, and a message issued by the write itself is dropped. */
#include "common/dprintf.h"
#include "common/pyref.h"

extern "C" {
int gDPrintfMask = kDPrintfCore | kDPrintfExceptions;
PyObject *gDPrintfFile = NULL;
}

/* Writes under way in this thread. The tracing counter alone does not tell a
 * nested message apart when the outer one came from untraced code (counter
 * 0 before the raise, 1 inside the write), so each thread counts its own. */
static thread_local int tWritesUnderWay = 0;

namespace {

struct WriteScope {
    WriteScope() noexcept { tWritesUnderWay++; }
    ~WriteScope() { tWritesUnderWay--; }
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;
};

/* The thread state to write under, or null when this message must be
 * dropped: no thread state, the lock not held by this thread, deeper than
 * the trace function's own level, or issued from inside a write. */
PyThreadState *writable_tstate(void)
{
    if (tWritesUnderWay > 0)
        return NULL;
    PyThreadState *ts = tv_tstate_if_lock_held();
    if (ts == NULL || ts->tracing > 1)
        return NULL;
    return ts;
}

} // namespace

void set_dprintf_file(PyObject *file)
{
    tv_clear_ref(&gDPrintfFile);
    if (file != NULL && file != Py_None) {
        Py_INCREF(file);
        gDPrintfFile = file;
    }
}

void do_dprintf(int category, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    do_dprintfv(category, format, args);
    va_end(args);
}

/* Runs the file's write and flush: arbitrary Python code. */
void do_dprintfv(int category, const char *format, va_list args)
{
    if (gDPrintfFile == NULL || (category & gDPrintfMask) == 0)
        return;
    PyThreadState *ts = writable_tstate();
    if (ts == NULL)
        return;

    TracingGuard tracing(ts);
    ExcGuard saved;
    WriteScope writing;
    /* The file may be swapped by a nested init while we write. */
    PyRef file = PyRef::incref(gDPrintfFile);
    PyRef msg = PyRef::steal(PyString_FromFormatV(format, args));
    if (!msg) {
        PyErr_Clear();
        msg = PyRef::steal(PyString_FromString("DPRINTF error: unable to create output string\n"));
    }
    if (msg) {
        if (PyFile_WriteObject(msg.get(), file.get(), Py_PRINT_RAW) != 0)
            PyErr_Clear();
    }
    PyRef flushed = PyRef::steal(PyObject_CallMethod(file.get(), TV_CHARP("flush"), NULL));
    if (!flushed)
        PyErr_Clear();
}

/* Runs the file's write and the exception's str(): arbitrary Python code. */
void discard_tracer_error(void)
{
    if (!PyErr_Occurred())
        return;
    DLOGEXCEPTION();
    PyErr_Clear();
}

void DLOGEXCEPTION(void)
{
    if (gDPrintfFile == NULL || !PyErr_Occurred())
        return;
    PyThreadState *ts = writable_tstate();
    if (ts == NULL)
        return;

    /* The header is written at the caller's own level: from the trace
     * function, or from code it runs untraced, a raised counter would make
     * do_dprintf drop it. */
    do_dprintf(kDPrintfCore, "EXCEPTION IN DEBUG TRACER:\n");

    TracingGuard tracing(ts);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);

    PyObject *stderr_obj = PySys_GetObject(TV_CHARP("stderr")); /* borrowed */
    if (stderr_obj != NULL && stderr_obj != Py_None && gDPrintfFile != NULL) {
        WriteScope writing;
        PyRef old_stderr = PyRef::incref(stderr_obj);
        PyRef file = PyRef::incref(gDPrintfFile);
        if (PySys_SetObject(TV_CHARP("stderr"), file.get()) == 0) {
            /* PyErr_Display, not PyErr_Print: printing a SystemExit must
             * not end the process. Copies are normalised so the exception
             * handed back is exactly the one fetched. */
            PyObject *t = type, *v = value, *b = tb;
            Py_XINCREF(t);
            Py_XINCREF(v);
            Py_XINCREF(b);
            PyErr_NormalizeException(&t, &v, &b);
            if (t != NULL)
                PyErr_Display(t, v != NULL ? v : Py_None, b);
            Py_XDECREF(t);
            Py_XDECREF(v);
            Py_XDECREF(b);
            PySys_SetObject(TV_CHARP("stderr"), old_stderr.get());
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}
