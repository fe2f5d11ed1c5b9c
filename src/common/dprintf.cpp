/* Debug output and the exception log. The output file is a Python object, so
 * every write may run Python code: the thread state's tracing counter is
 * raised around it (no trace events for that code), the pending exception is
 * saved and restored so that the caller's error state survives whatever the
 * write raises, and a message issued by the write itself is dropped. */
#include "common/dprintf.h"
#include "common/pyref.h"

#include <string.h>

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

/* Writes an exception as the interpreter prints one, traceback first, to
 * `file` itself: the program's sys.stderr is never touched, since the
 * writes run Python code during which other threads run and print. Stops
 * at the first write that fails. */
static void write_exception(PyObject *file, PyObject *type, PyObject *value, PyObject *tb)
{
    if (tb != NULL && PyTraceBack_Check(tb) && PyTraceBack_Print(tb, file) != 0)
        return;
    PyRef name = PyRef::steal(PyObject_GetAttrString(type, TV_CHARP("__name__")));
    PyRef module = PyRef::steal(PyObject_GetAttrString(type, TV_CHARP("__module__")));
    PyErr_Clear();
    if (module && PyString_Check(module.get()) && strcmp(PyString_AS_STRING(module.get()), "exceptions") != 0 &&
        (PyFile_WriteObject(module.get(), file, Py_PRINT_RAW) != 0 || PyFile_WriteString(".", file) != 0))
        return;
    if (PyFile_WriteObject(name && PyString_Check(name.get()) ? name.get() : type, file, Py_PRINT_RAW) != 0)
        return;
    if (value != NULL && value != Py_None) {
        PyRef text = PyRef::steal(PyObject_Str(value));
        if (!text)
            PyErr_Clear();
        else if (PyString_Check(text.get()) && PyString_GET_SIZE(text.get()) > 0 &&
                 (PyFile_WriteString(": ", file) != 0 || PyFile_WriteObject(text.get(), file, Py_PRINT_RAW) != 0))
            return;
    }
    PyFile_WriteString("\n", file);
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
    if (gDPrintfFile != NULL) {
        WriteScope writing;
        PyRef file = PyRef::incref(gDPrintfFile);
        /* Copies are normalised, so that the exception handed back is
         * exactly the one fetched. */
        PyObject *t = type, *v = value, *b = tb;
        Py_XINCREF(t);
        Py_XINCREF(v);
        Py_XINCREF(b);
        PyErr_NormalizeException(&t, &v, &b);
        PyErr_Clear();
        if (t != NULL)
            write_exception(file.get(), t, v, b);
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(b);
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}
