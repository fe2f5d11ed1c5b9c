/* Following Stackless tasklets. A schedule hook sees every switch before it
 * happens:
 *
 * - Out of the tasklet left. A soft switch keeps the leaving tasklet's
 *   tracing in a frame of its own, which this build of Stackless cannot run
 *   again (an assertion of its scheduler aborts), and so does a tasklet's
 *   end. The tracer leaves such a tasklet before the switch. A hard switch
 *   (under nested interpreter calls) keeps tracing on the C stack, where it
 *   comes back intact: the tracer stays.
 *
 * - Into the tasklet resumed. One resumed from its frames (a soft tasklet,
 *   or a new one) gets a frame of the tracer's on top of them, which turns
 *   tracing on for it and then lets its own frames run. One resumed on its
 *   own C stack gets back the tracing it left with.
 *
 * Stopped tasklets are not threads: the thread's record, current frame and
 * stepping state serve whichever of its tasklets runs. */
#include "core/tasklets.h"

#if TV_TASKLETS

#include "common/dbgcommon.h"
#include "core/fastrun.h"
#include "core/threadcache.h"

#include <stackless_api.h>

static bool gFollowing;
/* The hook found when tracing started (the program's own schedule
 * callback), called first at every switch. */
static slp_schedule_hook_func *gChainedHook;

static bool thread_is_traced(PyThreadState *ts)
{
    if (!gSelf.tracing_on || gSelf.trace_dispatch_obj == NULL || !thread_table_ready())
        return false;
    thread_data *td = cached_thread_data(ts);
    return td != NULL && td->global_trace_set;
}

/* The tracer's frame on top of a resumed tasklet: runs once, first, and
 * like Stackless's own frames of this kind hands the value it was given on
 * to the frame below. Releasing it releases no object of the program's: its
 * one reference is to the frame below, which the tasklet also holds. */
static PyObject *resume_tracing(PyFrameObject *f, int, PyObject *retval)
{
    PyThreadState *ts = PyThreadState_GET();
    PyCFrameObject *cf = (PyCFrameObject *)f;
    ts->frame = cf->f_back;
    if (thread_is_traced(ts) && thread_untraced(ts))
        install_thread_hooks(ts, cached_thread_data(ts));
    Py_DECREF(cf);
    return retval;
}

static bool resumed_from_frames(PyTaskletObject *t)
{
    return t->cstate != NULL && t->cstate->nesting_level == 0;
}

/* Runs no Python code of its own: the chained hook may (the program's
 * schedule callback). */
static int tasklet_switch_hook(PyTaskletObject *prev, PyTaskletObject *next)
{
    int failed = gChainedHook != NULL ? gChainedHook(prev, next) : 0;
    PyThreadState *ts = PyThreadState_GET();
    if (failed || !thread_is_traced(ts))
        return failed;
    /* A dying tasklet has no frame left; a switch outside nested calls may
     * be soft. Without a tasklet left (prev null) a main tasklet starts for
     * a call from C with no Python frame below, such as each call that map
     * makes in a thread started on it: tracing goes on into it, and the
     * call becomes the thread's bottom frame, as elsewhere. */
    if (prev != NULL && !thread_untraced(ts) && (ts->frame == NULL || ts->st.nesting_level == 0))
        remove_thread_hooks(ts);
    if (next == NULL || next == prev || !resumed_from_frames(next) || next->f.frame == NULL ||
        next->f.frame->f_execute == resume_tracing)
        return 0;
    PyCFrameObject *cf = slp_cframe_new(resume_tracing, 0);
    if (cf == NULL) {
        /* The tasklet runs on untraced; the switch itself goes on. */
        PyErr_Clear();
        return 0;
    }
    /* The tasklet holds the new frame as it held its top frame, which the
     * new frame refers to. */
    Py_INCREF(next->f.frame);
    cf->f_back = next->f.frame;
    next->f.frame = (PyFrameObject *)cf;
    return 0;
}

void tasklets_trace_started(void)
{
    if (gFollowing)
        return;
    gChainedHook = _slp_schedule_fasthook;
    PyStackless_SetScheduleFastcallback(tasklet_switch_hook);
    gFollowing = true;
}

/* Frames of the tracer left on suspended tasklets stay: they find tracing
 * off and do nothing. */
void tasklets_trace_stopped(void)
{
    if (!gFollowing)
        return;
    /* A schedule callback set meanwhile replaced this hook: keep it. */
    if (_slp_schedule_fasthook == tasklet_switch_hook)
        PyStackless_SetScheduleFastcallback(gChainedHook);
    gChainedHook = NULL;
    gFollowing = false;
}

PyObject *tasklet_exception_successor(PyObject *outermost, PyObject *exc_type, int *handled)
{
    PyThreadState *ts = PyThreadState_GET();
    PyTaskletObject *current = ts->st.current, *main = ts->st.main;
    if (current == NULL || main == NULL || current == main || outermost == NULL)
        return NULL;
    PyObject *bottom = NULL;
    for (PyObject *f = (PyObject *)ts->frame; f != NULL; f = frame_back(f))
        bottom = f;
    if (bottom != outermost)
        return NULL;
    /* A tasklet's end ends TaskletExit (and SystemExit, but in the
     * program's first thread, where it ends the program); any other
     * exception goes on in the main tasklet, where it waits. */
    if (tv_exc_matches(exc_type, PyExc_TaskletExit) ||
        (ts != slp_initial_tstate && tv_exc_matches(exc_type, PyExc_SystemExit))) {
        *handled = 1;
        return NULL;
    }
    return (PyObject *)main->f.frame;
}

#endif
