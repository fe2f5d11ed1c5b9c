/* The breakpoint hit test, run on every line event of every traced thread.
 *
 * A line number without an entry in userbps costs one hash look-up and
 * nothing else. Only for a line that carries a breakpoint in some file is the
 * frame's file computed and matched; conditions and sub-language hook methods
 * run Python code inside the walk, which is therefore bracketed by
 * bp_walk_begin/bp_walk_end so that another thread changing breakpoints
 * meanwhile cannot free a record under it. */
#include "breakpoints/bpops.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/tracercore.h"

#include <string.h>

/* 1 true, 0 false, -1 failed (did not compile, raised, or has no truth
 * value). Runs the condition's Python code. The program's pending exception
 * is kept; the condition's own is discarded. */
static int eval_condition(const Breakpoint *bp, PyFrameObject *frame, PyObject *hook)
{
    ExcGuard saved;
    PyFrame_FastToLocals(frame);
    /* The text is copied: the condition may replace or clear it. */
    PyRef text = PyRef::steal(PyString_FromString(bp->cond));
    if (!text)
        return -1;
    PyRef value;
    if (hook != NULL) {
        value = PyRef::steal(PyObject_CallMethod(hook, TV_CHARP("_Eval"), TV_CHARP("OO"), text.get(), frame));
    } else {
        PyObject *globals = frame->f_globals;
        PyObject *locals = frame->f_locals != NULL ? frame->f_locals : globals;
        value = PyRef::steal(
            PyRun_StringFlags(TV_CHARP(PyString_AS_STRING(text.get())), Py_eval_input, globals, locals, NULL));
    }
    if (!value || PyErr_Occurred())
        return -1;
    int truth = PyObject_IsTrue(value.get());
    return truth < 0 ? -1 : truth;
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
 * sub-language's file name, or null for an ordinary frame. */
static int16_t walk_line(bp_ops_data *store, PyFrameObject *frame, int32_t line, const char *codefile,
                         PyObject *hook)
{
    bp_walk_begin(store);
    DPRINTF(kDPrintfBreakpoints, "Found bp table entry for lineno %d\n", (int)line);
    /* The map only grows until reset, so the frame's module file, found
     * before any condition runs, serves the whole walk. */
    const char *modfile = codefile == NULL ? bp_frame_module_file(store, frame) : NULL;
    int16_t result = 0;
    CU_HashEntry *e = CU_FindHashEntry(&store->userbps, &line);
    for (Breakpoint *bp = e != NULL ? (Breakpoint *)CU_GetHashValue(e) : NULL; bp != NULL; bp = bp->next) {
        if (bp->freed || bp->deleted)
            continue;
        bool match = files_match(bp, codefile, modfile);
        DPRINTF(kDPrintfBreakpoints, "files_match = %d\n", match ? 1 : 0);
        if (!match || !bp->enabled || bp->freed)
            continue;
        bp->hit_count++;
        tracer_add_changed_bp(store, bp);
        if (bp->cond != NULL) {
            int truth = eval_condition(bp, frame, hook);
            /* Cleared while its condition ran (by the condition itself or by
             * another thread): the breakpoint is gone and does not stop. */
            if (bp->freed)
                continue;
            if (truth < 0) {
                result = 1;
                continue;
            }
            if (truth == 0)
                continue;
        }
        if (bp->ignore_count > 0) {
            bp->ignore_count--;
            tracer_add_changed_bp(store, bp);
            continue;
        }
        if (bp->temporary) {
            bp->deleted = 1;
            tracer_add_changed_bp(store, bp);
        }
        result = 1;
    }

    /* Fired temporary breakpoints leave their chain now that the walk is
     * over; they stay on the changed list until it is collected. */
    for (bool again = true; again;) {
        again = false;
        for (Breakpoint *bp = e != NULL ? (Breakpoint *)CU_GetHashValue(e) : NULL; bp != NULL; bp = bp->next) {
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
    CU_HashEntry *e = CU_FindHashEntry(&store->userbps, &key);
    if (e == NULL || CU_GetHashValue(e) == NULL)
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
    int32_t line = f->f_lineno;
    if (!bp_line_may_have_breaks(store, line))
        return 0;
    CU_HashEntry *e = CU_FindHashEntry(&store->userbps, &line);
    if (e == NULL || CU_GetHashValue(e) == NULL)
        return 0;
    return walk_line(store, f, line, NULL, NULL);
}

bool bp_line_may_stop(bp_ops_data *store, PyFrameObject *frame)
{
    if (dprintf_enabled(kDPrintfBreakpoints))
        return true;
    int32_t line = frame->f_lineno;
    CU_HashEntry *e = CU_FindHashEntry(&store->userbps, &line);
    Breakpoint *bp = e != NULL ? (Breakpoint *)CU_GetHashValue(e) : NULL;
    if (bp == NULL)
        return false;
    const char *modfile = bp_frame_module_file(store, frame);
    if (modfile == NULL)
        return false;
    for (; bp != NULL; bp = bp->next) {
        if (!bp->freed && !bp->deleted && bp->enabled && bp->module_filename != NULL &&
            strcmp(modfile, bp->module_filename) == 0)
            return true;
    }
    return false;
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
