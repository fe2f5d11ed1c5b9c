/* Fast running: a thread that runs free has a profile hook, which the
 * interpreter calls at calls and returns only, and gets a line trace hook
 * only while its current frame is one where a stop can happen: a frame
 * being stepped, a frame of code that carries a breakpoint, a sub-language
 * key or marker frame, the bottom frame, a frame with no caller, the frames
 * that were running when the tracer was installed, and a thread that is
 * paused or must wait for another one. Calls and returns switch the line
 * hook on and off; a frame that gets line events carries the trace method
 * in f_trace, a frame that runs without them carries nothing, so that the
 * interpreter keeps its line number exact. Every frame on the stack of a
 * fast-running thread carries the trace method exactly when it needs line
 * events; whatever changes where they are needed (a breakpoint, the end of
 * stepping) settles the frames of the threads concerned again.
 *
 * The hooks of a thread: c_profile (profile) with c_lines (trace, or none
 * while the current frame needs no lines) in fast running; c_aside (trace)
 * where fast running steps aside to full tracing (an exception mode that
 * needs every exception event, or a profile hook of the program's own);
 * c_dispatch alone while the option is off. sys.gettrace() shows the trace
 * method throughout. */
#ifndef TVELKOR_FASTRUN_H
#define TVELKOR_FASTRUN_H

#include "core/tracercore.h"

extern "C" int c_profile(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg) noexcept;
extern "C" int c_lines(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg) noexcept;
extern "C" int c_aside(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg) noexcept;

/* thread_data.fast_pending: what the next event of the thread must do on
 * the full path. */
enum {
    kFastRecheck = 1,  /* decide again whether the current frame needs lines */
    kFastProbe = 2,    /* exc_probe_frame is to get the exception of a frame it called */
    kFastCallSeen = 4, /* the profile hook is to skip the call event of fast_call_seen */
    kFastRestack = 8,  /* give the frames of the stack the trace method anew (settle_stack) */
    /* States rather than one-shot work, kept here for the leaf's one test: */
    kFastStepping = 16,      /* stop_frame is set */
    kFastInSubLanguage = 32, /* sub_language_marker_frame is set */
};

static inline void fast_pending_state(thread_data *td, uint32_t bit, bool on)
{
    if (on)
        td->fast_pending |= bit;
    else
        td->fast_pending &= ~bit;
}

/* gSelf.fast_leaf_closed: why no event of fast running can be answered
 * in the leaf. */
enum {
    kLeafMutex = 1,  /* a thread is in the debugger */
    kLeafOff = 2,    /* not tracing, fast running not active, debug output on or
                        a sub-language hook registered */
    kLeafPolicy = 4, /* a thread policy callback: the leaf asks its cached answer */
};

/* Recomputes fast_leaf_closed; called wherever one of its reasons
 * changes. */
void fast_gate_update(void);

static inline void fast_gate_mutex(bool held)
{
    if (held)
        gSelf.fast_leaf_closed |= kLeafMutex;
    else
        gSelf.fast_leaf_closed &= ~(uint32_t)kLeafMutex;
}

static inline bool has_fast_hooks(const PyThreadState *ts)
{
    return ts->c_profilefunc == c_profile;
}

static inline bool is_our_trace_func(Py_tracefunc f)
{
    return f == c_dispatch || f == c_lines || f == c_aside;
}

/* Neither hook of ours is installed in the thread. */
static inline bool thread_untraced(const PyThreadState *ts)
{
    return !is_our_trace_func(ts->c_tracefunc) && !has_fast_hooks(ts);
}

/* The frame carries our trace method from now on. With `exact_line` its
 * line number is made exact first: the interpreter takes f_lineno for the
 * line while f_trace is set, and a frame that ran without line events has
 * an old one. The caller has checked that f_trace is null. */
static inline void carry_trace_method(PyFrameObject *f, bool exact_line)
{
    if (exact_line)
        f->f_lineno = PyCode_Addr2Line(f->f_code, f->f_lasti);
    Py_INCREF(gSelf.trace_dispatch_obj);
    f->f_trace = gSelf.trace_dispatch_obj;
}

/* Takes our trace method, which the caller found in f_trace, from the
 * frame; gSelf keeps it alive, so the release runs nothing. */
static inline void drop_trace_method(PyFrameObject *f)
{
    f->f_trace = NULL;
    Py_DECREF(gSelf.trace_dispatch_obj);
}

/* Code objects known to have a registered path, direct-mapped by address,
 * with whether a frame of that code needs line events. The registry holds
 * each registered code object, so an address stays that code's until a
 * sweep drops entries; an entry is good while none has been dropped since
 * it was made. Its answer about lines is good while no breakpoint has been
 * filed, enabled or attached to its file since (the store's line
 * generation). */
struct known_code {
    PyObject *code;
    uint32_t removals;
    uint32_t lines_generation; /* one behind the store's while there is no answer */
    uint32_t needs_lines;
};
extern known_code gKnownCodes[256];

static inline known_code *known_code_slot(PyObject *code)
{
    return &gKnownCodes[((uintptr_t)code >> 4) & 255u];
}

static inline bool known_code_holds(const known_code *slot, PyObject *code)
{
    return slot->code == code && slot->removals == gSelf.co_registry.removals;
}

/* Leaf: the cached answer, or -1 when there is none. */
static inline int known_needs_lines(PyObject *code)
{
    const known_code *slot = known_code_slot(code);
    if (!known_code_holds(slot, code) || slot->lines_generation != gSelf.bp_ops.line_generation)
        return -1;
    return (int)slot->needs_lines;
}

/* Makes the slot the code's; its answer about lines is forgotten. */
void remember_code(known_code *slot, PyObject *code);

/* Whether the frame, running in the calling thread whose record is `td`,
 * must get line events. May compute and enter the frame's file (no Python
 * code unless breakpoint debug output is on). */
bool frame_needs_lines(thread_data *td, PyFrameObject *frame);

/* After an event on the full path: switches the calling thread's line hook
 * for `running`, the frame that runs next (null when none does). */
void fast_settle(PyThreadState *ts, thread_data *td, PyFrameObject *running);

/* Every frame of the calling thread's stack gets the trace method exactly
 * when it needs line events (frames from the installation's on keep it).
 * May run Python code only with breakpoint debug output on. */
void settle_stack(PyThreadState *ts);

/* Line hook on or off in the calling thread, for the running frame: on
 * with `attach` gives the frame the trace method (its line number made
 * exact first); off takes ours away. */
void set_own_lines(PyThreadState *ts, PyFrameObject *running, bool on, bool attach);

/* The hooks the options ask for, in the calling thread; and all of ours
 * out of it. */
void install_thread_hooks(PyThreadState *ts, thread_data *td);
void remove_thread_hooks(PyThreadState *ts);
/* Takes our hooks out of another thread's state, under the interpreter
 * lock; its next event finds none. */
void remove_other_thread_hooks(PyThreadState *me, PyThreadState *other);
/* Gives another thread the hooks install_thread_hooks gives the calling
 * one, under the interpreter lock: a thread that runs, or waits in C, when
 * tracing starts elsewhere is traced from its next event. */
void install_other_thread_hooks(PyThreadState *me, PyThreadState *other, thread_data *td);

/* Makes a fast-running thread (the calling one or another) take its next
 * line event on the full path, within a bounded time even in a loop that
 * makes no calls: another thread's hooks are set under the interpreter
 * lock, which that thread needs to run. There the thread settles its
 * stack again. */
void fast_recheck_thread(thread_data *td);
void fast_recheck_other_threads(void);

/* Options, the exception mode or the stop tuples changed: recomputes
 * gSelf.fast_active and moves the threads to the hooks it asks for. */
void fast_running_update(void);

/* A breakpoint may stop where it could not (filed, enabled, attached to
 * its module): every fast-running thread decides again. Cheap when
 * nothing changed. */
void fast_breaks_changed(void);

/* The builtins through which a program installs a profile hook of its own,
 * in place of ours: a call of one switches the line hook on first, so that
 * the thread still reaches the dispatcher afterwards and steps aside. */
enum { kHookSetterCount = 2 };
extern PyCFunction gHookSetters[kHookSetterCount];

static inline bool is_hook_setter(PyObject *callable)
{
    if (callable == NULL || Py_TYPE(callable) != &PyCFunction_Type)
        return false;
    PyCFunction fn = PyCFunction_GET_FUNCTION(callable);
    return fn == gHookSetters[0] || fn == gHookSetters[1];
}

/* Learns the hook setters of a module as it is loaded (sys, _lsprof). */
void fast_note_module(PyObject *module);

/* The caller of a frame left by an exception gets that exception's event,
 * so that the stop policy sees it (mode 2). */
void arm_exception_probe(thread_data *td, PyFrameObject *left, PyObject *record);
/* May run Python code (the record's traceback may hold the last reference
 * to frames). */
void drop_exception_probe(thread_data *td);

#endif
