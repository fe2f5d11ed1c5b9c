/* Fast running: where a thread needs line events, and the switching of its
 * hooks. The events themselves are dispatched in dispatch.cpp.
 *
 * Everything here runs under the interpreter lock. Another thread's hooks
 * are only ever switched on (its line hook installed), and only while that
 * thread has no trace function or ours; it switches itself off again at its
 * next line event. */
#include "core/fastrun.h"
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/threadcache.h"

#include <string.h>

known_code gKnownCodes[256];
PyCFunction gHookSetters[kHookSetterCount];

/* The store's line generation when every thread last decided again. */
static uint32_t gSeenLineGeneration = 0;
/* The option as the threads' hooks last followed it. */
static int32_t gHooksFollowOption = 0;

void remember_code(known_code *slot, PyObject *code)
{
    slot->code = code;
    slot->removals = gSelf.co_registry.removals;
    slot->lines_generation = gSelf.bp_ops.line_generation - 1;
}

/* The last line number of the code's line table: every line that a frame of
 * it reports lies between co_firstlineno and this. */
static int32_t last_code_line(PyCodeObject *co)
{
    int32_t line = co->co_firstlineno;
    int32_t last = line;
    if (co->co_lnotab == NULL || !PyString_Check(co->co_lnotab))
        return last;
    const unsigned char *p = (const unsigned char *)PyString_AS_STRING(co->co_lnotab);
    Py_ssize_t n = PyString_GET_SIZE(co->co_lnotab);
    for (Py_ssize_t i = 1; i < n; i += 2) {
        line += p[i];
        if (line > last)
            last = line;
    }
    return last;
}

/* An enabled breakpoint of the frame's file lies within the lines of its
 * code; remembered for registered code. */
static bool code_needs_lines(PyFrameObject *frame)
{
    PyObject *code = (PyObject *)frame->f_code;
    int known = known_needs_lines(code);
    if (known >= 0)
        return known != 0;
    bp_ops_data *store = &gSelf.bp_ops;
    bool needs = store->userbps.numEntries != 0 &&
                 bp_code_may_stop(store, frame, frame->f_code->co_firstlineno, last_code_line(frame->f_code));
    if (LookupCOPathname(&gSelf.co_registry, code) != NULL) {
        known_code *slot = known_code_slot(code);
        if (!known_code_holds(slot, code))
            remember_code(slot, code);
        /* Taken after the answer: entering the frame's file may have
         * attached breakpoints, and the answer saw them. */
        slot->lines_generation = store->line_generation;
        slot->needs_lines = needs ? 1 : 0;
    }
    return needs;
}

bool frame_needs_lines(thread_data *td, PyFrameObject *frame)
{
    PyObject *f = (PyObject *)frame;
    /* The frames that were running at installation carry the trace method;
     * a frame with no caller, and the bottom frame, are where an exception
     * can only be seen at its own exception event. */
    if (f == td->install_top || frame->f_back == NULL || f == td->bot_frame)
        return true;
    if (td->stop_frame != NULL && tracer_stepping_may_stop(td, f))
        return true;
    if (td->sub_language_marker_frame != NULL &&
        (f == td->sub_language_marker_frame || tracer_sub_language_is_key_frame(td, f)))
        return true;
    return code_needs_lines(frame);
}

void set_own_lines(PyThreadState *ts, PyFrameObject *running, bool on, bool attach)
{
    PyObject *ours = gSelf.trace_dispatch_obj;
    /* A trace function of the program's own is never replaced. */
    if (ours == NULL || (ts->c_tracefunc != NULL && ts->c_tracefunc != c_lines))
        return;
    if (on) {
        if (ts->c_tracefunc != c_lines)
            PyEval_SetTrace(c_lines, ours);
        if (attach && running != NULL && running->f_trace == NULL)
            carry_trace_method(running, true);
    } else {
        if (ts->c_tracefunc == c_lines)
            PyEval_SetTrace(NULL, ours);
        if (running != NULL && running->f_trace == ours)
            drop_trace_method(running);
    }
}

void settle_stack(PyThreadState *ts)
{
    PyObject *ours = gSelf.trace_dispatch_obj;
    if (ours == NULL)
        return;
    bool installed = false;
    /* The thread's own outer frames cannot return meanwhile: the walk may
     * run code (debug output), which only ever runs nested. */
    for (PyFrameObject *f = ts->frame; f != NULL; f = f->f_back) {
        thread_data *td = cached_thread_data(ts);
        if (td == NULL)
            return;
        if ((PyObject *)f == td->install_top)
            installed = true;
        if (f->f_trace != NULL && f->f_trace != ours)
            continue;
        bool needs = installed || frame_needs_lines(td, f);
        if (needs && f->f_trace == NULL)
            carry_trace_method(f, true);
        else if (!needs && f->f_trace == ours)
            drop_trace_method(f);
    }
}

void fast_settle(PyThreadState *ts, thread_data *td, PyFrameObject *running)
{
    td->fast_pending &= ~(uint32_t)kFastRecheck;
    if (!has_fast_hooks(ts) || !gSelf.fast_active)
        return;
    bool needs = running != NULL && frame_needs_lines(td, running);
    /* Breakpoint debug output may have run Python code. */
    td = cached_thread_data(ts);
    if (td == NULL)
        return;
    bool probed = running != NULL && (td->fast_pending & kFastProbe) && td->exc_probe_frame == (PyObject *)running;
    set_own_lines(ts, running, needs || probed, needs);
}

void install_thread_hooks(PyThreadState *ts, thread_data *td)
{
    PyObject *ours = gSelf.trace_dispatch_obj;
    if (!gSelf.options.fast_running) {
        PyEval_SetTrace(c_dispatch, ours);
        return;
    }
    if (gSelf.fast_active && (ts->c_profilefunc == NULL || has_fast_hooks(ts))) {
        if (!has_fast_hooks(ts))
            PyEval_SetProfile(c_profile, ours);
        PyEval_SetTrace(c_lines, ours);
        /* Frames entered under full tracing all carry the trace method. */
        if (td != NULL)
            td->fast_pending |= kFastRecheck | kFastRestack;
        return;
    }
    if (has_fast_hooks(ts))
        PyEval_SetProfile(NULL, NULL);
    PyEval_SetTrace(c_aside, ours);
}

void remove_thread_hooks(PyThreadState *ts)
{
    if (has_fast_hooks(ts))
        PyEval_SetProfile(NULL, NULL);
    PyEval_SetTrace(NULL, NULL);
}

/* From 2.6 on the interpreter counts the threads that have a trace
 * function, and tests line events only while the count is not 0. Giving
 * another thread one must count it: PyEval_SetTrace counts for the calling
 * thread only, so it is called here on a state that looks untraced, and the
 * state is put back as it was. */
static void count_one_more_traced_thread(PyThreadState *me)
{
    Py_tracefunc func = me->c_tracefunc;
    PyObject *obj = me->c_traceobj;
    Py_XINCREF(obj);
    me->c_tracefunc = NULL;
    PyEval_SetTrace(func != NULL ? func : c_lines, obj != NULL ? obj : gSelf.trace_dispatch_obj);
    if (func != NULL) {
        Py_XDECREF(obj);
        return;
    }
    PyObject *set = me->c_traceobj;
    me->c_tracefunc = NULL;
    me->c_traceobj = obj;
    me->use_tracing = me->c_profilefunc != NULL;
    Py_XDECREF(set);
}

/* Another thread's trace hook becomes ours, calling `trace`. */
static void put_other_trace_hook(PyThreadState *other, Py_tracefunc trace)
{
    PyObject *ours = gSelf.trace_dispatch_obj;
    Py_INCREF(ours);
    PyObject *old = other->c_traceobj; /* ours or null: releasing it runs nothing */
    other->c_traceobj = ours;
    other->c_tracefunc = trace;
    /* Inside a hook the interpreter sets this itself when the hook returns. */
    if (other->tracing == 0)
        other->use_tracing = 1;
    Py_XDECREF(old);
}

static void other_thread_lines_on(PyThreadState *me, PyThreadState *other)
{
    count_one_more_traced_thread(me);
    put_other_trace_hook(other, c_lines);
}

/* The converse of count_one_more_traced_thread: the calling thread looks
 * traced for one PyEval_SetTrace(NULL, NULL), and is put back as it was. */
static void count_one_less_traced_thread(PyThreadState *me)
{
    Py_tracefunc func = me->c_tracefunc;
    PyObject *obj = me->c_traceobj;
    int use_tracing = me->use_tracing;
    Py_XINCREF(obj);
    if (func == NULL)
        me->c_tracefunc = c_lines;
    PyEval_SetTrace(NULL, NULL);
    me->c_tracefunc = func;
    me->c_traceobj = obj;
    me->use_tracing = use_tracing;
}

void install_other_thread_hooks(PyThreadState *me, PyThreadState *other, thread_data *td)
{
    PyObject *ours = gSelf.trace_dispatch_obj;
    /* A trace function of the program's own keeps the tracer out, as in
     * the thread itself. */
    if (ours == NULL || (other->c_tracefunc != NULL && !is_our_trace_func(other->c_tracefunc)))
        return;
    Py_tracefunc trace = c_dispatch;
    if (gSelf.options.fast_running) {
        trace = c_aside;
        if (gSelf.fast_active && (other->c_profilefunc == NULL || has_fast_hooks(other))) {
            if (!has_fast_hooks(other)) {
                Py_INCREF(ours);
                other->c_profileobj = ours; /* was null: no profile hook */
                other->c_profilefunc = c_profile;
            }
            trace = c_lines;
            if (td != NULL)
                td->fast_pending |= kFastRecheck | kFastRestack;
        }
    }
    if (other->c_tracefunc == NULL)
        count_one_more_traced_thread(me);
    put_other_trace_hook(other, trace);
    if (td != NULL)
        td->global_trace_set = 1;
}

void remove_other_thread_hooks(PyThreadState *me, PyThreadState *other)
{
    PyObject *ours = gSelf.trace_dispatch_obj;
    if (is_our_trace_func(other->c_tracefunc) && other->c_traceobj == ours) {
        count_one_less_traced_thread(me);
        other->c_tracefunc = NULL;
        other->c_traceobj = NULL;
        Py_XDECREF(ours); /* gSelf holds it: releasing it runs nothing */
    }
    if (has_fast_hooks(other) && other->c_profileobj == ours) {
        other->c_profilefunc = NULL;
        other->c_profileobj = NULL;
        Py_XDECREF(ours);
    }
    /* Inside a hook the interpreter sets this itself when the hook returns. */
    if (other->tracing == 0)
        other->use_tracing = other->c_tracefunc != NULL || other->c_profilefunc != NULL;
}

void fast_recheck_thread(thread_data *td)
{
    PyThreadState *me = PyThreadState_GET();
    PyThreadState *ts = td->tstate;
    PyObject *ours = gSelf.trace_dispatch_obj;
    if (ours == NULL || (ts != me && !tstate_is_alive(ts)) || !has_fast_hooks(ts))
        return;
    if (ts->c_tracefunc != NULL && ts->c_tracefunc != c_lines)
        return;
    if (ts->c_traceobj != NULL && ts->c_traceobj != ours)
        return;
    td->fast_pending |= kFastRecheck | kFastRestack;
    if (ts->c_tracefunc == c_lines)
        return;
    if (ts == me)
        PyEval_SetTrace(c_lines, ours);
    else
        other_thread_lines_on(me, ts);
}

/* Runs no Python code: the walk of the table is safe. */
static void recheck_threads(bool others_only)
{
    if (!thread_table_ready())
        return;
    PyThreadState *me = PyThreadState_GET();
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&gSelf.thread_table, &search); e != NULL;
         e = CU_NextHashEntry(&search)) {
        thread_data *td = (thread_data *)CU_GetHashValue(e);
        if (td != NULL && !(others_only && td->tstate == me))
            fast_recheck_thread(td);
    }
}

void fast_recheck_other_threads(void)
{
    recheck_threads(true);
}

void fast_breaks_changed(void)
{
    uint32_t generation = gSelf.bp_ops.line_generation;
    if (!gSelf.fast_active || generation == gSeenLineGeneration)
        return;
    gSeenLineGeneration = generation;
    recheck_threads(false);
}

static bool fast_running_possible(void)
{
#if TV_FAST_RUNNING
    int32_t mode = gSelf.exc_mode;
    /* Modes that stop at exceptions a frame catches itself, or that report
     * per frame, need every exception event; so does the always-stop
     * tuple, which looks at the raising frame's own handlers. */
    return gSelf.options.fast_running && mode != kExcAlwaysStop && mode != kExcPrintsStop &&
           mode != kExcPrintsStopAlt && gSelf.always_stop_excepts == NULL;
#else
    return false;
#endif
}

void fast_gate_update(void)
{
    bool off = !gSelf.tracing_on || !gSelf.fast_active || gDPrintfFile != NULL || gSelf.sub_language_enabled;
    gSelf.fast_leaf_closed = (gSelf.mutex_owner != -1 ? kLeafMutex : 0) | (off ? kLeafOff : 0) |
                             (gSelf.debug_thread_cb != NULL ? kLeafPolicy : 0);
}

void fast_running_update(void)
{
    int was = gSelf.fast_active;
    gSelf.fast_active = fast_running_possible() ? 1 : 0;
    fast_gate_update();
    int32_t option = gSelf.options.fast_running;
    bool option_on = option != 0 && gHooksFollowOption == 0;
    gHooksFollowOption = option;
    if (!thread_table_ready() || gSelf.trace_dispatch_obj == NULL)
        return;
    if (option_on) {
        /* Full tracing as it was, in every thread: from now on each may
         * step into fast running at its next call or return. Both are
         * trace functions, so the interpreter's count stays. */
        PyInterpreterState *interp = PyThreadState_GET()->interp;
        for (PyThreadState *t = PyInterpreterState_ThreadHead(interp); t != NULL; t = PyThreadState_Next(t)) {
            if (t->c_tracefunc == c_dispatch && t->c_traceobj == gSelf.trace_dispatch_obj)
                t->c_tracefunc = c_aside;
        }
    }
    if (was != gSelf.fast_active)
        recheck_threads(false);
}

static void note_setter(int index, PyCFunction fn)
{
    if (fn != NULL)
        gHookSetters[index] = fn;
}

void fast_note_module(PyObject *module)
{
    if (module == NULL || !PyModule_Check(module))
        return;
    const char *name = PyModule_GetName(module);
    if (name == NULL) {
        PyErr_Clear();
        return;
    }
    if (strcmp(name, "sys") == 0 && gHookSetters[0] == NULL) {
        PyRef fn = PyRef::steal(PyObject_GetAttrString(module, TV_CHARP("setprofile")));
        if (fn && PyCFunction_Check(fn.get()))
            note_setter(0, PyCFunction_GET_FUNCTION(fn.get()));
    } else if (strcmp(name, "_lsprof") == 0 && gHookSetters[1] == NULL) {
        PyRef type = PyRef::steal(PyObject_GetAttrString(module, TV_CHARP("Profiler")));
        PyRef enable = PyRef::steal(type ? PyObject_GetAttrString(type.get(), TV_CHARP("enable")) : NULL);
        if (enable && strcmp(Py_TYPE(enable.get())->tp_name, "method_descriptor") == 0)
            note_setter(1, ((PyMethodDescrObject *)enable.get())->d_method->ml_meth);
    }
    PyErr_Clear();
}

void arm_exception_probe(thread_data *td, PyFrameObject *left, PyObject *record)
{
    PyObject *back = (PyObject *)left->f_back;
    if (!tv_is_py_frame(back))
        return;
    td->fast_pending |= kFastProbe;
    PyObject *old_frame = td->exc_probe_frame;
    PyObject *old_record = td->exc_probe_record;
    Py_INCREF(back);
    td->exc_probe_frame = back;
    Py_XINCREF(record);
    td->exc_probe_record = record;
    /* Released last: an old record's traceback may hold the last reference
     * to frames whose destructors run code. */
    Py_XDECREF(old_frame);
    Py_XDECREF(old_record);
}

void drop_exception_probe(thread_data *td)
{
    td->fast_pending &= ~(uint32_t)kFastProbe;
    PyObject *frame = td->exc_probe_frame;
    PyObject *record = td->exc_probe_record;
    td->exc_probe_frame = NULL;
    td->exc_probe_record = NULL;
    Py_XDECREF(frame);
    Py_XDECREF(record);
}
