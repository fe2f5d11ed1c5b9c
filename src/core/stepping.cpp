/* The stop decision and the step commands. A command only writes the
 * calling thread's stepping state (stop_frame, step_out_frame); the stop
 * decision reads it at every line, return and exception event. Both run in
 * the stopped thread itself, so the state needs no lock. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"
#include "core/threadcache.h"

/* Lets the breakpoint store count a stop made by stepping; Python code. */
static inline void account_stop(thread_data *td, PyObject *frame, int kind)
{
    tracer_break_here(&gSelf.bp_ops, kind, td, frame, 1);
}

/* Which rule of the thread's stepping state stops at an event in `frame`. */
enum step_rule { kStepNone = 0, kStepAny, kStepFrame, kStepBottom };

static step_rule stepping_rule(const thread_data *td, PyObject *frame)
{
    PyObject *stop_frame = td->stop_frame;
    if (stop_frame == NULL)
        return kStepNone;
    if (stop_frame == Py_None)
        return kStepAny;
    if (stop_frame == frame)
        return kStepFrame;
    for (PyObject *f = frame; f != NULL && f != stop_frame; f = frame_back(f)) {
        if (f == td->bot_frame)
            return kStepBottom;
    }
    return kStepNone;
}

/* Hot path. May run Python code (hook methods, breakpoint bookkeeping). */
int tracer_stop_here(PyObject *frame, int kind)
{
    PyThreadState *ts = PyThreadState_GET();
    thread_data *td = cached_thread_data(ts);
    if (gSelf.in_import_cb) {
        DPRINTF(kDPrintfCore, "Not stopping here because import callback is active\n");
        return 0;
    }
    if (!gSelf.tracing_on) {
        DPRINTF(kDPrintfCore, "Not stopping here because no longer tracing\n");
        return 0;
    }
    if (td == NULL) {
        DPRINTF(kDPrintfCore, "ERROR: UNEXPECTED thread_data == NULL (while still tracing)!\n");
        return 0;
    }
    if (td->sub_language_hook != NULL) {
        if (tracer_sub_language_stop_here(td, frame, kind))
            return 1;
        td = cached_thread_data(ts);
        if (td == NULL || tracer_sub_language_in_impl(td, frame))
            return 0;
        td = cached_thread_data(ts);
        if (td == NULL)
            return 0;
    }

    step_rule rule = stepping_rule(td, frame);
    if (rule == kStepNone) {
        if (td->stop_frame == NULL)
            DPRINTF(kDPrintfCore, "Not stopping here because stop_frame == NULL\n");
        return 0;
    }
    account_stop(td, frame, kind);
    static const char *const kWhy[] = {
        NULL,
        "Stopping here because stop_frame == None\n",
        "Stopping here because stop_frame == current frame\n",
        "Stopping because bot_frame is found before the stop frame\n",
    };
    DPRINTF(kDPrintfCore, "%s", kWhy[rule]);
    return 1;
}

bool tracer_stepping_may_stop(thread_data *td, PyObject *frame)
{
    return stepping_rule(td, frame) != kStepNone;
}

/* Stores the new stepping state before releasing the old one: releasing a
 * frame may run a destructor. `stop_frame` may be null; a null
 * `step_out_frame` keeps the current one. */
static void set_stepping(thread_data *td, PyObject *stop_frame, PyObject *step_out_frame)
{
    PyObject *old_stop = td->stop_frame;
    PyObject *old_out = NULL;
    Py_XINCREF(stop_frame);
    td->stop_frame = stop_frame;
    fast_pending_state(td, kFastStepping, stop_frame != NULL);
    if (step_out_frame != NULL) {
        old_out = td->step_out_frame;
        Py_INCREF(step_out_frame);
        td->step_out_frame = step_out_frame;
    }
    /* A thread that runs fast decides again where it needs line events. */
    fast_recheck_thread(td);
    Py_XDECREF(old_stop);
    Py_XDECREF(old_out);
}

/* The commands are given from inside a stop callback, where the thread has
 * a record; one given elsewhere makes the record, so that it takes effect
 * at the thread's next event. */
static thread_data *command_thread_data(void)
{
    return cached_insert_thread_data(PyThreadState_GET());
}

static PyObject *none_result(void)
{
    Py_INCREF(Py_None);
    return Py_None;
}

/* stop_frame null runs freely, None stops at the next event. */
static PyObject *step_command(PyObject *stop_frame, bool keep_step_out)
{
    thread_data *td = command_thread_data();
    if (td == NULL)
        return NULL;
    set_stepping(td, stop_frame, keep_step_out ? NULL : Py_None);
    return none_result();
}

PyObject *tracer_step_into(void) { return step_command(Py_None, false); }

/* Written under the interpreter lock, which the other thread needs for its
 * next event, so the stop takes effect there as stop() does here; a thread
 * that runs fast gets its line hook with it, so that a loop that makes no
 * calls stops too. A step out under way is kept, as by stop(). */
PyObject *tracer_stop_thread(PyObject *tstate_id)
{
    bool bad_id;
    thread_data *td = thread_data_for_id(tstate_id, &bad_id);
    if (bad_id)
        return NULL;
    if (td == NULL) {
        PyErr_SetString(PyExc_IndexError, "stop_thread called for unknown or terminated thread");
        return NULL;
    }
    set_stepping(td, Py_None, NULL);
    return none_result();
}
PyObject *tracer_continue_run(void) { return step_command(NULL, false); }
PyObject *tracer_stop(void) { return step_command(Py_None, true); }

PyObject *tracer_step_over(void)
{
    thread_data *td = command_thread_data();
    if (td == NULL)
        return NULL;
    PyRef curr = PyRef::incref(td->curr_frame);
    set_stepping(td, curr.get(), Py_None);
    return none_result();
}

/* With a sub-language hook active, calls its "_GetStepOutFrame": Python
 * code. */
PyObject *tracer_step_out(void)
{
    PyThreadState *ts = PyThreadState_GET();
    thread_data *td = command_thread_data();
    if (td == NULL)
        return NULL;
    PyRef curr = PyRef::incref(td->curr_frame);
    PyRef target;
    if (td->sub_language_hook != NULL) {
        PyRef hook = PyRef::incref(td->sub_language_hook);
        target = PyRef::steal(
            PyObject_CallMethod(hook.get(), TV_CHARP("_GetStepOutFrame"), TV_CHARP("O"), curr.get()));
        if (!target)
            return NULL;
        td = cached_insert_thread_data(ts);
        if (td == NULL)
            return NULL;
    } else {
        PyObject *back = frame_back(curr.get());
        target = PyRef::incref(back != NULL ? back : Py_None);
    }
    set_stepping(td, target.get(), curr.get());
    return none_result();
}

PyObject *tracer_is_botframe(PyObject *frame)
{
    thread_data *td = cached_thread_data(PyThreadState_GET());
    return PyInt_FromLong(td != NULL && td->bot_frame == frame ? 1 : 0);
}
