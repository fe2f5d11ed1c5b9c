/* Exception dispatch and the exception stop policy: what happens at every
 * exception event of a traced thread and when a frame ends by an exception.
 * The policy is the mode and the two tuples of classes to always or never
 * stop on; a stop is reported through exception_cb unless the raise
 * location is ignored. Every event stores its tuple as the frame's record,
 * which the catch-info modes report again when the frame is left. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"
#include "core/threadcache.h"

#include <string.h>

/* Looked up again after anything that may run Python code. */
static thread_data *current_thread_data(void)
{
    return cached_thread_data(PyThreadState_GET());
}

static bool is_printing_mode(int32_t mode)
{
    return mode == kExcPrintsStop || mode == kExcPrintsStopAlt;
}

/* The line a frame is at, exact whether or not the frame is traced. */
static int frame_lineno(PyFrameObject *f)
{
    if (f->f_trace != NULL)
        return f->f_lineno;
    return PyCode_Addr2Line(f->f_code, f->f_lasti);
}

/* The line the innermost entry of a traceback records, or -1. */
static int raise_lineno(PyObject *tb)
{
    if (!PyTraceBack_Check(tb))
        return -1;
    PyTracebackObject *t = (PyTracebackObject *)tb;
    while (t->tb_next != NULL)
        t = t->tb_next;
    return t->tb_lineno;
}

/* While a frame that ran without line events is shown stopped at its raise,
 * it carries the trace method, with which the interpreter reports f_lineno
 * as the line: the raise line rather than where its finally blocks ended. */
class RaiseLineShown {
public:
    RaiseLineShown(PyFrameObject *f, int line) noexcept : f_(NULL)
    {
        if (line < 0 || f->f_trace != NULL || gSelf.trace_dispatch_obj == NULL)
            return;
        f_ = f;
        Py_INCREF(f_);
        f_->f_lineno = line;
        Py_INCREF(gSelf.trace_dispatch_obj);
        f_->f_trace = gSelf.trace_dispatch_obj;
    }
    ~RaiseLineShown()
    {
        if (f_ == NULL)
            return;
        if (f_->f_trace == gSelf.trace_dispatch_obj)
            tv_clear_ref(&f_->f_trace);
        Py_DECREF(f_);
    }
    RaiseLineShown(const RaiseLineShown &) = delete;
    RaiseLineShown &operator=(const RaiseLineShown &) = delete;

private:
    PyFrameObject *f_;
};

/* Handler prediction as the option precise_handlers chooses it; the precise
 * reading takes the whole exception tuple. May run Python code. */
static inline int exc_handled(PyObject *frame, PyObject *exc_tuple, int strict, int this_frame_only)
{
    if (gSelf.options.precise_handlers)
        return tracer_exc_handled_precise(frame, gSelf.ignored_exc_handlers, exc_tuple, strict, this_frame_only);
    return tracer_exc_handled(frame, gSelf.ignored_exc_handlers, PyTuple_GET_ITEM(exc_tuple, 0), strict,
                              this_frame_only);
}

/* Which rule of the stop policy stopped. */
enum stop_rule { kNoStop = 0, kStopAlwaysMode, kStopBottomFrame, kStopAlwaysTuple, kStopUnhandled, kStopPrints };

/* Hot path in every mode: the never-stop and bottom-frame tests are pointer
 * work; prediction runs only when a tuple or the mode asks for it. May run
 * Python code (attribute reads, catch-info searches). */
static inline stop_rule stop_policy(PyObject *frame, PyObject *exc_tuple)
{
    PyObject *exc_type = PyTuple_GET_ITEM(exc_tuple, 0); /* borrowed */
    DPRINTF(kDPrintfExceptions, "stop_at_exception_no_filters\n");

    if (gSelf.exc_mode == kExcAlwaysStop)
        return kStopAlwaysMode;
    /* Held: matching may run a __subclasscheck__, and prediction attribute
     * code, during which the server may replace them. */
    PyRef never = PyRef::incref(gSelf.never_stop_excepts);
    PyRef always = PyRef::incref(gSelf.always_stop_excepts);
    if (never && tv_exc_matches(exc_type, never.get())) {
        DPRINTF(kDPrintfExceptions, "  never stop\n");
        return kNoStop;
    }
    /* After the match, which may have run code that freed the record. */
    thread_data *td = current_thread_data();
    if (tv_is_py_frame(frame) && td != NULL && frame == td->bot_frame &&
        ((PyFrameObject *)frame)->f_iblock == 0) {
        DPRINTF(kDPrintfExceptions, "  leaving bottom frame\n");
        td->exiting_on_exc = 1;
        return kStopBottomFrame;
    }
    if (always && tv_exc_matches(exc_type, always.get()) &&
        !exc_handled(frame, exc_tuple, 1, 1)) {
        DPRINTF(kDPrintfExceptions, "  always stop\n");
        return kStopAlwaysTuple;
    }
    if (gSelf.exc_mode == kExcUnhandledStop &&
        !exc_handled(frame, exc_tuple, 0, 0)) {
        DPRINTF(kDPrintfExceptions, "  unhandled\n");
        return kStopUnhandled;
    }
    if (is_printing_mode(gSelf.exc_mode) && frame_prints_exc(&gSelf.exc_data, frame)) {
        DPRINTF(kDPrintfExceptions, "  frame prints\n");
        return kStopPrints;
    }
    return kNoStop;
}

/* A key frame of a sub-language reports under the hook's own file and
 * location, and only where the hook wants a stop. Answers false when
 * nothing is to be reported; otherwise sets *filename_obj and *location
 * (new references) when the hook translated the frame. The hook's errors are
 * dropped: the error pending before is restored. Hook methods are Python
 * code. */
static bool sub_language_wants_report(PyObject *hook, PyObject *raising, PyRef *filename_obj, PyRef *location)
{
    ExcGuard keep;
    PyRef stop = PyRef::steal(PyObject_CallMethod(hook, TV_CHARP("_StopHere"), TV_CHARP("Oii"), raising,
                                                  (int)kEventException, (int)kActionRun));
    if (!stop)
        return false;
    int truth = PyObject_IsTrue(stop.get());
    if (truth <= 0)
        return false;
    PyRef translated = PyRef::steal(PyObject_CallMethod(hook, TV_CHARP("_TranslateFrame"), TV_CHARP("Oi"),
                                                        raising, 1));
    if (translated && PyTuple_Check(translated.get()) && PyTuple_GET_SIZE(translated.get()) >= 2 &&
        PyString_Check(PyTuple_GET_ITEM(translated.get(), 0))) {
        *filename_obj = PyRef::incref(PyTuple_GET_ITEM(translated.get(), 0));
        *location = PyRef::incref(PyTuple_GET_ITEM(translated.get(), 1));
    }
    return true;
}

/* The module's own class test: at the limit, the interpreter's would call
 * __subclasscheck__ (2.6), which fails there for want of depth. */
static bool is_recursion_overflow(PyObject *exc_tuple)
{
    static const char kPrefix[] = "maximum recursion depth exceeded";
    PyObject *type = PyTuple_GET_ITEM(exc_tuple, 0);
    if (type == NULL || type == Py_None || !tv_exc_matches(type, PyExc_RuntimeError))
        return false;
    if (PyTuple_GET_SIZE(exc_tuple) < 2)
        return false;
    PyObject *value = PyTuple_GET_ITEM(exc_tuple, 1);
    return value != NULL && Py_TYPE(value) == &PyString_Type &&
           strncmp(PyString_AS_STRING(value), kPrefix, sizeof(kPrefix) - 1) == 0;
}

/* Runs exception_cb (Python code) unless the raise location is ignored or
 * belongs to a hidden sub-language frame. The callback gets the event's
 * frame, or with `in_raising_frame` the frame that raised. */
static int report_exception(PyObject *frame, PyObject *exc_tuple, bool in_raising_frame)
{
    if (!tv_is_py_frame(frame) || exc_tuple == NULL || !PyTuple_Check(exc_tuple) ||
        PyTuple_GET_SIZE(exc_tuple) < 3)
        return 0;
    PyObject *tb = PyTuple_GET_ITEM(exc_tuple, 2); /* borrowed */
    if (tb == NULL)
        return 0;
    PyRef raising = tb == Py_None ? PyRef::incref(frame) : PyRef::steal(find_inner_frame(tb));
    if (!raising || !tv_is_py_frame(raising.get())) {
        PyErr_Clear();
        return 0;
    }

    PyRef filename_obj, location;
    /* Reading the traceback above may have run code. */
    thread_data *td = current_thread_data();
    int category = td != NULL ? tracer_sub_language_get_frame_category(td, raising.get()) : -1;
    if (category == 0)
        return 0;
    /* The category test may run a hook's Python code, which may free or
     * replace the record. */
    td = category == 1 ? current_thread_data() : NULL;
    if (td != NULL && td->sub_language_hook != NULL) {
        PyRef hook = PyRef::incref(td->sub_language_hook);
        if (!sub_language_wants_report(hook.get(), raising.get(), &filename_obj, &location))
            return 0;
    }

    PyFrameObject *rf = (PyFrameObject *)raising.get();
    /* A raising frame that ran without line events has moved on from its
     * raise (its finally blocks have run): the traceback keeps the line. */
    int tb_line = raising.get() != frame && rf->f_trace == NULL ? raise_lineno(tb) : -1;
    int line = tb_line >= 0 ? tb_line : frame_lineno(rf);
    const char *filename;
    if (filename_obj) {
        filename = PyString_AS_STRING(filename_obj.get());
    } else {
        filename = tracer_get_full_path(&gSelf.co_registry, raising.get());
        location = PyRef::steal(PyInt_FromLong(line));
        if (!location) {
            PyErr_Clear();
            return 0;
        }
    }
    if (tracer_exc_filtered(&gSelf.exc_filters, gSelf.file_ops, filename, location.get()) != NULL ||
        tracer_exc_filtered_hack(filename, line))
        return 0;

    /* The callback needs stack to look at a stack that has just overflowed. */
    bool raised_limit = is_recursion_overflow(exc_tuple);
    int kept_limit = 0;
    if (raised_limit) {
        kept_limit = Py_GetRecursionLimit();
        Py_SetRecursionLimit(kept_limit + 50);
    }
    PyRef cb = PyRef::incref(gSelf.exception_cb); /* the callback may replace it */
    int result;
    {
        RaiseLineShown shown(rf, tb_line);
        result = do_callback(cb.get(), in_raising_frame ? raising.get() : frame, exc_tuple);
    }
    if (raised_limit)
        Py_SetRecursionLimit(kept_limit);
    return result != 0 ? -1 : 0;
}

int do_exception_callback_if_not_filtered(PyObject *frame, PyObject *exc_tuple)
{
    return report_exception(frame, exc_tuple, false);
}

/* In fast running, a frame that ran without line events shows its exception
 * only by returning without a value; its caller then gets the exception's
 * event. Answers true when that event is the first one of the exception:
 * the traceback goes on past the event's frame, and the left frame had no
 * exception event with it (its record, if any, is of another traceback). */
static bool first_event_from_probe(PyObject *frame, PyObject *arg)
{
    thread_data *td = current_thread_data();
    if (td == NULL || !(td->fast_pending & kFastProbe) || td->exc_probe_frame != frame)
        return false;
    /* The probed frame is the event's own, which runs: only the record
     * goes on being needed. */
    PyRef record = PyRef::incref(td->exc_probe_record);
    drop_exception_probe(td);
    PyObject *tb = PyTuple_GET_SIZE(arg) >= 3 ? PyTuple_GET_ITEM(arg, 2) : NULL;
    if (tb == NULL || !PyTraceBack_Check(tb) || ((PyTracebackObject *)tb)->tb_next == NULL)
        return false;
    PyObject *left_tb = (PyObject *)((PyTracebackObject *)tb)->tb_next;
    return !(record && PyTuple_Check(record.get()) && PyTuple_GET_SIZE(record.get()) >= 3 &&
             PyTuple_GET_ITEM(record.get(), 2) == left_tb);
}

/* Hot path: every exception event of every traced thread. May run Python
 * code (prediction's attribute reads, the callback). */
int dispatch_exception(PyObject *frame, PyObject *arg)
{
    DPRINTF(kDPrintfCore, "---EXCEPTION---\n");
    if (!gSelf.tracing_on)
        return -1;
    if (!tv_is_py_frame(frame) || arg == NULL || Py_TYPE(arg) != &PyTuple_Type || PyTuple_GET_SIZE(arg) == 0) {
        DPRINTF(kDPrintfCore, "  exit 0\n");
        return 0;
    }
    bool stop;
    if (first_event_from_probe(frame, arg)) {
        /* Full tracing would have stopped at the raise already, where
         * nothing catches the exception: that stop is made first, in the
         * raising frame, which is alive with its locals. */
        stop_rule rule = stop_policy(frame, arg);
        if (rule == kStopUnhandled) {
            DPRINTF(kDPrintfCore, "  dispatched=TRUE\n");
            if (report_exception(frame, arg, true) != 0) {
                DPRINTF(kDPrintfCore, "  failure\n");
                return -1;
            }
        }
        stop = stop_decision(current_thread_data(), frame, kEventException) || rule != kNoStop;
    } else {
        stop = stop_decision(current_thread_data(), frame, kEventException) || stop_policy(frame, arg) != kNoStop;
    }
    if (stop) {
        DPRINTF(kDPrintfCore, "  dispatched=TRUE\n");
        if (report_exception(frame, arg, false) != 0) {
            DPRINTF(kDPrintfCore, "  failure\n");
            return -1;
        }
    }
    if (set_frame_exc_info(&gSelf.exc_data, frame, arg) != 0) {
        DPRINTF(kDPrintfCore, "  set_frame_exc_info failed\n");
        PyErr_Clear();
    }
    return 0;
}

/* The tuple reported when a frame left without a record: the thread's
 * handled exception, or null when it holds none (there is then no exception
 * to report). */
static PyObject *handled_exception_tuple(PyFrameObject *f)
{
    PyThreadState *ts = f->f_tstate != NULL ? f->f_tstate : PyThreadState_GET();
    if (ts->exc_type == NULL || ts->exc_type == Py_None)
        return NULL;
    return PyTuple_Pack(3, ts->exc_type, ts->exc_value != NULL ? ts->exc_value : Py_None,
                        ts->exc_traceback != NULL ? ts->exc_traceback : Py_None);
}

/* Called for every frame that ends by an exception. May run Python code
 * (catch-info searches, exception_cb, quit_cb). */
int dispatch_exception_return(PyObject *frame, PyObject *record)
{
    if (!tv_is_py_frame(frame))
        return 0;
    int result = 0;
    if (is_printing_mode(gSelf.exc_mode) && parent_frame_prints_exc(&gSelf.exc_data, frame)) {
        PyRef tuple = record != NULL ? PyRef::incref(record)
                                     : PyRef::steal(handled_exception_tuple((PyFrameObject *)frame));
        if (tuple)
            result = do_exception_callback_if_not_filtered(frame, tuple.get());
        else if (PyErr_Occurred())
            return -1;
    }

    thread_data *td = current_thread_data();
    if (td == NULL || frame != td->bot_frame)
        return result;
    tv_replace_ref(&td->bot_frame, Py_None);
    if (gSelf.autoquit && gSelf.quit_cb != NULL) {
        PyRef quit = PyRef::incref(gSelf.quit_cb);
        PyRef r = PyRef::steal(PyObject_CallObject(quit.get(), NULL));
        if (!r)
            PyErr_Clear();
    }
    clear_should_debug_thread_cache(get_thread_ident());
    return result;
}

PyObject *tracer_exiting_on_exception(void)
{
    thread_data *td = current_thread_data();
    return PyInt_FromLong(gSelf.autoquit && td != NULL && td->exiting_on_exc ? 1 : 0);
}

void tracer_set_stop_excepts(PyObject **slot, PyObject *tuple)
{
    if (tuple != NULL && PyTuple_Check(tuple) && PyTuple_GET_SIZE(tuple) > 0)
        tv_replace_ref(slot, tuple);
    else
        tv_clear_ref(slot);
    fast_running_update();
}
