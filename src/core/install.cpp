/* Putting the tracer into threads and taking it out again: c_dispatch as a
 * thread's trace function, trace_dispatch in the f_trace of its frames, the
 * thread's bottom frame and main-function name, and the server's thread
 * hooks. Also the two frame tests the core uses everywhere: debugger code
 * (is_internal_frame) and the threading bootstrap.
 *
 * Releasing an old f_trace may run a destructor, so records are looked up
 * again after every release instead of being held across it. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"
#include "core/tasklets.h"
#include "core/threadcache.h"

#include <string.h>

thread_cache gThreadCache;

thread_data *thread_cache_fill(PyThreadState *tstate, bool create)
{
    if (!thread_table_ready()) {
        if (create)
            PyErr_SetString(PyExc_RuntimeError, "the tracer is not initialised");
        return NULL;
    }
    thread_data *td = create ? insert_thread_data(&gSelf.thread_table, tstate)
                             : find_thread_data(&gSelf.thread_table, tstate);
    if (td != NULL) {
        gThreadCache.tstate = tstate;
        gThreadCache.td = td;
        gThreadCache.generation = gThreadTableGeneration;
    }
    return td;
}

/* Copies the frame's full path into `buf` with a compiled-file ending
 * reduced to ".py"; answers its length, or 0 when there is none or it does
 * not fit. */
static size_t frame_source_path(PyObject *frame, char *buf)
{
    const char *path = tracer_get_full_path(&gSelf.co_registry, frame);
    if (path == NULL || path[0] == '\0')
        return 0;
    size_t len = strlen(path);
    /* A cut-off name would match the wrong file. */
    if (len > (size_t)kMaxPathChars)
        return 0;
    memcpy(buf, path, len + 1);
    prune_py_c_or_o(buf);
    return strlen(buf);
}

int is_internal_frame(PyObject *frame)
{
    if (gSelf.internal_modules_map == NULL)
        return 0;
    char buf[kPathBufferSize];
    size_t len = frame_source_path(frame, buf);
    if (len == 0)
        return 0;
    PyRef name = PyRef::steal(PyString_FromStringAndSize(buf, (Py_ssize_t)len));
    if (!name) {
        PyErr_Clear();
        return 0;
    }
    return PyDict_GetItem(gSelf.internal_modules_map, name.get()) != NULL ? 1 : 0;
}

int is_threading_bootstrap(PyObject *frame)
{
    if (!tv_is_py_frame(frame))
        return 0;
    PyObject *co_name = ((PyFrameObject *)frame)->f_code->co_name;
    if (!PyString_Check(co_name) || strcmp(PyString_AS_STRING(co_name), "__bootstrap") != 0)
        return 0;
    static const char kThreading[] = "threading.py";
    const size_t tail = sizeof(kThreading) - 1;
    char buf[kPathBufferSize];
    size_t len = frame_source_path(frame, buf);
    return len >= tail && memcmp(buf + len - tail, kThreading, tail) == 0 ? 1 : 0;
}

/* Runs destructors of replaced objects: arbitrary Python code. */
void install_tracer_into_frames(PyThreadState *tstate)
{
    thread_data *td = cached_insert_thread_data(tstate);
    if (td == NULL) {
        discard_tracer_error();
        return;
    }
    {
        PyObject *old_curr = td->curr_frame, *old_bot = td->bot_frame, *old_name = td->thread_name;
        Py_INCREF(Py_None);
        td->curr_frame = Py_None;
        Py_INCREF(Py_None);
        td->bot_frame = Py_None;
        Py_INCREF(Py_None);
        td->thread_name = Py_None;
        Py_XDECREF(old_curr);
        Py_XDECREF(old_bot);
        Py_XDECREF(old_name);
    }

    PyRef name; /* the name found so far */
    PyRef cur = PyRef::incref((PyObject *)tstate->frame);
    PyObject *innermost = NULL; /* identity only */
    while (cur) {
        PyObject *f = cur.get();
        DPRINTF(kDPrintfCore, "\tinserting into thread state %p; frame = %p\n", (void *)tstate, (void *)f);
        if (tv_is_py_frame(f)) {
            PyFrameObject *pf = (PyFrameObject *)f;
            /* While f_trace is set the interpreter takes f_lineno for the
             * line, and a frame that ran untraced has an old one. */
            if (pf->f_trace == NULL)
                pf->f_lineno = PyCode_Addr2Line(pf->f_code, pf->f_lasti);
            tv_replace_ref(&pf->f_trace, gSelf.trace_dispatch_obj);
            td = cached_thread_data(tstate);
            if (td == NULL)
                return;
            tv_replace_ref(&td->bot_frame, f);
            td = cached_thread_data(tstate);
            if (td == NULL)
                return;
            if (innermost == NULL)
                innermost = f;
            PyObject *back = (PyObject *)pf->f_back;
            if (!name && tv_is_py_frame(back) && (is_threading_bootstrap(back) || is_internal_frame(back)) &&
                !is_internal_frame(f))
                name = PyRef::incref(pf->f_code->co_name);
        }
        cur = PyRef::incref(frame_back(f));
    }

    td = cached_thread_data(tstate);
    if (td == NULL)
        return;
    if (name)
        tv_replace_ref(&td->thread_name, name.get());
    td->frames_traced = 1;
    td->install_top = innermost;
}

void remove_tracer_from_frames(PyThreadState *tstate)
{
    thread_data *td = cached_thread_data(tstate);
    if (td != NULL) {
        td->frames_traced = 0;
        td->install_top = NULL;
    }
    PyObject *ours = gSelf.trace_dispatch_obj;
    if (ours == NULL)
        return;
    /* Releasing our own trace object runs nothing: gSelf keeps it alive.
     * The debug output does run Python code, during which another thread
     * whose frames these are runs on and may end them: each frame is held
     * while the walk stands on it. */
    PyRef cur = PyRef::incref((PyObject *)tstate->frame);
    while (cur) {
        PyObject *f = cur.get();
        if (tv_is_py_frame(f) && ((PyFrameObject *)f)->f_trace == ours) {
            DPRINTF(kDPrintfCore, "\tremoving from thread state; frame = %p\n", (void *)f);
            PyFrameObject *pf = (PyFrameObject *)f;
            if (pf->f_trace == ours)
                tv_clear_ref(&pf->f_trace);
        }
        cur = PyRef::incref(frame_back(f));
    }
}

/* Walks the thread states in list order. Python code run for one thread may
 * let another thread end, so the walk stops at a state that is gone. */
static void for_each_thread(PyInterpreterState *interp, void (*fn)(PyThreadState *))
{
    for (PyThreadState *t = PyInterpreterState_ThreadHead(interp); t != NULL;) {
        fn(t);
        if (!tstate_is_alive(t))
            break;
        t = PyThreadState_Next(t);
    }
}

void install_tracer(PyInterpreterState *interp)
{
    for_each_thread(interp, install_tracer_into_frames);
}

void remove_tracer(PyInterpreterState *interp)
{
    for_each_thread(interp, remove_tracer_from_frames);
}

int set_global_trace_function(int16_t flag)
{
    thread_data *td = cached_insert_thread_data(PyThreadState_GET());
    if (td == NULL) {
        discard_tracer_error();
        return 0;
    }
    int on = flag != 0;
    if ((td->global_trace_set != 0) == on) {
        /* A record made anew after a reset says "off" while the thread may
         * still have our hooks (given by another thread, or before the
         * reset): turning off takes them out all the same. */
        PyThreadState *ts = PyThreadState_GET();
        if (!on && ((is_our_trace_func(ts->c_tracefunc) && ts->c_traceobj == gSelf.trace_dispatch_obj) ||
                    (has_fast_hooks(ts) && ts->c_profileobj == gSelf.trace_dispatch_obj)))
            remove_thread_hooks(ts);
        return 1;
    }
    /* Set first: replacing the trace object may run a destructor. */
    td->global_trace_set = on;
    if (on)
        install_thread_hooks(PyThreadState_GET(), td);
    else
        remove_thread_hooks(PyThreadState_GET());
    return 1;
}

/* Calls the server's install_thread_hooks_cb: Python code. Its failure is
 * not the caller's: it is logged and cleared, never left for the program. */
void install_start_thread_hooks(int flag)
{
    if (gSelf.install_thread_hooks_cb == NULL)
        return;
    PyRef args = PyRef::steal(Py_BuildValue("(i)", flag));
    if (!args) {
        PyErr_SetString(PyExc_MemoryError, "Out of memory");
        discard_tracer_error();
        return;
    }
    PyRef result = PyRef::steal(PyObject_CallObject(gSelf.install_thread_hooks_cb, args.get()));
    if (!result)
        discard_tracer_error();
}

int tracer_start_trace(void)
{
    do_dprintf(kDPrintfCore, "START TRACING\n");
    if (gSelf.tracing_on)
        return 1;
    /* Before init there is no trace object and no thread table. */
    if (gSelf.trace_dispatch_obj == NULL || !thread_table_ready())
        return 1;
    gSelf.event_count = 0;
    gSelf.tracing_on = 1;
    fast_gate_update();
    initial_module_scan();
    install_tracer(PyThreadState_GET()->interp);
    set_global_trace_function(1);
    tasklets_trace_started();
    install_start_thread_hooks(1);
    return 1;
}

void tracer_stop_trace(void)
{
    do_dprintf(kDPrintfCore, "in __tracer_stop_trace()\n");
    gSelf.tracing_on = 0;
    fast_gate_update();
    tasklets_trace_stopped();
    remove_tracer(PyThreadState_GET()->interp);
    set_global_trace_function(0);
    install_start_thread_hooks(0);
}

/* For a program that runs already (set_trace, an attach): its other threads
 * are traced from their next event, not from their next import. */
int tracer_start_trace_everywhere(void)
{
    tracer_start_trace();
    if (!gSelf.tracing_on)
        return 1;
    PyThreadState *me = PyThreadState_GET();
    for (PyThreadState *t = PyInterpreterState_ThreadHead(me->interp); t != NULL; t = PyThreadState_Next(t)) {
        if (t != me)
            install_other_thread_hooks(me, t, find_thread_data(&gSelf.thread_table, t));
    }
    return 1;
}

/* For leaving a program for good: a thread that waits in C (a sleep, a
 * lock, a read) would keep our hooks until its next event; they go now. */
void tracer_stop_trace_everywhere(void)
{
    tracer_stop_trace();
    PyThreadState *me = PyThreadState_GET();
    for (PyThreadState *t = PyInterpreterState_ThreadHead(me->interp); t != NULL; t = PyThreadState_Next(t)) {
        if (t != me)
            remove_other_thread_hooks(me, t);
    }
    /* The calling thread too, whatever its record says (a stop request may
     * have given it the line hook). */
    if (is_our_trace_func(me->c_tracefunc) && me->c_traceobj == gSelf.trace_dispatch_obj)
        PyEval_SetTrace(NULL, NULL);
    if (has_fast_hooks(me) && me->c_profileobj == gSelf.trace_dispatch_obj)
        PyEval_SetProfile(NULL, NULL);
}

PyObject *tracer_bootstrap_new_thread(PyObject *self, PyObject *args)
{
    PyThreadState *ts = PyThreadState_GET();
    /* A record left by an ended thread with the same thread state must not
     * hand its stepping state, bottom frame or name to this one. */
    if (thread_table_ready())
        remove_thread_data(&gSelf.thread_table, ts);
    /* Nor the policy's answer for an ended thread with the same ident. */
    clear_should_debug_thread_cache(get_thread_ident());
    install_tracer_into_frames(ts);
    set_global_trace_function(1);
    /* Called as the thread's first trace function, at a call event that the
     * profile hook of fast running sees next. */
    thread_data *td = thread_table_ready() ? cached_thread_data(ts) : NULL;
    if (td != NULL && has_fast_hooks(ts) && PyTuple_Check(args) && PyTuple_GET_SIZE(args) >= 1) {
        td->fast_call_seen = PyTuple_GET_ITEM(args, 0);
        td->fast_pending |= kFastCallSeen;
    }
    return tracer_trace_dispatch(self, args);
}

/* The thread's last frames still return after the hook runs: the tracer
 * leaves the thread too, so that those events make no new record for a
 * thread that is gone. */
void tracer_thread_exiting(void)
{
    PyThreadState *ts = PyThreadState_GET();
    if (!thread_table_ready())
        return;
    if (gSelf.trace_dispatch_obj != NULL && ts->c_traceobj == gSelf.trace_dispatch_obj)
        PyEval_SetTrace(NULL, NULL);
    if (has_fast_hooks(ts))
        PyEval_SetProfile(NULL, NULL);
    remove_tracer_from_frames(ts);
    remove_thread_data(&gSelf.thread_table, ts);
    clear_should_debug_thread_cache(get_thread_ident());
}
