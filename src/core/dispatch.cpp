/* Event dispatch: the native trace function c_dispatch and the trace method
 * trace_dispatch share one body of logic. Each event applies the thread
 * policy, records the event's frame as the thread's current frame, takes the
 * debugger mutex (waiting with the interpreter lock released), completes the
 * tracer's installation in the thread, gives the idle step its turn and
 * hands the event to its handler, which may stop the thread in a callback.
 *
 * Everything here except the stop callbacks is on the hot path: no
 * allocation, no Python object made, debug output only when enabled. The
 * thread's record comes from the one-entry cache and is looked up again
 * after anything that may run Python code. errno is left as found. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"
#include "core/threadcache.h"

#include <time.h>

/* Stores the frame as the thread's current frame. */
static inline void set_curr_frame(PyThreadState *ts, PyObject *frame)
{
    thread_data *td = cached_insert_thread_data(ts);
    if (td == NULL) {
        PyErr_Clear();
        return;
    }
    /* The old value is None or a frame that is still running: releasing it
     * runs no destructor. */
    tv_replace_ref(&td->curr_frame, frame);
}

static inline void clear_curr_frame(PyThreadState *ts)
{
    thread_data *td = cached_thread_data(ts);
    if (td == NULL)
        return;
    PyObject *old = td->curr_frame;
    Py_INCREF(Py_None);
    td->curr_frame = Py_None;
    /* Released after the store, in case a destructor runs. */
    Py_XDECREF(old);
}

/* The debugger mutex. Every dispatch runs under the interpreter lock, so
 * mutex_owner itself says who is inside the debugger and the uncontended
 * case needs no lock operation; thread_mutex only blocks the threads that
 * wait, with the interpreter lock released, and every release made while
 * threads wait hands them a wake-up. A woken thread tests the owner again
 * under the interpreter lock. */
static int gMutexWaiters = 0;

/* Other threads run while this one waits. A thread that holds the import
 * lock does not wait: the stopped thread's callback may import. Answers
 * whether the thread now holds the debugger. */
static bool wait_for_debugger(long ident)
{
    if (thread_holds_import_lock()) {
        DPRINTF(kDPrintfCore, "thread holds the import lock: event passed over\n");
        return false;
    }
    gMutexWaiters++;
    while (gSelf.mutex_owner != -1) {
        if (gSelf.thread_mutex != NULL) {
            acquire_thread_mutex(gSelf.thread_mutex, 1);
        } else {
            Py_BEGIN_ALLOW_THREADS
            Py_END_ALLOW_THREADS
        }
    }
    gMutexWaiters--;
    gSelf.mutex_owner = ident;
    fast_gate_mutex(true);
    return true;
}

static inline bool stop_other_threads(long ident)
{
    if (gSelf.mutex_owner != -1)
        return wait_for_debugger(ident);
    gSelf.mutex_owner = ident;
    fast_gate_mutex(true);
    return true;
}

static inline void start_other_threads(long ident)
{
    if (gSelf.mutex_owner != ident)
        return;
    gSelf.mutex_owner = -1;
    fast_gate_mutex(false);
    if (gMutexWaiters > 0)
        release_thread_mutex(gSelf.thread_mutex);
}

void debugger_mutex_after_fork(long ident)
{
    /* The waiters and, unless it forked, the holder are gone with their
     * threads. The lock itself may be held or mid-operation by one of
     * them: the child gets a fresh one. */
    gMutexWaiters = 0;
    if (gSelf.mutex_owner != -1 && gSelf.mutex_owner != ident) {
        gSelf.mutex_owner = -1;
        fast_gate_mutex(false);
        gSelf.in_idle = 0;
    }
    if (gSelf.thread_mutex != NULL) {
        PyThread_type_lock fresh = allocate_thread_mutex();
        if (fresh != NULL) {
            PyThread_free_lock(gSelf.thread_mutex);
            gSelf.thread_mutex = fresh;
        }
    }
}

static inline bool frame_has_trace(PyObject *frame)
{
    return tv_is_py_frame(frame) && ((PyFrameObject *)frame)->f_trace != NULL;
}

/* Sub-language hooks are consulted only once one was registered, or while a
 * thread is still inside one. */
static inline bool sub_language_active(const thread_data *td)
{
    return gSelf.sub_language_enabled != 0 || td->sub_language_marker_frame != NULL;
}

/* May install the tracer into the thread's frames: Python code. The event's
 * frame stays the current frame through the installation, which would
 * otherwise clear it, so that a stop in this event shows where the thread
 * is and a step_over given there steps over this frame. */
static int ensure_tracer_status(PyThreadState *ts, long ident, PyObject *frame)
{
    if (!gSelf.tracing_on) {
        DPRINTF(kDPrintfCore, "trace_dispatch called while not tracing; thread = %ld\n", ident);
        remove_tracer_from_frames(ts);
        set_global_trace_function(0);
        return 0;
    }
    thread_data *td = cached_insert_thread_data(ts);
    if (td == NULL) {
        discard_tracer_error();
        return 0;
    }
    if (!td->frames_traced) {
        install_tracer_into_frames(ts);
        set_curr_frame(ts, frame);
        td = cached_thread_data(ts);
        if (td == NULL)
            return 0;
    }
    if (!td->global_trace_set)
        set_global_trace_function(1);
    return 1;
}

/* Runs idle_cb at most once per wall-clock second; Python code. */
static int do_idle(PyObject *)
{
    if (!gSelf.tracing_on)
        return -1;
    if (gSelf.in_idle || !(gSelf.idle_period > 0.0f))
        return 0;
    gSelf.in_idle = 1;
    if (++gSelf.idle_calls > gSelf.idle_check_every) {
        gSelf.idle_calls = 0;
        time_t now = time(NULL);
        if (gSelf.next_idle_time <= now) {
            gSelf.next_idle_time = now + 1;
            PyRef result = PyRef::steal(PyObject_CallObject(gSelf.idle_cb, NULL));
            if (!result)
                discard_tracer_error();
        }
    }
    gSelf.in_idle = 0;
    return 0;
}

int do_callback(PyObject *cb, PyObject *frame, PyObject *extra)
{
    /* While this thread is stopped the others wait at their next line: a
     * thread that runs fast gets its line hook for that. */
    if (gSelf.debug_all_threads && gSelf.options.fast_running)
        fast_recheck_other_threads();
    PyRef lists = PyRef::steal(
        bp_callback_lists(&gSelf.bp_ops, gSelf.options.native_breakpoints != 0, gSelf.event_count));
    if (!lists)
        return -1;
    PyRef result = PyRef::steal(extra != NULL ? do_three_arg_call(cb, frame, extra, lists.get())
                                              : do_two_arg_call(cb, frame, lists.get()));
    return result ? 0 : -1;
}

static int dispatch_line(PyThreadState *ts, PyObject *frame)
{
    if (!gSelf.tracing_on)
        return -1;
    if (!tv_is_py_frame(frame))
        return 0;
    if (dprintf_enabled(kDPrintfCore))
        do_dprintf(kDPrintfCore, "in dispatch_line: file=%s, lineno=%d\n",
                   tracer_get_full_path(&gSelf.co_registry, frame), ((PyFrameObject *)frame)->f_lineno);
    int stop = stop_decision(cached_thread_data(ts), frame, kEventLine);
    if (!stop) {
        thread_data *td = cached_thread_data(ts);
        if (td == NULL)
            return 0;
        /* With no breakpoint anywhere and no sub-language hook the hit test
         * can only answer no. */
        if (gSelf.bp_ops.userbps.numEntries != 0 || td->sub_language_hook != NULL)
            stop = tracer_break_here(&gSelf.bp_ops, kEventLine, td, frame, 1);
    }
    if (stop && do_callback(gSelf.line_cb, frame, NULL) != 0)
        return -1;
    return 0;
}

static int dispatch_call(PyThreadState *ts, long ident, PyObject *frame)
{
    if (!gSelf.tracing_on)
        return -1;
    if (!tv_is_py_frame(frame))
        return 0;
    PyFrameObject *f = (PyFrameObject *)frame;
    DPRINTF(kDPrintfCore, "in call: locals = %p, globals = %p, thread = %ld\n", (void *)f->f_locals,
            (void *)f->f_globals, ident);
    if (f->f_locals == f->f_globals) {
        tracer_top_level_call(frame);
    } else {
        PyObject *code = (PyObject *)f->f_code;
        if (LookupCOPathname(&gSelf.co_registry, code) == NULL)
            resolve_module_full_path(&gSelf.co_registry, NULL, f->f_code->co_filename, code);
    }
    thread_data *td = cached_thread_data(ts);
    if (td == NULL)
        return 0;
    if (td->bot_frame == Py_None)
        tv_replace_ref(&td->bot_frame, frame);
    if (sub_language_active(td)) {
        tracer_sub_language_dispatch_call(td, frame);
        td = cached_thread_data(ts);
        if (td == NULL)
            return 0;
        if (td->sub_language_hook != NULL && tracer_sub_language_stop_here(td, frame, kEventCall) &&
            do_callback(gSelf.line_cb, frame, NULL) != 0)
            return -1;
    }
    return 0;
}

/* `value` is null when the frame is left by an exception. */
static int dispatch_return(PyThreadState *ts, long ident, PyObject *frame, PyObject *value)
{
    if (!gSelf.tracing_on)
        return -1;
    int result = 0;
    thread_data *td;
    int stop;
    if (value == NULL) {
        /* The record is borrowed from a table the handler may change; only
         * the catch-info modes report it, and fast running compares it with
         * the exception that reaches the caller. */
        bool probe = gSelf.exc_mode == kExcUnhandledStop && gSelf.fast_active && has_fast_hooks(ts) &&
                     tv_is_py_frame(frame);
        PyRef record;
        if (gSelf.exc_mode == kExcPrintsStop || gSelf.exc_mode == kExcPrintsStopAlt || probe)
            record = PyRef::incref(find_frame_exc_info(&gSelf.exc_data, frame));
        if (dispatch_exception_return(frame, record.get()) != 0) {
            result = -1;
            goto out;
        }
        if (!gSelf.tracing_on && !frame_has_trace(frame))
            return 0;
        td = probe ? cached_thread_data(ts) : NULL;
        if (td != NULL)
            arm_exception_probe(td, (PyFrameObject *)frame, record.get());
    }

    td = cached_thread_data(ts);
    if (td == NULL)
        goto out;
    if (sub_language_active(td) && tracer_sub_language_get_frame_category(td, frame) != -1) {
        stop = tracer_stop_here(frame, kEventReturn);
    } else {
        stop = frame == td->step_out_frame || stop_decision(td, frame, kEventReturn);
    }

    if (stop) {
        if (do_callback(gSelf.return_cb, frame, value != NULL ? value : Py_None) != 0)
            result = -1;
        goto out;
    }

    td = cached_thread_data(ts);
    if (td != NULL && td->bot_frame == frame) {
        /* The returning frame is still held by the interpreter. */
        tv_replace_ref(&td->bot_frame, Py_None);
        if (gSelf.autoquit) {
            PyRef quit = PyRef::steal(PyObject_CallObject(gSelf.quit_cb, NULL));
            if (!quit)
                discard_tracer_error();
        }
        clear_should_debug_thread_cache(ident);
        if (!gSelf.tracing_on && !frame_has_trace(frame))
            return 0;
    }

out:
    forget_frame_exc_info(&gSelf.exc_data, frame);
    td = cached_thread_data(ts);
    if (td != NULL && sub_language_active(td))
        tracer_sub_language_dispatch_return(td, frame);
    return result;
}

/* The handlers by event; each entry point maps its own event codes here. */
enum event_handler { kHandleNone, kHandleCall, kHandleException, kHandleLine, kHandleReturn };

/* Failure messages of the two entry points, by handler. */
static const char *const kNativeMessages[] = {NULL, "TRACER CALL STOPPED TRACER\n", "TRACER EXC STOPPED TRACER\n",
                                              "TRACER LINE STOPPED TRACER\n", "TRACER RETURN STOPPED TRACER\n"};
static const char *const kMethodMessages[] = {NULL, "CALL BORKED\n", "EXCEPTION BORKED\n", "LINE BORKED\n",
                                              "RETURN BORKED\n"};

/* The policy tests made before an event may wait for the mutex. */
static inline bool admit_event(long ident, bool native)
{
    if (gSelf.mutex_owner == ident) {
        if (native)
            DPRINTF(kDPrintfCore, "recursive c_dispatch\n");
        return false;
    }
    if (!gSelf.debug_all_threads && gSelf.mutex_owner != -1) {
        if (native)
            DPRINTF(kDPrintfCore, "ignoring thread in c_dispatch\n");
        return false;
    }
    if (gSelf.debug_thread_cb != NULL && !should_debug_thread(ident)) {
        DPRINTF(kDPrintfCore, "ignore thread by policy\n");
        return false;
    }
    return true;
}

/* One event inside the debugger mutex; answers false when it failed or
 * could not be dispatched. Stop callbacks run here: Python code. */
static bool handle_event(PyThreadState *ts, long ident, PyObject *frame, event_handler handler, PyObject *arg,
                         bool native)
{
    /* Whatever is pending when the event ends and was not pending when it
     * began is the tracer's own and must not reach the program. */
    bool error_at_entry = ts->curexc_type != NULL;
    bool ok = true, dispatched = false;
    set_curr_frame(ts, frame);
    if (!stop_other_threads(ident)) {
        /* Passed over: a fast-running thread keeps its line hook and
         * decides at its next event, when the debugger is free again. */
        thread_data *td = native && has_fast_hooks(ts) ? cached_thread_data(ts) : NULL;
        if (td != NULL) {
            set_own_lines(ts, NULL, true, false);
            td->fast_pending |= kFastRecheck | kFastRestack;
        }
        clear_curr_frame(ts);
        return true;
    }

    if (!ensure_tracer_status(ts, ident, frame)) {
        if (native)
            DPRINTF(kDPrintfCore, "TRACER STOPPED WHILE WAITING FOR MUTEX\n");
        else
            ok = false;
    } else {
        gSelf.event_count++;
        dispatched = true;
        int r;
        if (do_idle(frame) != 0) {
            DPRINTF(kDPrintfCore, native ? "IDLE STOPPED TRACER\n" : "IDLE BORKED\n");
            ok = false;
        } else {
            switch (handler) {
            case kHandleCall:
                r = dispatch_call(ts, ident, frame);
                break;
            case kHandleException:
                r = dispatch_exception(frame, arg);
                break;
            case kHandleLine:
                r = dispatch_line(ts, frame);
                break;
            case kHandleReturn:
                r = dispatch_return(ts, ident, frame, arg);
                break;
            default:
                r = 0;
                break;
            }
            if (r != 0) {
                DPRINTF(kDPrintfCore, "%s", (native ? kNativeMessages : kMethodMessages)[handler]);
                ok = false;
            }
        }
    }

    if (native) {
        PyFrameObject *f = (PyFrameObject *)frame;
        if (!ok || !gSelf.tracing_on) {
            remove_tracer_from_frames(ts);
            set_global_trace_function(0);
        } else if (has_fast_hooks(ts)) {
            thread_data *td = cached_thread_data(ts);
            if (td != NULL) {
                /* A return hands the thread to the caller. */
                PyFrameObject *running = handler == kHandleReturn ? f->f_back : f;
                if (handler == kHandleReturn && frame == td->install_top)
                    td->install_top = (PyObject *)running;
                fast_settle(ts, td, running);
            }
        } else if (dispatched && handler == kHandleCall && ts->c_traceobj == gSelf.trace_dispatch_obj && f->f_trace == NULL) {
            /* Every frame entered under tracing carries the trace method. */
            carry_trace_method(f, false);
        }
    } else if (ok && gSelf.tracing_on && gSelf.trace_dispatch_obj != NULL &&
               ts->c_traceobj == gSelf.trace_dispatch_obj && ts->c_tracefunc != NULL &&
               !is_our_trace_func(ts->c_tracefunc)) {
        /* Tracing moves from the Python-level entry to the native one. A
         * profile hook installed now sees this call event next. */
        thread_data *td = cached_thread_data(ts);
        install_thread_hooks(ts, td);
        if (td != NULL && handler == kHandleCall && has_fast_hooks(ts)) {
            td->fast_call_seen = frame;
            td->fast_pending |= kFastCallSeen;
        }
    }
    if (!error_at_entry && ts->curexc_type != NULL)
        discard_tracer_error();
    clear_curr_frame(ts);
    start_other_threads(ident);
    return ok;
}

/* Lines known to carry no breakpoint in any file, direct-mapped by line
 * number. The store files breakpoints by line number alone, so such a line
 * can never break and its hit test runs no Python code. An entry is good
 * while no breakpoint has been filed under any line since it was made. */
struct no_bp_line {
    int32_t line;
    uint32_t generation;
};
static no_bp_line gNoBpLines[256];

static inline bool code_has_path(PyObject *code)
{
    co_registry_data *reg = &gSelf.co_registry;
    known_code *slot = known_code_slot(code);
    if (known_code_holds(slot, code)) {
        CollectGarbage(reg);
        return true;
    }
    if (LookupCOPathname(reg, code) == NULL)
        return false;
    remember_code(slot, code);
    return true;
}

/* The leaf's form of code_has_path: a known code whose registry use sweeps
 * nothing is decided without a call; anything else is left to
 * code_has_path. */
static inline bool code_known_in_leaf(PyObject *code)
{
    return known_code_holds(known_code_slot(code), code) && CountUseWithoutSweep(&gSelf.co_registry);
}

/* Answers of the fast path: done (the event is fully handled), full (the
 * full dispatch must run), ask (the variant that may not call out leaves
 * the event to the variant that may), or clock: the event is done and
 * counted, and the idle step's clock is due to be read. */
enum fast_answer { kFastDone, kFastFull, kFastAsk, kFastClock };

/* The quick test counted the line event at hand (set by the variant that
 * may call). */
static bool gLineCounted;

/* `may_call` false: a leaf that touches memory only, so that the common
 * event costs no register saves; it answers kFastAsk where a call is
 * needed (a breakpoint line not known yet, the registry, the clock). */
template <bool may_call>
static inline fast_answer bp_line_clear(PyFrameObject *frame)
{
    if (may_call)
        gLineCounted = false;
    int line = frame->f_lineno;
    bp_ops_data *store = &gSelf.bp_ops;
    if (store->userbps.numEntries == 0 || !bp_line_may_have_breaks(store, line))
        return kFastDone;
    no_bp_line *slot = &gNoBpLines[(uint32_t)line & 255u];
    if (slot->line == line && slot->generation == store->line_generation)
        return kFastDone;
    if (!may_call)
        return kFastAsk;
    Breakpoint *chain = bp_line_chain(store, line);
    if (chain != NULL) {
        /* Breakpoints on this line number in other files only, and those
         * of this file that count the event without stopping, leave the
         * line as quiet as one without (not remembered: the answer is the
         * frame's file's, and the breakpoints' state). */
        quick_answer quick = bp_line_quick_test(store, frame, chain);
        gLineCounted = quick == kQuickCounted;
        return quick == kQuickFull ? kFastFull : kFastDone;
    }
    slot->line = line;
    slot->generation = store->line_generation;
    return kFastDone;
}

/* The running thread's record for the leaf: from the one-entry cache, or
 * (may_call) the table; null when the event must go elsewhere (*answer). */
template <bool may_call>
static inline thread_data *leaf_thread_data(PyThreadState *ts, fast_answer *answer)
{
    if (gSelf.debug_thread_cb != NULL) {
        /* Only a cached answer to debug the thread keeps the event fast. */
        *answer = may_call ? kFastFull : kFastAsk;
        if (!may_call)
            return NULL;
        long ident = get_thread_ident();
        CU_HashEntry *e = CU_FindHashEntry(&gSelf.debug_thread_map, &ident);
        if (e == NULL || CU_GetHashValue(e) == NULL)
            return NULL;
    }
    thread_data *td = gThreadCache.td;
    if (gThreadCache.tstate != ts || gThreadCache.generation != gThreadTableGeneration) {
        if (!may_call) {
            *answer = kFastAsk;
            return NULL;
        }
        td = cached_thread_data(ts);
    }
    *answer = kFastFull;
    if (td == NULL || sub_language_active(td))
        return NULL;
    return td;
}

/* Counts the event and its turn of the idle step. The clock is read on
 * every 11th event only while idle calls are on; that read, and an idle
 * call if one is due, happen out of the leaf (idle_clock_read). */
static inline fast_answer leaf_done(void)
{
    gSelf.event_count++;
    if (gSelf.idle_calls++ < gSelf.idle_check_every)
        return kFastDone;
    if (gSelf.idle_period > 0.0f)
        return kFastClock;
    gSelf.idle_calls = 0;
    return kFastDone;
}

/* The common event answered without leaving the interpreter lock's
 * protection: nobody is in the debugger, the thread is fully traced, and the
 * event can neither stop nor run Python code (no stepping, breakpoint,
 * sub-language, idle call, exception record, debug output or path to
 * register). Such an event is atomic for every other thread and for the
 * server, so it needs no mutex, no current frame and no errno save; it is
 * only counted. */
template <bool may_call>
static inline fast_answer fast_event(PyFrameObject *frame, int event, PyObject *arg)
{
    if (gSelf.mutex_owner != -1 || !gSelf.tracing_on || gDPrintfFile != NULL || !tv_is_py_frame((PyObject *)frame))
        return kFastFull;
    PyThreadState *ts = PyThreadState_GET();
    fast_answer answer;
    thread_data *td = leaf_thread_data<may_call>(ts, &answer);
    if (td == NULL || !td->frames_traced || !td->global_trace_set)
        return td == NULL ? answer : kFastFull;
    switch (event) {
    case PyTrace_LINE: {
        if (td->stop_frame != NULL)
            return kFastFull;
        fast_answer bp = bp_line_clear<may_call>(frame);
        if (bp != kFastDone)
            return bp;
        break;
    }
    case PyTrace_CALL:
        if (td->bot_frame == Py_None || frame->f_locals == frame->f_globals)
            return kFastFull;
        if (!code_known_in_leaf((PyObject *)frame->f_code)) {
            if (!may_call)
                return kFastAsk;
            if (!code_has_path((PyObject *)frame->f_code))
                return kFastFull;
        }
        if (ts->c_traceobj == gSelf.trace_dispatch_obj && frame->f_trace == NULL)
            carry_trace_method(frame, false);
        break;
    case PyTrace_RETURN:
        if (arg == NULL || td->stop_frame != NULL || td->step_out_frame == (PyObject *)frame ||
            td->bot_frame == (PyObject *)frame || gSelf.exc_data.frame_exc_info != NULL)
            return kFastFull;
        break;
    default:
        return kFastFull;
    }
    return leaf_done();
}

/* The tests every event of a fast-running thread passes in the leaf:
 * nobody in the debugger, nothing pending and no stepping in the thread.
 * The interpreter hands these hooks real frames only. */
template <bool may_call>
static inline thread_data *fast_leaf_thread(PyThreadState *ts, fast_answer *answer)
{
    *answer = kFastFull;
    uint32_t closed = gSelf.fast_leaf_closed;
    thread_data *td = gThreadCache.td;
    if (closed != 0 || gThreadCache.tstate != ts || gThreadCache.generation != gThreadTableGeneration) {
        /* Only the policy's cached answer, or the thread table, may still
         * let the leaf answer. */
        if ((closed & ~(uint32_t)kLeafPolicy) != 0)
            return NULL;
        td = leaf_thread_data<may_call>(ts, answer);
        if (td == NULL)
            return NULL;
    }
    /* Stepping, a sub-language entered and work left for the full path
     * are all bits of fast_pending. */
    if (td->fast_pending != 0) {
        *answer = kFastFull;
        return NULL;
    }
    return td;
}

/* The line hook switched for the frame that runs next, as the leaf's
 * answer needs: nothing to do, a change the leaf makes in memory, or a
 * call (may_call) to switch the hook or to make a line number exact. */
template <bool may_call>
static inline bool leaf_set_lines(PyThreadState *ts, PyFrameObject *running, int needs)
{
    bool on = ts->c_tracefunc == c_lines;
    PyObject *ours = gSelf.trace_dispatch_obj;
    if ((needs != 0) == on && (running == NULL || (needs ? running->f_trace != NULL : running->f_trace != ours)))
        return true;
    if (!may_call)
        return false;
    set_own_lines(ts, running, needs != 0, needs != 0);
    return true;
}

/* A call in a fast-running thread: the new frame's need of line events is
 * known from its code, and the line hook follows it. */
template <bool may_call>
static inline fast_answer fast_call(PyFrameObject *frame)
{
    PyThreadState *ts = PyThreadState_GET();
    fast_answer answer;
    thread_data *td = fast_leaf_thread<may_call>(ts, &answer);
    if (td == NULL)
        return answer;
    if (td->bot_frame == Py_None || frame->f_locals == frame->f_globals || frame->f_back == NULL)
        return kFastFull;
    /* A call of code the cache knows is no registry use here: sweeps keep
     * the pace of registrations and look-ups, which fast running's calls
     * would otherwise drive on every 5000th call. */
    PyObject *code = (PyObject *)frame->f_code;
    known_code *slot = known_code_slot(code);
    if (!known_code_holds(slot, code)) {
        if (!may_call)
            return kFastAsk;
        if (!code_has_path(code))
            return kFastFull;
    }
    if (slot->lines_generation != gSelf.bp_ops.line_generation)
        return kFastFull; /* the full path finds the answer and keeps it */
    int needs = slot->needs_lines;
    if (needs && ts->c_tracefunc == c_lines && frame->f_trace == NULL)
        carry_trace_method(frame, false); /* a new frame is at its first line already */
    if (!leaf_set_lines<may_call>(ts, frame, needs))
        return kFastAsk;
    return leaf_done();
}

/* A return with a value in a fast-running thread. With nothing pending,
 * the line hook is on exactly while the running frame carries the trace
 * method, and so is every frame on the stack that needs line events: the
 * common return, from a frame that carries none to a caller that carries
 * none, leaves everything as it is. A frame that carries it (the bottom
 * frame, the frames running at installation, those stepped or with a
 * breakpoint) returns on the full path. */
template <bool may_call>
static inline fast_answer fast_return(PyFrameObject *frame, PyObject *arg)
{
    PyThreadState *ts = PyThreadState_GET();
    fast_answer answer;
    thread_data *td = fast_leaf_thread<may_call>(ts, &answer);
    if (td == NULL)
        return answer;
    if (arg == NULL || frame->f_trace != NULL || gSelf.exc_data.frame_exc_info != NULL)
        return kFastFull;
    PyFrameObject *back = frame->f_back;
    if (back != NULL && back->f_trace != NULL) {
        if (back->f_trace != gSelf.trace_dispatch_obj)
            return kFastFull; /* someone else's */
        if (!may_call)
            return kFastAsk;
        set_own_lines(ts, back, true, true);
    }
    return leaf_done();
}

/* A line in a frame of a fast-running thread that gets line events. */
template <bool may_call>
static inline fast_answer fast_line(PyFrameObject *frame)
{
    PyThreadState *ts = PyThreadState_GET();
    fast_answer answer;
    thread_data *td = fast_leaf_thread<may_call>(ts, &answer);
    if (td == NULL)
        return answer;
    fast_answer bp = bp_line_clear<may_call>(frame);
    if (bp != kFastDone)
        return bp;
    return leaf_done();
}

/* Runs the full dispatch of an event that the leaf took back for the idle
 * step; `counted`: the quick test counted its breakpoints already, so its
 * hit test is not made again. */
template <typename Dispatch>
static inline void dispatch_counted(PyFrameObject *frame, bool counted, Dispatch dispatch)
{
    if (counted)
        gSelf.bp_ops.counted_frame = frame;
    dispatch();
    gSelf.bp_ops.counted_frame = NULL;
}

/* The second half of an event the leaf answered with kFastClock: reads the
 * clock, and when an idle call is due takes the event back from the leaf
 * (nothing the leaf did needs undoing but the count) for the full path,
 * which makes the call. Answers whether the event is done. */
__attribute__((noinline)) static bool idle_clock_read(void)
{
    time_t now;
    {
        ErrnoGuard keep_errno;
        now = time(NULL);
    }
    if (gSelf.next_idle_time > now) {
        gSelf.idle_calls = 0;
        return true;
    }
    gSelf.event_count--;
    gSelf.idle_calls--;
    return false;
}

static event_handler handler_for(int event)
{
    switch (event) {
    case PyTrace_CALL:
        return kHandleCall;
    case PyTrace_EXCEPTION:
        return kHandleException;
    case PyTrace_LINE:
        return kHandleLine;
    case PyTrace_RETURN:
        return kHandleReturn;
    default:
        return kHandleNone;
    }
}

/* Everything past the leaf test, out of line so that the leaf saves no
 * registers. */
__attribute__((noinline)) static int full_event(PyFrameObject *frame, int event, PyObject *arg,
                                                fast_answer answer)
{
    /* A registry sweep frees memory, which older C libraries let touch
     * errno. */
    ErrnoGuard keep_errno;
    bool counted = false;
    if (answer == kFastAsk) {
        answer = fast_event<true>(frame, event, arg);
        if (answer == kFastDone || (answer == kFastClock && idle_clock_read()))
            return 0;
        counted = answer == kFastClock && gLineCounted;
    }
    long ident = get_thread_ident();
    if (!admit_event(ident, true))
        return 0;
    dispatch_counted(frame, counted, [&] {
        handle_event(PyThreadState_GET(), ident, (PyObject *)frame, handler_for(event), arg, true);
    });
    return 0;
}

/* Hot path. */
extern "C" int c_dispatch(PyObject *, PyFrameObject *frame, int event, PyObject *arg) noexcept
{
    fast_answer answer = fast_event<false>(frame, event, arg);
    if (answer == kFastDone || (answer == kFastClock && idle_clock_read()))
        return 0;
    return full_event(frame, event, arg, answer);
}

/* The full path of an event of a fast-running thread. May run Python code. */
static void fast_full_event(PyThreadState *ts, PyFrameObject *frame, event_handler handler, PyObject *arg)
{
    long ident = get_thread_ident();
    if (!admit_event(ident, true))
        return;
    thread_data *td = cached_thread_data(ts);
    if (td != NULL && (td->fast_pending & kFastCallSeen)) {
        bool seen = handler == kHandleCall && td->fast_call_seen == (PyObject *)frame;
        td->fast_call_seen = NULL;
        td->fast_pending &= ~(uint32_t)kFastCallSeen;
        if (seen)
            return;
    }
    /* A probe is for the exception event of its frame; anything else
     * first means that the exception went no further. */
    if (td != NULL && (td->fast_pending & kFastProbe) &&
        !(handler == kHandleException && td->exc_probe_frame == (PyObject *)frame))
        drop_exception_probe(td);
    fast_breaks_changed();
    td = cached_thread_data(ts);
    if (td != NULL && (td->fast_pending & kFastRestack)) {
        td->fast_pending &= ~(uint32_t)kFastRestack;
        settle_stack(ts);
    }
    handle_event(ts, ident, (PyObject *)frame, handler, arg, true);
}

/* Fast running leaves this thread to full tracing: a profile hook of the
 * program's own, or an exception mode that needs every exception event. The
 * event at hand is dispatched as full tracing does. */
static int step_aside(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg)
{
    PyThreadState *ts = PyThreadState_GET();
    if (has_fast_hooks(ts))
        PyEval_SetProfile(NULL, NULL);
    if (ts->c_tracefunc == NULL || ts->c_tracefunc == c_lines)
        PyEval_SetTrace(c_aside, gSelf.trace_dispatch_obj);
    return c_dispatch(obj, frame, event, arg);
}

__attribute__((noinline)) static int profile_full(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg,
                                                  fast_answer answer)
{
    ErrnoGuard keep_errno;
    if (answer == kFastAsk) {
        answer = event == PyTrace_CALL ? fast_call<true>(frame) : fast_return<true>(frame, arg);
        if (answer == kFastDone || (answer == kFastClock && idle_clock_read()))
            return 0;
    }
    PyThreadState *ts = PyThreadState_GET();
    Py_tracefunc trace = ts->c_tracefunc;
    if (trace != NULL && trace != c_lines) {
        PyEval_SetProfile(NULL, NULL);
        if (is_our_trace_func(trace))
            return 0; /* that one has dispatched the event */
        /* The program's own trace function, such as a coverage tool's:
         * tracing steps out of this thread, as it does under full tracing
         * when a trace function replaces ours. */
        remove_tracer_from_frames(ts);
        thread_data *td = thread_table_ready() ? cached_thread_data(ts) : NULL;
        if (td != NULL)
            td->global_trace_set = 0;
        return 0;
    }
    if (!gSelf.fast_active)
        return step_aside(obj, frame, event, arg);
    fast_full_event(ts, frame, handler_for(event), arg);
    return 0;
}

/* A call of a builtin that installs the program's own profile hook: the
 * line hook goes on first, so that the thread's next line reaches the
 * dispatcher, which then steps aside. */
__attribute__((noinline)) static int hook_setter_called(void)
{
    if (!gSelf.tracing_on || !thread_table_ready())
        return 0;
    thread_data *td = cached_thread_data(PyThreadState_GET());
    if (td != NULL)
        fast_recheck_thread(td);
    return 0;
}

/* The second half of a fast-running event the leaf did not finish. */
__attribute__((noinline)) static int profile_rest(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg,
                                                  fast_answer answer)
{
    if (answer == kFastClock && idle_clock_read())
        return 0;
    return profile_full(obj, frame, event, arg, answer);
}

/* Hot path. The leaves make tail calls only, so that they save no
 * registers. */
__attribute__((noinline)) static int profile_call(PyObject *obj, PyFrameObject *frame, PyObject *arg)
{
    fast_answer answer = fast_call<false>(frame);
    if (answer == kFastDone)
        return 0;
    return profile_rest(obj, frame, PyTrace_CALL, arg, answer);
}

__attribute__((noinline)) static int profile_return(PyObject *obj, PyFrameObject *frame, PyObject *arg)
{
    fast_answer answer = fast_return<false>(frame, arg);
    if (answer == kFastDone)
        return 0;
    return profile_rest(obj, frame, PyTrace_RETURN, arg, answer);
}

/* Hot path: the profile hook of fast running. */
extern "C" int c_profile(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg) noexcept
{
    if (event == PyTrace_CALL)
        return profile_call(obj, frame, arg);
    if (event == PyTrace_RETURN)
        return profile_return(obj, frame, arg);
    if (event == PyTrace_C_CALL && is_hook_setter(arg))
        return hook_setter_called();
    return 0;
}

__attribute__((noinline)) static int lines_full(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg,
                                                fast_answer answer)
{
    if (answer == kFastClock && idle_clock_read())
        return 0;
    ErrnoGuard keep_errno;
    bool counted = false;
    if (answer == kFastAsk) {
        answer = fast_line<true>(frame);
        if (answer == kFastDone || (answer == kFastClock && idle_clock_read()))
            return 0;
        counted = answer == kFastClock && gLineCounted;
    }
    PyThreadState *ts = PyThreadState_GET();
    if (!has_fast_hooks(ts) || !gSelf.fast_active) {
        int result = 0;
        dispatch_counted(frame, counted, [&] { result = step_aside(obj, frame, event, arg); });
        return result;
    }
    dispatch_counted(frame, counted, [&] { fast_full_event(ts, frame, handler_for(event), arg); });
    return 0;
}

/* Hot path: the line hook of fast running. Calls and returns are the
 * profile hook's while it is ours. */
extern "C" int c_lines(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg) noexcept
{
    if (event == PyTrace_LINE) {
        fast_answer answer = fast_line<false>(frame);
        if (answer == kFastDone)
            return 0;
        return lines_full(obj, frame, event, arg, answer);
    }
    if (event != PyTrace_EXCEPTION && has_fast_hooks(PyThreadState_GET()))
        return 0;
    return lines_full(obj, frame, event, arg, kFastFull);
}

__attribute__((noinline)) static int resume_fast_running(PyThreadState *ts)
{
    thread_data *td = thread_table_ready() ? cached_thread_data(ts) : NULL;
    if (td != NULL)
        install_thread_hooks(ts, td);
    return 0;
}

/* Full tracing in a thread where fast running stepped aside: at a call or
 * a return with the profile slot free again and nothing asking for full
 * tracing, fast running takes over; its profile hook, now installed, gets
 * this very event next. */
extern "C" int c_aside(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg) noexcept
{
    if ((event == PyTrace_CALL || event == PyTrace_RETURN) && gSelf.fast_active && gSelf.tracing_on) {
        PyThreadState *ts = PyThreadState_GET();
        if (ts->c_profilefunc == NULL || has_fast_hooks(ts))
            return resume_fast_running(ts);
    }
    return c_dispatch(obj, frame, event, arg);
}

PyObject *tracer_trace_dispatch(PyObject *, PyObject *args)
{
    ErrnoGuard keep_errno;
    PyObject *frame = PyTuple_GET_ITEM(args, 0);
    PyObject *event = PyTuple_GET_ITEM(args, 1);
    if (!PyString_Check(event)) {
        PyErr_SetString(PyExc_TypeError, "trace_dispatch expects (frame, event name, arg)");
        return NULL;
    }
    PyThreadState *ts = PyThreadState_GET();
    if (gSelf.options.fast_running && gSelf.trace_dispatch_obj != NULL &&
        ts->c_profileobj == gSelf.trace_dispatch_obj && ts->c_profilefunc != c_profile) {
        /* Called as a profile function: the program has put back what
         * sys.getprofile() showed it. The trace function has seen this
         * event; fast running takes the profile slot again. */
        if (gSelf.fast_active && gSelf.tracing_on)
            PyEval_SetProfile(c_profile, gSelf.trace_dispatch_obj);
        else
            PyEval_SetProfile(NULL, NULL);
        Py_INCREF(Py_None);
        return Py_None;
    }
    PyObject *ours = gSelf.trace_dispatch_obj != NULL ? gSelf.trace_dispatch_obj : Py_None;
    PyObject *result = ours;
    if (admit_event(get_thread_ident(), false)) {
        event_handler handler;
        switch (PyString_AS_STRING(event)[0]) {
        case 'c':
            handler = kHandleCall;
            break;
        case 'e':
            handler = kHandleException;
            break;
        case 'l':
            handler = kHandleLine;
            break;
        case 'r':
            handler = kHandleReturn;
            break;
        default:
            handler = kHandleNone;
            break;
        }
        bool ok = handle_event(PyThreadState_GET(), get_thread_ident(), frame, handler,
                               PyTuple_GET_ITEM(args, 2), false);
        if (!ok || !gSelf.tracing_on)
            result = Py_None;
    }
    Py_INCREF(result);
    return result;
}
