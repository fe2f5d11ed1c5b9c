/* Sub-language hooks: registration, lazy loading of pending hooks at call
 * events, entering and leaving a sub-language at its outermost marker frame,
 * and the questions the stop decision, the hit test and the exception
 * dispatch ask about a frame (stop here, hidden implementation frame, frame
 * category).
 *
 * Hook methods are Python code supplied by the server. A call that raises,
 * or whose result has the wrong shape, counts as a failed call: a hook that
 * is loading stays pending, a stop test answers no. Its error is written to
 * the debug output and dropped; the program's own pending exception, if
 * any, is left as it was, and the hook's code is never traced. Only code
 * objects are stored as keys, so the per-event dictionary look-ups compare
 * code objects and never run Python code. */
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* ---- Calling hook methods ---- */

/* Hook methods are Python code and may free thread records (a reset, a
 * thread's end): a record is found again by its thread state after them. */
static thread_data *record_after_python(thread_data *td, PyThreadState *ts, uint32_t generation)
{
    if (generation == gThreadTableGeneration)
        return td;
    if (gSelf.thread_table.findProc == NULL)
        return NULL;
    return find_thread_data(&gSelf.thread_table, ts);
}

static void drop_hook_error(PyObject *hook, const char *method)
{
    if (dprintf_enabled(kDPrintfCore)) {
        do_dprintf(kDPrintfCore, "FAILURE: sub-language hook method %s of %s failed\n", method,
                   Py_TYPE(hook)->tp_name);
        DLOGEXCEPTION();
    }
    PyErr_Clear();
}

/* Calls a hook method that takes no arguments and must return a list;
 * gives a tuple copy of its items, or null for a failed call (an error, a
 * result that is not a list). The caller holds an ExcGuard and a
 * TracingGuard. Runs Python code. */
static PyRef call_list_method(PyObject *hook, const char *method)
{
    PyRef result = PyRef::steal(PyObject_CallMethod(hook, TV_CHARP(method), NULL));
    if (!result) {
        drop_hook_error(hook, method);
        return PyRef();
    }
    if (!PyList_Check(result.get())) {
        DPRINTF(kDPrintfCore, "FAILURE: sub-language hook method %s did not return a list\n", method);
        return PyRef();
    }
    /* A copy, so that the hook changing its list meanwhile cannot move the
     * items under the walk. */
    PyRef items = PyRef::steal(PyList_AsTuple(result.get()));
    if (!items)
        PyErr_Clear();
    return items;
}

static bool all_code_objects(PyObject *items, const char *method)
{
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items); i++) {
        if (!PyCode_Check(PyTuple_GET_ITEM(items, i))) {
            DPRINTF(kDPrintfCore, "FAILURE: sub-language hook method %s returned a non-code item\n", method);
            return false;
        }
    }
    return true;
}

/* Code objects compare by value, not by file: a function of another file
 * with the same name, line and body is equal to a key. So each dictionary
 * value is a list of (code, hook) pairs, one per distinct code object equal
 * to the key, and a look-up answers only for the very object stored. */
static PyObject *code_table_lookup(PyObject *dict, PyObject *code)
{
    PyObject *pairs = PyDict_GetItem(dict, code); /* borrowed */
    if (pairs == NULL || !PyList_Check(pairs))
        return NULL;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs); i++) {
        PyObject *pair = PyList_GET_ITEM(pairs, i);
        if (PyTuple_GET_ITEM(pair, 0) == code)
            return PyTuple_GET_ITEM(pair, 1);
    }
    return NULL;
}

/* Makes `hook` the value of `code`; storing a code again replaces its hook. */
static bool code_table_store(PyObject *dict, PyObject *code, PyObject *hook)
{
    PyRef pair = PyRef::steal(PyTuple_Pack(2, code, hook));
    if (!pair)
        return false;
    PyObject *pairs = PyDict_GetItem(dict, code); /* borrowed */
    if (pairs == NULL) {
        PyRef fresh = PyRef::steal(PyList_New(0));
        return fresh && PyList_Append(fresh.get(), pair.get()) == 0 &&
               PyDict_SetItem(dict, code, fresh.get()) == 0;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs); i++) {
        if (PyTuple_GET_ITEM(PyList_GET_ITEM(pairs, i), 0) == code)
            return PyList_SetItem(pairs, i, pair.release()) == 0;
    }
    return PyList_Append(pairs, pair.get()) == 0;
}

/* Stores each code object of `items` with `hook` as its hook. */
static bool store_codes(PyObject *dict, PyObject *items, PyObject *hook)
{
    if (dict == NULL)
        return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items); i++) {
        if (!code_table_store(dict, PyTuple_GET_ITEM(items, i), hook)) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

/* An entry of a module-path list: (prefix string, category int). */
static bool valid_path_entry(PyObject *entry)
{
    if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2 || !PyString_Check(PyTuple_GET_ITEM(entry, 0)))
        return false;
    PyObject *category = PyTuple_GET_ITEM(entry, 1);
    if (!PyInt_Check(category) && !PyLong_Check(category))
        return false;
    long value = PyInt_AsLong(category);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return value >= INT_MIN && value <= INT_MAX;
}

/* ---- Registration and loading ---- */

PyObject *tracer_register_sub_language_hook(PyObject *hook)
{
    if (gSelf.pending_sub_language_hooks == NULL)
        gSelf.pending_sub_language_hooks = PyList_New(0);
    if (gSelf.sub_language_marker_codes == NULL)
        gSelf.sub_language_marker_codes = PyDict_New();
    if (gSelf.sub_language_module_paths == NULL)
        gSelf.sub_language_module_paths = PyDict_New();
    if (gSelf.sub_language_key_codes == NULL)
        gSelf.sub_language_key_codes = PyDict_New();
    if (gSelf.pending_sub_language_hooks == NULL || gSelf.sub_language_marker_codes == NULL ||
        gSelf.sub_language_module_paths == NULL || gSelf.sub_language_key_codes == NULL) {
        /* Hooks registered before are dropped with the containers; the
         * memory error is raised to the caller. */
        ExcGuard keep_memory_error;
        tv_clear_ref(&gSelf.pending_sub_language_hooks);
        tv_clear_ref(&gSelf.sub_language_marker_codes);
        tv_clear_ref(&gSelf.sub_language_module_paths);
        tv_clear_ref(&gSelf.sub_language_key_codes);
        gSelf.sub_language_enabled = 0;
        fast_gate_update();
        return NULL;
    }
    if (PyList_Append(gSelf.pending_sub_language_hooks, hook) != 0)
        return NULL;
    gSelf.sub_language_enabled = 1;
    fast_gate_update();
    Py_INCREF(Py_None);
    return Py_None;
}

/* One attempt to load a pending hook; false leaves it pending. The methods
 * are asked in their order, but the markers are stored last: a thread
 * enters the language only once the hook is complete, never with a hook
 * that has no module paths or key frames yet. Runs Python code. */
static bool load_hook(PyObject *hook)
{
    PyRef markers = call_list_method(hook, "_GetMarkerFrames");
    if (!markers || PyTuple_GET_SIZE(markers.get()) == 0 || !all_code_objects(markers.get(), "_GetMarkerFrames"))
        return false;

    PyRef listed = call_list_method(hook, "_GetModulePaths");
    if (!listed || PyTuple_GET_SIZE(listed.get()) == 0)
        return false;
    /* Entries that are not (string, int) pairs are passed over; the valid
     * ones are stored in their order, so that the implementation test walks
     * them without checking shapes again. */
    PyRef valid = PyRef::steal(PyList_New(0));
    if (!valid) {
        PyErr_Clear();
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(listed.get()); i++) {
        PyObject *entry = PyTuple_GET_ITEM(listed.get(), i);
        if (!valid_path_entry(entry)) {
            DPRINTF(kDPrintfCore, "_GetModulePaths entry %d is not a (string, int) pair: passed over\n", (int)i);
        } else if (PyList_Append(valid.get(), entry) != 0) {
            PyErr_Clear();
            return false;
        }
    }
    PyRef paths = PyRef::steal(PyList_AsTuple(valid.get()));
    if (!paths) {
        PyErr_Clear();
        return false;
    }
    PyObject *module_paths = gSelf.sub_language_module_paths; /* borrowed from gSelf */
    if (module_paths == NULL || PyDict_SetItem(module_paths, hook, paths.get()) != 0) {
        PyErr_Clear();
        return false;
    }
    if (!tracer_load_sub_language_frames(hook))
        return false;
    return store_codes(gSelf.sub_language_marker_codes, markers.get(), hook);
}

/* Runs hook methods: Python code. */
void tracer_load_pending_sub_language_hooks(void)
{
    if (gSelf.pending_sub_language_hooks == NULL)
        return;
    ExcGuard keep_program_error;
    TracingGuard untraced(PyThreadState_GET());
    PyRef retry = PyRef::steal(PyList_New(0));
    if (!retry)
        return;
    /* The list is taken out while its hooks run: a hook registered
     * meanwhile, or a call event of another thread, finds a list of its own
     * or none. */
    PyRef pending = PyRef::steal(gSelf.pending_sub_language_hooks);
    gSelf.pending_sub_language_hooks = NULL;

    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pending.get()); i++) {
        PyRef hook = PyRef::incref(PyList_GET_ITEM(pending.get(), i));
        if (!load_hook(hook.get()) && PyList_Append(retry.get(), hook.get()) != 0)
            PyErr_Clear();
    }

    PyObject *registered_meanwhile = gSelf.pending_sub_language_hooks; /* owned by gSelf */
    if (registered_meanwhile != NULL) {
        if (PyList_SetSlice(retry.get(), PyList_GET_SIZE(retry.get()), PyList_GET_SIZE(retry.get()),
                            registered_meanwhile) != 0) {
            /* Keep the newer hooks rather than the retried ones. */
            PyErr_Clear();
            return;
        }
        tv_clear_ref(&gSelf.pending_sub_language_hooks);
    }
    if (PyList_GET_SIZE(retry.get()) > 0)
        gSelf.pending_sub_language_hooks = retry.release();
}

/* Runs the hook's _GetSubLanguageFrames: Python code. */
int tracer_load_sub_language_frames(PyObject *hook)
{
    if (gSelf.sub_language_key_codes == NULL || hook == NULL)
        return 0;
    ExcGuard keep_program_error;
    TracingGuard untraced(PyThreadState_GET());
    PyRef hook_ref = PyRef::incref(hook);
    PyRef frames = call_list_method(hook, "_GetSubLanguageFrames");
    if (!frames || PyTuple_GET_SIZE(frames.get()) == 0 || !all_code_objects(frames.get(), "_GetSubLanguageFrames"))
        return 0;
    return store_codes(gSelf.sub_language_key_codes, frames.get(), hook) ? 1 : 0;
}

/* ---- Entering and leaving ---- */

/* Hot path: a test for pending hooks and one dictionary look-up of a code
 * object. Loading pending hooks runs their methods: Python code. */
void tracer_sub_language_dispatch_call(thread_data *td, PyObject *frame)
{
    if (gSelf.pending_sub_language_hooks != NULL) {
        PyThreadState *ts = td != NULL ? td->tstate : NULL;
        uint32_t generation = gThreadTableGeneration;
        tracer_load_pending_sub_language_hooks();
        if (td != NULL)
            td = record_after_python(td, ts, generation);
    }
    PyObject *markers = gSelf.sub_language_marker_codes; /* borrowed from gSelf */
    if (markers == NULL || td == NULL || td->sub_language_marker_frame != NULL || !tv_is_py_frame(frame))
        return;
    PyObject *hook = code_table_lookup(markers, (PyObject *)((PyFrameObject *)frame)->f_code); /* borrowed */
    if (hook == NULL)
        return;
    fast_pending_state(td, kFastInSubLanguage, true);
    tv_replace_ref(&td->sub_language_marker_frame, frame);
    tv_replace_ref(&td->sub_language_hook, hook);
}

/* Hot path: one pointer comparison. */
void tracer_sub_language_dispatch_return(thread_data *td, PyObject *frame)
{
    if (td == NULL || td->sub_language_marker_frame == NULL || td->sub_language_marker_frame != frame)
        return;
    fast_pending_state(td, kFastInSubLanguage, false);
    tv_clear_ref(&td->sub_language_marker_frame);
    tv_clear_ref(&td->sub_language_hook);
}

/* ---- Questions about a frame ---- */

int tracer_sub_language_get_action(thread_data *td, PyObject *)
{
    if (td == NULL || td->stop_frame == NULL)
        return kActionRun;
    if (td->step_out_frame != NULL && td->step_out_frame != Py_None)
        return kActionStepOut;
    if (td->stop_frame == Py_None)
        return kActionStepInto;
    return kActionStepOver;
}

/* The hook under which the frame's code is a key code (borrowed), or null. */
static PyObject *key_code_hook(PyObject *frame)
{
    PyObject *key_codes = gSelf.sub_language_key_codes; /* borrowed from gSelf */
    if (key_codes == NULL || !tv_is_py_frame(frame))
        return NULL;
    return code_table_lookup(key_codes, (PyObject *)((PyFrameObject *)frame)->f_code);
}

bool tracer_sub_language_is_key_frame(thread_data *td, PyObject *frame)
{
    return td != NULL && td->sub_language_hook != NULL && key_code_hook(frame) != NULL;
}

/* Runs the hook's _StopHere: Python code. */
int tracer_sub_language_stop_here(thread_data *td, PyObject *frame, int event)
{
    if (!gSelf.tracing_on || td == NULL || td->sub_language_hook == NULL)
        return 0;
    PyRef hook = PyRef::incref(key_code_hook(frame));
    if (!hook)
        return 0;
    int action = tracer_sub_language_get_action(td, frame);
    PyThreadState *ts = td->tstate;
    uint32_t generation = gThreadTableGeneration;
    int wanted;
    {
        ExcGuard keep_program_error;
        TracingGuard untraced(PyThreadState_GET());
        PyRef result = PyRef::steal(
            PyObject_CallMethod(hook.get(), TV_CHARP("_StopHere"), TV_CHARP("Oii"), frame, event, action));
        wanted = result ? PyObject_IsTrue(result.get()) : -1;
        if (wanted < 0) {
            drop_hook_error(hook.get(), "_StopHere");
            return 0;
        }
    }
    if (wanted)
        return 1;
    td = record_after_python(td, ts, generation);
    if (td == NULL)
        return 0;
    /* The hook would not stop for stepping; a breakpoint at this location
     * still may. */
    return tracer_break_here(&gSelf.bp_ops, event, td, frame, 1) ? 1 : 0;
}

/* A cached category, good while no registry sweep has dropped an entry
 * since it was made: only registered code is cached, and the registry keeps
 * registered code alive, so until such a sweep no other code can have come
 * to live at the same address. */
struct impl_category {
    int category;
    uint32_t removals; /* the registry's removals when cached */
};

/* Hot path after the first sight of a code object: one hash look-up. The
 * first time, the hook's __hash__ (Python code) may run. */
int tracer_sub_language_in_impl(thread_data *td, PyObject *frame)
{
    if (td == NULL || td->sub_language_hook == NULL || !tv_is_py_frame(frame))
        return 0;
    PyObject *code = (PyObject *)((PyFrameObject *)frame)->f_code;
    CU_HashEntry *cached = CU_FindHashEntry(&gSelf.sub_language_impl_cache, &code);
    impl_category *known = cached != NULL ? (impl_category *)CU_GetHashValue(cached) : NULL;
    if (known != NULL && known->removals == gSelf.co_registry.removals)
        return known->category;

    PyObject *module_paths = gSelf.sub_language_module_paths; /* borrowed from gSelf */
    if (module_paths == NULL)
        return 0;
    PyRef paths;
    {
        /* The hook is the key: its __hash__ may be Python code. */
        PyRef hook = PyRef::incref(td->sub_language_hook);
        ExcGuard keep_program_error;
        TracingGuard untraced(PyThreadState_GET());
        paths = PyRef::incref(PyDict_GetItem(module_paths, hook.get()));
    }
    if (!paths)
        return 0;
    const char *full_path = LookupCOPathname(&gSelf.co_registry, code);
    if (full_path == NULL)
        return 0;

    /* The first prefix that leads the path decides: an exempting entry
     * (category 0) goes before a broader one. */
    size_t full_len = strlen(full_path);
    int category = 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(paths.get()); i++) {
        PyObject *entry = PyTuple_GET_ITEM(paths.get(), i);
        PyObject *prefix = PyTuple_GET_ITEM(entry, 0);
        size_t len = (size_t)PyString_GET_SIZE(prefix);
        if (len <= full_len && memcmp(full_path, PyString_AS_STRING(prefix), len) == 0) {
            category = (int)PyInt_AsLong(PyTuple_GET_ITEM(entry, 1));
            break;
        }
    }

    int is_new;
    CU_HashEntry *entry = CU_CreateHashEntry(&gSelf.sub_language_impl_cache, &code, &is_new);
    if (entry == NULL)
        return category;
    impl_category *record = (impl_category *)CU_GetHashValue(entry);
    if (record == NULL) {
        record = (impl_category *)malloc(sizeof(impl_category));
        if (record == NULL) {
            CU_DeleteHashEntry(entry);
            return category;
        }
        CU_SetHashValue(entry, record);
    }
    record->category = category;
    record->removals = gSelf.co_registry.removals;
    return category;
}

/* As the implementation test: may run the hook's __hash__. */
int tracer_sub_language_get_frame_category(thread_data *td, PyObject *frame)
{
    if (td == NULL || td->sub_language_hook == NULL || !tv_is_py_frame(frame))
        return -1;
    if (key_code_hook(frame) != NULL)
        return 1;
    if (tracer_sub_language_in_impl(td, frame))
        return 0;
    return -1;
}

/* ---- Module methods ---- */

/* The record of a thread id, or null; -1 with TypeError for an id that is
 * not an int. Ids of threads that are gone find no record. */
static int thread_record_for_id(PyObject *tstate_id, thread_data **td)
{
    *td = NULL;
    PyThreadState *tstate = tstate_ptr_for_id(tstate_id);
    if (PyErr_Occurred())
        return -1;
    *td = find_thread_data(&gSelf.thread_table, tstate);
    return 0;
}

PyObject *tracer_sub_language_get_active_hook(PyObject *tstate_id)
{
    thread_data *td;
    if (thread_record_for_id(tstate_id, &td) != 0)
        return NULL;
    PyObject *hook = (gSelf.sub_language_enabled && td != NULL) ? td->sub_language_hook : NULL;
    if (hook == NULL)
        hook = Py_None;
    Py_INCREF(hook);
    return hook;
}

PyObject *tracer_sub_language_frame_category(PyObject *tstate_id, PyObject *frame)
{
    thread_data *td;
    if (thread_record_for_id(tstate_id, &td) != 0)
        return NULL;
    /* Anything but an interpreter frame is "other". */
    return PyInt_FromLong(tracer_sub_language_get_frame_category(td, frame));
}
