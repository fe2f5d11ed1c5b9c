/* The breakpoint hit test, run on every line event of every traced thread.
 *
 * A line number without an entry in userbps costs one hash look-up and
 * nothing else. Only for a line that carries a breakpoint in some file is the
 * frame's file computed and matched; conditions, hooks and sub-language hook
 * methods run Python code inside the walk, which is therefore bracketed by
 * bp_walk_begin/bp_walk_end so that another thread changing breakpoints
 * meanwhile cannot free a record under it. The quick test answers the
 * common line that counts and does not stop without running any. */
#include "breakpoints/bpops.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/tracercore.h"

#include <string.h>

/* 1 true, 0 false, -1 failed (did not compile, raised, or has no truth
 * value), the error into *type and *value when asked for. Runs the
 * condition's Python code, from its text. The program's pending exception
 * is kept; the condition's own is discarded. */
static int eval_condition(const Breakpoint *bp, PyFrameObject *frame, PyObject *hook, PyObject **type,
                          PyObject **value)
{
    ExcGuard saved;
    PyFrame_FastToLocals(frame);
    /* The text is copied: the condition may replace or clear it. */
    PyRef text = PyRef::steal(PyString_FromString(bp->cond));
    PyRef result;
    if (text && hook != NULL) {
        result = PyRef::steal(PyObject_CallMethod(hook, TV_CHARP("_Eval"), TV_CHARP("OO"), text.get(), frame));
    } else if (text) {
        PyObject *globals = frame->f_globals;
        PyObject *locals = frame->f_locals != NULL ? frame->f_locals : globals;
        result = PyRef::steal(
            PyRun_StringFlags(TV_CHARP(PyString_AS_STRING(text.get())), Py_eval_input, globals, locals, NULL));
    }
    int truth = result && !PyErr_Occurred() ? PyObject_IsTrue(result.get()) : -1;
    if (truth < 0)
        bp_take_error(type, value);
    return truth;
}

/* The breakpoint's condition compiled, made at its first evaluation; null
 * when it cannot be made now (no memory, or the text changed meanwhile),
 * and the text is evaluated instead. */
static bp_condition *compiled_condition(Breakpoint *bp)
{
    if (bp->compiled != NULL)
        return bp->compiled;
    ExcGuard saved;
    /* Compiling may run Python code (a collection): the text may change. */
    PyRef text = PyRef::steal(PyString_FromString(bp->cond));
    bp_condition *made = text ? bp_condition_compile(PyString_AS_STRING(text.get())) : NULL;
    if (made == NULL || bp->freed || bp->compiled != NULL || bp->cond == NULL ||
        strcmp(bp->cond, PyString_AS_STRING(text.get())) != 0) {
        bp_condition_release(made);
        return NULL;
    }
    bp->compiled = made;
    return made;
}

/* The condition under native_breakpoints: compiled once, and run without
 * the locals dictionary where its code allows. */
static int native_condition(Breakpoint *bp, PyFrameObject *frame, PyObject **type, PyObject **value)
{
    bp_condition *cond = compiled_condition(bp);
    if (cond == NULL)
        return eval_condition(bp, frame, NULL, type, value);
    /* Held: the condition may change while it runs. */
    bp_condition_hold(cond);
    int truth = bp_condition_eval(cond, frame, type, value);
    bp_condition_release(cond);
    return truth;
}

/* The hook's answer: 1 stop, 0 not, -1 it raised (the error into *type and
 * *value when asked for). */
static int call_hook(const Breakpoint *bp, PyFrameObject *frame, PyObject **type, PyObject **value)
{
    ExcGuard saved;
    PyRef hook = PyRef::incref(bp->hook);
    PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(hook.get(), (PyObject *)frame, NULL));
    int go = result && !PyErr_Occurred() ? PyObject_IsTrue(result.get()) : -1;
    if (go < 0)
        bp_take_error(type, value);
    return go;
}

/* Whether the hit condition lets the `passes`th hit that reaches it go on. */
static bool hit_due(const Breakpoint *bp, int32_t passes)
{
    int32_t n = bp->hit_value;
    switch (bp->hit_op) {
    case kHitEqual:
        return passes == n;
    case kHitAtLeast:
        return passes >= n;
    case kHitMore:
        return passes > n;
    case kHitAtMost:
        return passes <= n;
    case kHitLess:
        return passes < n;
    case kHitMultiple:
        return n > 0 && passes % n == 0;
    default:
        return true;
    }
}

/* `modfile` is the frame's canonical module file (ordinary frames) or null;
 * `codefile` the sub-language's file name (sub-language mode) or null. */
static bool files_match(const Breakpoint *bp, const char *codefile, const char *modfile)
{
    if (codefile != NULL) {
        DPRINTF(kDPrintfBreakpoints, "sub_language bp codefile = %s, bp->user_filename = %s\n", codefile,
                bp->user_filename);
        return strcmp(bp->user_filename, codefile) == 0;
    }
    if (bp->module_filename == NULL)
        return false;
    DPRINTF(kDPrintfBreakpoints, "modfile = %s, bp->module_filename = %s\n", dprint_check_str(modfile),
            bp->module_filename);
    return modfile != NULL && strcmp(modfile, bp->module_filename) == 0;
}

/* The line carries a breakpoint in some file. `codefile` is the
 * sub-language's file name, or null for an ordinary frame. Under
 * native_breakpoints each breakpoint that stops is reported with its
 * error, if any. After the condition and the ignore count come, where set,
 * the hit condition and the hook. */
static int16_t walk_line(bp_ops_data *store, PyFrameObject *frame, int32_t line, const char *codefile,
                         PyObject *sub_hook)
{
    bool native = gSelf.options.native_breakpoints != 0;
    int32_t event = gSelf.event_count;
    bp_walk_begin(store);
    DPRINTF(kDPrintfBreakpoints, "Found bp table entry for lineno %d\n", (int)line);
    /* The map only grows until reset, so the frame's module file, found
     * before any condition runs, serves the whole walk. */
    const char *modfile = codefile == NULL ? bp_frame_module_file(store, frame) : NULL;
    int16_t result = 0;
    for (Breakpoint *bp = bp_line_chain(store, line); bp != NULL; bp = bp->next) {
        if (bp->freed || bp->deleted)
            continue;
        bool match = files_match(bp, codefile, modfile);
        DPRINTF(kDPrintfBreakpoints, "files_match = %d\n", match ? 1 : 0);
        if (!match || !bp->enabled || bp->freed)
            continue;
        bp->hit_count++;
        tracer_add_changed_bp(store, bp);
        PyObject *error_type = NULL, *error_value = NULL; /* owned, until reported */
        PyObject **type_out = native ? &error_type : NULL;
        PyObject **value_out = native ? &error_value : NULL;
        int go = 1;
        if (bp->cond != NULL) {
            go = native && sub_hook == NULL ? native_condition(bp, frame, type_out, value_out)
                                            : eval_condition(bp, frame, sub_hook, type_out, value_out);
        }
        if (go > 0 && bp->ignore_count > 0) {
            bp->ignore_count--;
            tracer_add_changed_bp(store, bp);
            go = 0;
        }
        if (go > 0 && bp->hit_op != kHitNone && !hit_due(bp, ++bp->hit_passes))
            go = 0;
        if (go > 0 && bp->hook != NULL && !bp->freed)
            go = call_hook(bp, frame, type_out, value_out);
        /* Cleared while its condition or hook ran (by that code or by
         * another thread): the breakpoint is gone and does not stop. */
        if (go == 0 || bp->freed) {
            Py_XDECREF(error_type);
            Py_XDECREF(error_value);
            continue;
        }
        /* A condition or hook that raised stops, without the ignore count
         * or removing a temporary breakpoint. */
        if (go > 0 && bp->temporary) {
            bp->deleted = 1;
            tracer_add_changed_bp(store, bp);
        }
        result = 1;
        if (native)
            bp_record_stop(store, bp, event, error_type, error_value);
    }

    /* Fired temporary breakpoints leave their chain now that the walk is
     * over; they stay on the changed list until it is collected. */
    for (bool again = true; again;) {
        again = false;
        for (Breakpoint *bp = bp_line_chain(store, line); bp != NULL; bp = bp->next) {
            if (bp->deleted) {
                tracer_del_userbp(store, bp);
                again = true;
                break;
            }
        }
    }
    bp_walk_end(store);
    return result;
}

/* A key frame of the thread's active sub-language: the hook decides, and
 * names the file and line. Errors of the hook methods are discarded. */
static int16_t sub_language_test(bp_ops_data *store, int event, thread_data *td, PyFrameObject *frame)
{
    ExcGuard saved;
    PyRef hook = PyRef::incref(td->sub_language_hook);
    PyRef stop = PyRef::steal(PyObject_CallMethod(hook.get(), TV_CHARP("_StopHere"), TV_CHARP("Oii"),
                                                  (PyObject *)frame, event, 1));
    if (!stop || PyObject_IsTrue(stop.get()) <= 0)
        return 0;
    PyRef where = PyRef::steal(
        PyObject_CallMethod(hook.get(), TV_CHARP("_TranslateFrame"), TV_CHARP("Oi"), (PyObject *)frame, 0));
    if (!where)
        return 0;
    if (!PyTuple_Check(where.get()) || PyTuple_GET_SIZE(where.get()) < 2 ||
        !PyString_Check(PyTuple_GET_ITEM(where.get(), 0)) ||
        !(PyInt_Check(PyTuple_GET_ITEM(where.get(), 1)) || PyLong_Check(PyTuple_GET_ITEM(where.get(), 1)))) {
        DPRINTF(kDPrintfBreakpoints, "_TranslateFrame result is not a (file, line) tuple\n");
        return 0;
    }
    long line = PyInt_AsLong(PyTuple_GET_ITEM(where.get(), 1));
    if ((line == -1 && PyErr_Occurred()) || line < INT32_MIN || line > INT32_MAX)
        return 0;
    int32_t key = (int32_t)line;
    if (!bp_line_may_have_breaks(store, key))
        return 0;
    if (bp_line_chain(store, key) == NULL)
        return 0;
    /* `where` holds the file name for the whole walk. */
    return walk_line(store, frame, key, PyString_AS_STRING(PyTuple_GET_ITEM(where.get(), 0)), hook.get());
}

/* One event is counted once, however often it is asked about: the
 * sub-language stop test asks first, and the line handler or the stepping
 * account may ask again when it answered no. The answer kept for that is
 * taken by the second question, so a later event cannot meet it. */
static int16_t sub_language_break_here(bp_ops_data *store, int event, thread_data *td, PyFrameObject *frame)
{
    if (store->sub_event_valid && store->sub_event_count == gSelf.event_count &&
        store->sub_event_frame == (const void *)frame && store->sub_event_kind == event &&
        store->sub_event_lasti == frame->f_lasti) {
        store->sub_event_valid = 0;
        return store->sub_event_result;
    }
    int16_t result = sub_language_test(store, event, td, frame);
    store->sub_event_count = gSelf.event_count;
    store->sub_event_frame = frame;
    store->sub_event_kind = event;
    store->sub_event_lasti = frame->f_lasti;
    store->sub_event_result = result;
    store->sub_event_valid = 1;
    return result;
}

/* Hot path. `count` is 1 from every caller: the counts are always kept. */
int16_t tracer_break_here(bp_ops_data *store, int event, thread_data *td, PyObject *frame, int count)
{
    (void)count;
    if (!tv_is_py_frame(frame))
        return 0;
    PyFrameObject *f = (PyFrameObject *)frame;
    if (td != NULL && td->sub_language_hook != NULL && tracer_sub_language_get_frame_category(td, frame) == 1)
        return sub_language_break_here(store, event, td, f);
    if (store->counted_frame == (const void *)f && event == kEventLine) {
        store->counted_frame = NULL;
        return 0; /* the quick test's answer: counted, and no stop */
    }
    int32_t line = f->f_lineno;
    if (!bp_line_may_have_breaks(store, line))
        return 0;
    if (bp_line_chain(store, line) == NULL)
        return 0;
    return walk_line(store, f, line, NULL, NULL);
}

/* What the quick test found for one breakpoint that counts a hit and does
 * not stop. */
enum quick_pass { kPassFalse, kPassIgnored, kPassNotDue };
enum { kQuickMaxBreaks = 8 };

/* The frame's module file against the breakpoint's; pointers first, since
 * loaded_modules hands out one copy per name for as long as breakpoints
 * live. */
static inline bool same_module(Breakpoint *bp, const char *modfile)
{
    if (bp->module_seen == modfile)
        return true;
    if (bp->module_filename == NULL || strcmp(modfile, bp->module_filename) != 0)
        return false;
    bp->module_seen = modfile;
    return true;
}

quick_answer bp_line_quick_test(bp_ops_data *store, PyFrameObject *frame, Breakpoint *head)
{
    if (store->counted_frame == (const void *)frame)
        return kQuickNone; /* counted already: dispatched again, as it steps aside */
    if (dprintf_enabled(kDPrintfBreakpoints))
        return kQuickFull;
    const char *modfile = bp_frame_module_file(store, frame);
    if (modfile == NULL)
        return kQuickNone;
    bool native = gSelf.options.native_breakpoints != 0;
    /* Decided first, changed after: a breakpoint that needs the full test
     * leaves every count as it was. */
    Breakpoint *counted[kQuickMaxBreaks];
    uint8_t passes[kQuickMaxBreaks];
    int n = 0;
    for (Breakpoint *bp = head; bp != NULL; bp = bp->next) {
        if (bp->freed || bp->deleted || !bp->enabled || !same_module(bp, modfile))
            continue;
        if (n == kQuickMaxBreaks)
            return kQuickFull;
        counted[n] = bp;
        if (bp->cond != NULL) {
            if (!native || bp->compiled == NULL)
                return kQuickFull;
            int truth = bp_condition_test(bp->compiled, frame);
            if (truth == kCondUndecided)
                return kQuickFull;
            if (truth == kCondFalse) {
                passes[n++] = kPassFalse;
                continue;
            }
        }
        if (bp->ignore_count > 0) {
            passes[n++] = kPassIgnored;
            continue;
        }
        if (bp->hit_op != kHitNone && !hit_due(bp, bp->hit_passes + 1)) {
            passes[n++] = kPassNotDue;
            continue;
        }
        return kQuickFull; /* it stops, or its hook decides */
    }
    if (n == 0)
        return kQuickNone;
    for (int i = 0; i < n; i++) {
        Breakpoint *bp = counted[i];
        bp->hit_count++;
        if (passes[i] == kPassIgnored)
            bp->ignore_count--;
        else if (passes[i] == kPassNotDue)
            bp->hit_passes++;
        tracer_add_changed_bp(store, bp);
    }
    return kQuickCounted;
}

bool bp_code_may_stop(bp_ops_data *store, PyFrameObject *frame, int32_t first, int32_t last)
{
    if (store->userbps.numEntries == 0)
        return false;
    const char *modfile = bp_frame_module_file(store, frame);
    if (modfile == NULL)
        return false;
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&store->userbps, &search); e != NULL; e = CU_NextHashEntry(&search)) {
        for (Breakpoint *bp = (Breakpoint *)CU_GetHashValue(e); bp != NULL; bp = bp->next) {
            if (!bp->freed && !bp->deleted && bp->enabled && bp->module_filename != NULL && bp->lineno >= first &&
                bp->lineno <= last && strcmp(modfile, bp->module_filename) == 0)
                return true;
        }
    }
    return false;
}
