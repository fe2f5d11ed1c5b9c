/* The module's entry point, its method table and the thin wrappers that
 * parse each method's arguments and hand them to the core operation of the
 * same name. Every method runs with the interpreter lock held and returns a
 * new reference, or null with an exception set. */
#include "common/compat.h"
#include "common/dprintf.h"
#include "common/ioops.h"
#include "common/pyref.h"
#include "core/fastrun.h"

#include <stdio.h>
#include <string.h>

// Compares two strings at compile time by recursion, one character per level. It goes deeper only
// while the characters match and are not the terminator, so it never reads past the end of the
// shorter string. For "ab" and "abc" the first two levels match, the third compares the terminator
// with 'c', and the result is false.
static constexpr bool tv_streq(const char *a, const char *b)
{
    return *a == *b && (*a == '\0' || tv_streq(a + 1, b + 1));
}
// A mismatch stops the build here. Otherwise it would surface only at import, when the interpreter
// looks for an init function under a name the library does not export.
static_assert(tv_streq(TV_MODULE_NAME_STR, TV_EXPECTED_MODULE_NAME),
              "module name chosen by the build does not match the interpreter headers");

// Borrowed: Py_InitModule4 returns a module that the interpreter's module table owns, so no
// reference is released here. It stays null until the module's init function has run, and
// _tracer_init hands it to the core.
PyObject *gModuleSelf = NULL;

/* Methods that read their items directly fail before anything else happens
 * when called with too few. */
static bool require_items(PyObject *args, Py_ssize_t n, const char *name)
{
    // PyTuple_GET_SIZE does no checking of its own, so the null and type tests must come first.
    // Surplus items are accepted and ignored; only a shortfall fails.
    if (args == NULL || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) < n) {
        // An empty call to get_curr_frame gives "get_curr_frame() takes at least 1 argument (0
        // given)"; for n = 3 the word becomes "arguments". The sizes are cast because %d expects
        // an int, while Py_ssize_t may be wider.
        PyErr_Format(PyExc_TypeError, "%s() takes at least %d argument%s (%d given)", name, (int)n,
                     n == 1 ? "" : "s",
                     (args != NULL && PyTuple_Check(args)) ? (int)PyTuple_GET_SIZE(args) : 0);
        return false;
    }
    return true;
}

// None is reference counted like other objects, and the caller releases the result it receives.
// Returning Py_None without the increment would drain its count a little with each call, until the
// interpreter tried to free it.
static PyObject *none_result(void)
{
    Py_INCREF(Py_None);
    return Py_None;
}

/* ---- Tracer state and lifecycle ---- */

static PyObject *_tracer_init(PyObject *, PyObject *args)
{
    // The f format code stores a C float and i stores an int, so these types must stay in step
    // with the format string below. A double here would be only half written.
    float idle_period;
    int exc_mode;
    // The O code yields references borrowed from the argument tuple. They last for this call, so
    // whatever is to outlive it needs a reference of its own.
    PyObject *install_thread_hooks_cb, *idle_cb, *line_cb, *return_cb, *exception_cb, *quit_cb;
    PyObject *import_cb, *default_import, *dprintf_file, *internal_modules_map;

    do_dprintf(kDPrintfCore, "STARTING VELKOR INIT\n");
    fflush(stdout);
    fflush(stderr);
    // Pointers are matched to format codes purely by position, so a new argument needs a change in
    // both places at the same index. On failure the parser has already set the exception, and the
    // variables may be partly filled, which is why nothing uses them before this succeeds.
    if (!PyArg_ParseTuple(args, "fiOOOOOOOOOO:tracer_init", &idle_period, &exc_mode,
                          &install_thread_hooks_cb, &idle_cb, &line_cb, &return_cb, &exception_cb,
                          &quit_cb, &import_cb, &default_import, &dprintf_file, &internal_modules_map))
        return NULL;

    // The callbacks that must be callable are gathered here so that one loop can check them with a
    // message for each. import_cb is left out because None is a valid value for it.
    struct {
        PyObject *obj;
        const char *message;
    } callables[] = {
        {install_thread_hooks_cb, "install_thread_hooks_cb must be callable"},
        {idle_cb, "idle_cb must be callable"},
        {line_cb, "line_cb must be callable"},
        {return_cb, "return_cb must be callable"},
        {exception_cb, "exception_cb must be callable"},
        {quit_cb, "quit_cb must be callable"},
    };
    // Stops at the first callback that fails, so the error names the earliest bad one in argument
    // order. These checks come before tracer_init, so a refused call has not reached the core's
    // setup.
    for (size_t i = 0; i < sizeof(callables) / sizeof(callables[0]); i++) {
        if (!PyCallable_Check(callables[i].obj)) {
            PyErr_SetString(PyExc_TypeError, callables[i].message);
            return NULL;
        }
    }
    // None has to be let through explicitly, because PyCallable_Check would reject it. It stands
    // for having no import callback.
    if (import_cb != Py_None && !PyCallable_Check(import_cb)) {
        PyErr_SetString(PyExc_TypeError, "import_cb must be None or callable");
        return NULL;
    }
    // Unlike import_cb, this one may not be None: the check refuses anything that cannot be
    // called.
    if (!PyCallable_Check(default_import)) {
        PyErr_SetString(PyExc_TypeError, "default_import must be callable");
        return NULL;
    }
    if (!PyDict_Check(internal_modules_map)) {
        PyErr_SetString(PyExc_TypeError, "internal_modules_map must be a dict");
        return NULL;
    }

    // The order here differs from the Python signature: the module comes first and idle_period
    // moves from first to last. A false result becomes a null return, so the core must have set an
    // exception before giving it.
    if (!tracer_init(gModuleSelf, exc_mode, install_thread_hooks_cb, idle_cb, line_cb, return_cb,
                       exception_cb, quit_cb, import_cb, default_import, dprintf_file, internal_modules_map,
                       idle_period))
        return NULL;
    do_dprintf(kDPrintfCore, "DONE WITH INIT VELKOR\n");
    return none_result();
}

// Declared without a name for the argument tuple, so arguments passed by mistake are ignored
// instead of raising TypeError. The other wrappers that leave the tuple unnamed behave alike.
static PyObject *_tracer_reset(PyObject *, PyObject *)
{
    do_dprintf(kDPrintfCore, "RESET REACHED\n");
    tracer_reset();
    return none_result();
}

static PyObject *_tracer_destroy(PyObject *, PyObject *)
{
    do_dprintf(kDPrintfCore, "DESTROY REACHED\n");
    tracer_destroy();
    return none_result();
}

static PyObject *_tracer_set_autoquit(PyObject *, PyObject *args)
{
    int value;
    if (!PyArg_ParseTuple(args, "i:set_autoquit", &value))
        return NULL;
    // Written straight into the shared state without going through a core function. The int is
    // stored as given, so 5 stays 5 and is not reduced to 1.
    gSelf.autoquit = value;
    return none_result();
}

static PyObject *_tracer_set_idle_period(PyObject *, PyObject *args)
{
    float value;
    if (!PyArg_ParseTuple(args, "f:tracer_set_idle_period", &value))
        return NULL;
    // Negative values and zero are stored unchanged, because they carry a meaning: they switch the
    // idle callback off.
    gSelf.idle_period = value;
    return none_result();
}

static PyObject *_tracer_exitfunc(PyObject *, PyObject *)
{
    tracer_exitfunc();
    return none_result();
}

/* ---- Thread policy ---- */

static PyObject *_tracer_set_debug_all_threads(PyObject *, PyObject *args)
{
    int value;
    if (!PyArg_ParseTuple(args, "i:set_debug_all_threads", &value))
        return NULL;
    // The policy is one int for the whole tracer, not one per thread, so a call from one thread
    // changes how the others are treated too.
    gSelf.debug_all_threads = value;
    return none_result();
}

static PyObject *_tracer_set_debug_thread_cb(PyObject *, PyObject *args)
{
    PyObject *cb;
    if (!PyArg_ParseTuple(args, "O:set_debug_thread_cb", &cb))
        return NULL;
    // Goes through the core instead of assigning a field, unlike the two int settings. The
    // reference is borrowed from the argument tuple, and the callback has to survive this call.
    tracer_set_debug_thread_cb(cb);
    return none_result();
}

static PyObject *_tracer_get_threads(PyObject *, PyObject *)
{
    // The core's result is returned as it is, so a null with its exception passes to the caller
    // without a test here. The other wrappers that return a core call directly rely on the same
    // convention.
    return tracer_get_threads();
}

static PyObject *_tracer_get_curr_frame(PyObject *, PyObject *args)
{
    // PyTuple_GET_ITEM reads the slot without a bounds check, so this test must stay ahead of it.
    // With an empty tuple the read would go past the items.
    if (!require_items(args, 1, "get_curr_frame"))
        return NULL;
    return tracer_get_curr_frame(PyTuple_GET_ITEM(args, 0));
}

static PyObject *_tracer_get_thread_name(PyObject *, PyObject *args)
{
    // The thread id is passed on as a Python object, without conversion, so judging whether it is
    // a usable id is left to the core.
    if (!require_items(args, 1, "get_thread_name"))
        return NULL;
    return tracer_get_thread_name(PyTuple_GET_ITEM(args, 0));
}

/* ---- Installation ---- */

static PyObject *_tracer_start_trace(PyObject *, PyObject *)
{
    tracer_start_trace();
    return none_result();
}

static PyObject *_tracer_stop_trace(PyObject *, PyObject *args)
{
    // The counters are logged before the arguments are parsed, so they appear even when the call
    // is then refused. Reading them ahead of tracer_stop_trace also shows their values as they
    // stood while tracing ran.
    do_dprintf(kDPrintfCore, "STOP TRACE AFTER %i INSTRUCTIONS\n", (int)gSelf.event_count);
    do_dprintf(kDPrintfCore, "%i IMPORT HOOK CALLS WERE MADE\n", (int)gSelf.import_hook_calls);
    do_dprintf(kDPrintfCore, "%i UNIQUE IMPORTS WERE MADE\n", (int)gSelf.bp_ops.unique_module_count);
    // A format with nothing before the colon accepts no arguments: a single extra one raises
    // TypeError, and the text after the colon names the function in that message. Here a refused
    // call leaves tracing on.
    if (!PyArg_ParseTuple(args, ":tracer_stop_trace"))
        return NULL;
    tracer_stop_trace();
    return none_result();
}

static PyObject *_tracer_is_internal_frame(PyObject *, PyObject *args)
{
    PyObject *frame;
    // The O! code compares the object with PyFrame_Type and raises TypeError for anything else, so
    // the core receives a real frame and can read its fields.
    if (!PyArg_ParseTuple(args, "O!:is_internal_frame", &PyFrame_Type, &frame))
        return NULL;
    return PyInt_FromLong(is_internal_frame(frame));
}

static PyObject *_tracer_bootstrap_new_thread(PyObject *self, PyObject *args)
{
    // The whole tuple goes on to the core, which reads its items directly, so the count has to be
    // settled here. Raising the number of items read there means raising the 3 here.
    if (!require_items(args, 3, "bootstrap_new_thread"))
        return NULL;
    return tracer_bootstrap_new_thread(self, args);
}

static PyObject *_tracer_thread_exiting(PyObject *, PyObject *)
{
    tracer_thread_exiting();
    return none_result();
}

static PyObject *_tracer_trace_dispatch(PyObject *self, PyObject *args)
{
    // Same contract as in _tracer_bootstrap_new_thread: three items must be present before the
    // untouched tuple is passed on.
    if (!require_items(args, 3, "trace_dispatch"))
        return NULL;
    return tracer_trace_dispatch(self, args);
}

/* ---- Stepping ---- */

static PyObject *_tracer_step_into(PyObject *, PyObject *) { return tracer_step_into(); }
// The stepping wrappers take no thread argument, since they act on the calling thread. Each
// returns the core's own result instead of none_result, so a failure there can raise in Python.
static PyObject *_tracer_step_over(PyObject *, PyObject *) { return tracer_step_over(); }
static PyObject *_tracer_step_out(PyObject *, PyObject *) { return tracer_step_out(); }
static PyObject *_tracer_continue_run(PyObject *, PyObject *) { return tracer_continue_run(); }
static PyObject *_tracer_stop(PyObject *, PyObject *) { return tracer_stop(); }

static PyObject *_tracer_is_botframe(PyObject *, PyObject *args)
{
    // Checks only that an item is present, not that it is a frame; contrast
    // _tracer_is_internal_frame, where the parser enforces the type.
    if (!require_items(args, 1, "is_botframe"))
        return NULL;
    return tracer_is_botframe(PyTuple_GET_ITEM(args, 0));
}

/* ---- The six methods of the module interface itself ---- */

static PyObject *_tracer_get_tracing(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":get_tracing"))
        return NULL;
    // The search record is needed by the table's iteration interface, but only the first step is
    // taken: one entry is enough to prove the table is not empty, so the cost does not grow with
    // the number of threads.
    CU_HashSearch search;
    return PyInt_FromLong(CU_FirstHashEntry(&gSelf.thread_table, &search) != NULL ? 1 : 0);
}

static PyObject *_tracer_get_current_tstate_id(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":get_current_tstate_id"))
        return NULL;
    // The interpreter lock is held, so the current thread state is the caller's own. The id made
    // here is the kind that tstate_ptr_for_id turns back into a pointer in the next wrapper.
    return id_for_tstate_ptr(PyThreadState_GET());
}

static PyObject *_tracer_get_thread_ident_for_tstate_id(PyObject *, PyObject *args)
{
    PyObject *id;
    if (!PyArg_ParseTuple(args, "O:get_thread_ident_for_tstate_id", &id))
        return NULL;
    // Starting from null gives a single path for bad input: an object that is not an integer skips
    // the conversion and ends in the same None result as an unknown id, with no TypeError.
    PyThreadState *ts = NULL;
    if (PyInt_Check(id) || PyLong_Check(id)) {
        ts = tstate_ptr_for_id(id);
        // A conversion error, such as a long too big for a pointer, is turned into "no such
        // thread". The exception must be cleared, because returning None with one pending would
        // make it surface later at some unrelated point.
        if (PyErr_Occurred()) {
            PyErr_Clear();
            ts = NULL;
        }
    }
    // The id encodes a pointer that may belong to a thread long gone, so it must be confirmed
    // before ts is dereferenced below. Null reaches this test as well and has to count as not
    // alive.
    if (!tstate_is_alive(ts))
        return none_result();
    return PyInt_FromLong(ts->thread_id);
}

static PyObject *_tracer_add_to_tstate_tracing(PyObject *, PyObject *args)
{
    int value;
    if (!PyArg_ParseTuple(args, "i:add_to_tstate_tracing", &value))
        return NULL;
    /* No bound is enforced; the sum wraps instead of overflowing. */
    PyThreadState *ts = PyThreadState_GET();
    // Negative values take the same path, which is how a caller undoes an earlier increase: with
    // tracing at 1 and value -1, the unsigned sum is 1 + 4294967295, which wraps to 0. Adding as
    // signed ints would be undefined behaviour on overflow.
    ts->tracing = (int)((unsigned int)ts->tracing + (unsigned int)value);
    return none_result();
}

static PyObject *_tracer_locals_to_fast(PyObject *, PyObject *args)
{
    PyObject *frame;
    if (!PyArg_ParseTuple(args, "O!:locals_to_fast", &PyFrame_Type, &frame))
        return NULL;
    // The 0 tells the interpreter not to clear: a fast local whose name is missing from f_locals
    // keeps its value instead of being unset. A frame that has no f_locals dict yet is left as it
    // is. _tracer_PyFrame_LocalsToFast lets the caller choose this flag.
    PyFrame_LocalsToFast((PyFrameObject *)frame, 0);
    return none_result();
}

static PyObject *_tracer_get_frame_file(PyObject *, PyObject *args)
{
    PyObject *frame;
    if (!PyArg_ParseTuple(args, "O!:get_frame_file", &PyFrame_Type, &frame))
        return NULL;
    // PyString_FromString copies the characters, so the returned str does not depend on how long
    // the path in the registry lives.
    return PyString_FromString(tracer_get_full_path(&gSelf.co_registry, frame));
}

/* ---- Breakpoints ---- */

static PyObject *_tracer_set_break(PyObject *, PyObject *args)
{
    // Points into the Python string held by the argument tuple, so it is valid only until this
    // call returns and must not be freed. The s code also refuses None and strings with an
    // embedded zero byte.
    const char *filename;
    int lineno, enabled, temporary, ignore_count;
    PyObject *cond;
    do_dprintf(kDPrintfCore, "SETTING BREAK\n");
    // The condition comes before the ignore count, both in the format and in the Python signature;
    // swapping the two would store an object pointer into an int.
    if (!PyArg_ParseTuple(args, "siiiOi:tracer_set_break", &filename, &lineno, &enabled, &temporary, &cond,
                          &ignore_count))
        return NULL;
    // Has to stay below the parse, since filename and lineno hold nothing usable until that
    // succeeds.
    do_dprintf(kDPrintfCore, "  line = %d, filename = %s\n", lineno, filename);
    uint32_t id = tracer_set_break(&gSelf.bp_ops, filename, lineno, enabled, temporary, cond, ignore_count);
    // Runs ahead of the failure test, so the fast-running side is told on both paths. It can
    // therefore be entered with an exception pending, which it must leave in place for the check
    // below.
    fast_breaks_changed();
    // The id is unsigned, so the failure value -1 is 4294967295 and needs the cast to compare
    // equal without a signedness mismatch. That number can never serve as a real breakpoint id.
    if (id == (uint32_t)-1) {
        // Keeps a more exact exception if the core has set one. MemoryError is only the fallback,
        // needed because returning null with no exception makes the interpreter raise SystemError.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_MemoryError, "Out of memory");
        return NULL;
    }
    // Where long has 64 bits, ids above 2147483647 stay positive after this cast, since the value
    // is widened from an unsigned type.
    return PyInt_FromLong((long)id);
}

static PyObject *_tracer_clear_breaks(PyObject *, PyObject *args)
{
    const char *filename;
    int lineno;
    if (!PyArg_ParseTuple(args, "si:tracer_clear_breaks", &filename, &lineno))
        return NULL;
    // Addresses breakpoints by file and line, so several on the same line go together;
    // _tracer_clear_break removes a single one by its id.
    tracer_clear_breaks(&gSelf.bp_ops, filename, lineno);
    return none_result();
}

static PyObject *_tracer_enable_breaks(PyObject *, PyObject *args)
{
    const char *filename;
    int lineno, enabled;
    if (!PyArg_ParseTuple(args, "sii:tracer_enable_breaks", &filename, &lineno, &enabled))
        return NULL;
    tracer_enable_breaks(&gSelf.bp_ops, filename, lineno, enabled);
    // Enabling or disabling changes which code can stop, and with fast running on, line events are
    // limited to such code. The notice therefore has to follow the change, so that it works from
    // the new flags.
    fast_breaks_changed();
    return none_result();
}

static PyObject *_tracer_ignore_breaks(PyObject *, PyObject *args)
{
    const char *filename;
    int lineno, count;
    if (!PyArg_ParseTuple(args, "sii:tracer_ignore_breaks", &filename, &lineno, &count))
        return NULL;
    // One count is given for the whole file and line. To set it for a single breakpoint among
    // several there, use _tracer_change_break with its id.
    tracer_ignore_breaks(&gSelf.bp_ops, filename, lineno, count);
    return none_result();
}

static PyObject *_tracer_set_breaks_cond(PyObject *, PyObject *args)
{
    const char *filename;
    int lineno;
    PyObject *cond;
    if (!PyArg_ParseTuple(args, "siO:tracer_set_breaks_cond", &filename, &lineno, &cond))
        return NULL;
    // Nonzero means failure with the exception already set by the core. Any object gets past the O
    // code, so rejecting an unsuitable condition is the core's task.
    if (tracer_set_breaks_cond(&gSelf.bp_ops, filename, lineno, cond) != 0)
        return NULL;
    return none_result();
}

static PyObject *_tracer_clear_all_breaks(PyObject *, PyObject *)
{
    tracer_clear_all_breaks(&gSelf.bp_ops);
    return none_result();
}

static PyObject *_tracer_get_breaks(PyObject *, PyObject *args)
{
    const char *filename;
    int lineno;
    if (!PyArg_ParseTuple(args, "si:tracer_get_breaks", &filename, &lineno))
        return NULL;
    // Unlike the setters, this returns the list built by the core, and a null from it carries the
    // exception through.
    return tracer_get_breaks(&gSelf.bp_ops, filename, lineno);
}

static PyObject *_tracer_get_file_breaks(PyObject *, PyObject *args)
{
    const char *filename;
    if (!PyArg_ParseTuple(args, "s:tracer_get_file_breaks", &filename))
        return NULL;
    return tracer_get_file_breaks(&gSelf.bp_ops, filename);
}

static PyObject *_tracer_get_changed_bps_lists(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":get_changed_bps_lists"))
        return NULL;
    // The lists hold changes, not the full set of breakpoints, so this is a different question
    // from the one _tracer_get_breaks answers.
    return tracer_get_changed_bps_lists(&gSelf.bp_ops);
}

/* ---- Options and our other extensions ---- */

static PyObject *_tracer_stop_thread(PyObject *, PyObject *args)
{
    if (!require_items(args, 1, "stop_thread"))
        return NULL;
    // The id stays a Python object, and an unknown thread comes back as null with IndexError set
    // by the core, which is why there is no none_result here.
    return tracer_stop_thread(PyTuple_GET_ITEM(args, 0));
}

static PyObject *_tracer_start_trace_everywhere(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":start_trace_everywhere"))
        return NULL;
    // Arguments are refused before this point, so a mistaken call does not touch the hooks of
    // running threads.
    tracer_start_trace_everywhere();
    return none_result();
}

static PyObject *_tracer_stop_trace_everywhere(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":stop_trace_everywhere"))
        return NULL;
    tracer_stop_trace_everywhere();
    return none_result();
}

static PyObject *_tracer_thread_frames(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":thread_frames"))
        return NULL;
    return tracer_thread_frames();
}

static PyObject *_tracer_change_break(PyObject *, PyObject *args)
{
    unsigned int id;
    PyObject *changes;
    if (!PyArg_ParseTuple(args, "IO!:change_break", &id, &PyDict_Type, &changes))
        return NULL;
    // The status is kept in a variable so that the notice below can run between the change and the
    // return, whether or not the change succeeded. As in _tracer_set_break, that notice must not
    // disturb a pending exception.
    int status = tracer_change_break(&gSelf.bp_ops, id, changes);
    fast_breaks_changed();
    return status == 0 ? none_result() : NULL;
}

static PyObject *_tracer_clear_break(PyObject *, PyObject *args)
{
    unsigned int id;
    if (!PyArg_ParseTuple(args, "I:clear_break", &id))
        return NULL;
    // Zero is success, so the comparison reads the reverse of a truth test; with anything else the
    // exception comes from the core.
    return tracer_clear_break(&gSelf.bp_ops, id) == 0 ? none_result() : NULL;
}

static PyObject *_tracer_set_options(PyObject *, PyObject *args)
{
    PyObject *options;
    if (!PyArg_ParseTuple(args, "O!:set_options", &PyDict_Type, &options))
        return NULL;
    // Returns the dict of options in force instead of None, so a caller can read back what was
    // accepted.
    return tracer_set_options(options);
}

/* ---- Exceptions ---- */

static PyObject *_tracer_set_exception_mode(PyObject *, PyObject *args)
{
    int mode;
    if (!PyArg_ParseTuple(args, "i:tracer_set_exception_mode", &mode))
        return NULL;
    // Stored before fast_running_update, which takes no arguments and can learn of the new mode
    // only through the shared state. In the opposite order it would work from the old mode.
    gSelf.exc_mode = mode;
    fast_running_update();
    return none_result();
}

static PyObject *_tracer_get_exception_mode(PyObject *, PyObject *)
{
    return PyInt_FromLong(gSelf.exc_mode);
}

static PyObject *_tracer_ignore_exception_loc(PyObject *, PyObject *args)
{
    const char *filename;
    PyObject *location;
    int ignore;
    if (!PyArg_ParseTuple(args, "sOi:tracer_ignore_exception_loc", &filename, &location, &ignore))
        return NULL;
    // Done before the branch, so a malformed location is refused when removing a filter as well as
    // when adding one. The check sets the exception itself.
    if (exc_location_check(location) != 0)
        return NULL;
    // Nonzero adds a filter and 0 removes it. A null from adding is reported as MemoryError,
    // replacing whatever exception was pending.
    if (ignore) {
        if (tracer_add_exc_filter(&gSelf.exc_filters, gSelf.file_ops, filename, location) == NULL) {
            PyErr_SetString(PyExc_MemoryError, "Out of memory");
            return NULL;
        }
    } else {
        // Gives no result that is looked at, so asking to resume a location that was not ignored
        // succeeds quietly unless an exception was raised.
        tracer_del_exc_filter(&gSelf.exc_filters, filename, location);
    }
    // Catches errors that the return values above do not show: adding may hand back a filter, and
    // removing reports nothing, while an exception is pending. Returning None in that state would
    // let it surface somewhere else.
    if (PyErr_Occurred())
        return NULL;
    return none_result();
}

static PyObject *_tracer_exception_loc_ignored(PyObject *, PyObject *args)
{
    const char *filename;
    PyObject *location;
    if (!PyArg_ParseTuple(args, "sO:tracer_exception_loc_ignored", &filename, &location))
        return NULL;
    if (exc_location_check(location) != 0)
        return NULL;
    // Null can mean either that no filter matches or that the lookup failed, so the pending
    // exception is tested before the pointer is turned into 0 or 1.
    ExcFilter *found = tracer_exc_filtered(&gSelf.exc_filters, gSelf.file_ops, filename, location);
    if (PyErr_Occurred())
        return NULL;
    return PyInt_FromLong(found != NULL ? 1 : 0);
}

static PyObject *_tracer_clear_exception_ignores(PyObject *, PyObject *)
{
    tracer_clear_exception_filters(&gSelf.exc_filters);
    return none_result();
}

static PyObject *_tracer_exiting_on_exception(PyObject *, PyObject *)
{
    return tracer_exiting_on_exception();
}

// Shared by the two getters below. A tuple that was never set is held as null and shows up in
// Python as an empty tuple, so callers need no special case. Otherwise the held tuple itself is
// returned with one more reference, not a copy; tuples are immutable, so the caller cannot replace
// its items.
static PyObject *get_stop_excepts(PyObject *held)
{
    if (held == NULL)
        return PyTuple_New(0);
    Py_INCREF(held);
    return held;
}

static PyObject *_tracer_set_always_stop_excepts(PyObject *, PyObject *args)
{
    PyObject *tuple;
    if (!PyArg_ParseTuple(args, "O!:set_always_stop_excepts", &PyTuple_Type, &tuple))
        return NULL;
    // Takes the address of the field, so one core function can serve both this list and the
    // never-stop list. The O! code has made sure that the new value is a tuple.
    tracer_set_stop_excepts(&gSelf.always_stop_excepts, tuple);
    return none_result();
}

static PyObject *_tracer_get_always_stop_excepts(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":get_always_stop_excepts"))
        return NULL;
    return get_stop_excepts(gSelf.always_stop_excepts);
}

static PyObject *_tracer_set_never_stop_excepts(PyObject *, PyObject *args)
{
    PyObject *tuple;
    if (!PyArg_ParseTuple(args, "O!:set_never_stop_excepts", &PyTuple_Type, &tuple))
        return NULL;
    // The same core function as for the always-stop list, told apart only by the field's address.
    // The two lists are set independently, so a class may be present in both.
    tracer_set_stop_excepts(&gSelf.never_stop_excepts, tuple);
    return none_result();
}

static PyObject *_tracer_get_never_stop_excepts(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ":get_never_stop_excepts"))
        return NULL;
    return get_stop_excepts(gSelf.never_stop_excepts);
}

static PyObject *_tracer_set_ignored_exception_handlers(PyObject *, PyObject *args)
{
    PyObject *handlers;
    if (!PyArg_ParseTuple(args, "O:set_ignored_exception_handlers", &handlers))
        return NULL;
    // The object is borrowed from the argument tuple while the field outlives the call, so the
    // field needs a reference of its own. A plain assignment would leave it dangling once the
    // caller drops the object, and would leak the previous one.
    tv_replace_ref(&gSelf.ignored_exc_handlers, handlers);
    return none_result();
}

static PyObject *_tracer_set_exc_catch_info_list(PyObject *, PyObject *args)
{
    PyObject *list;
    if (!PyArg_ParseTuple(args, "O!:set_exc_catch_info_list", &PyList_Type, &list))
        return NULL;
    // The parser has confirmed only that this is a list; a nonzero result means that the core
    // turned it down, with the exception set.
    if (set_catch_info_list(&gSelf.exc_data, list) != 0)
        return NULL;
    return none_result();
}

/* ---- Module tracking ---- */

static PyObject *_tracer_get_new_imports(PyObject *, PyObject *)
{
    return tracer_get_new_imports();
}

static PyObject *_tracer_set_import_cb(PyObject *, PyObject *args)
{
    if (!require_items(args, 1, "set_import_cb"))
        return NULL;
    // Replaces the callback first given to init, so the import callback can change without
    // starting the tracer again.
    tracer_set_import_cb(PyTuple_GET_ITEM(args, 0));
    return none_result();
}

static PyObject *_tracer_register_module(PyObject *, PyObject *args)
{
    PyObject *module;
    if (!PyArg_ParseTuple(args, "O:register_module", &module))
        return NULL;
    // The result is the module's full path or None, so it is passed on instead of being replaced
    // by none_result.
    return tracer_register_module(module);
}

// The one wrapper here that takes keywords, so an import call can pass its arguments by name. When
// a call has no keywords the interpreter passes null for kwargs, not an empty dict, and the hook
// it forwards to must cope with that.
static PyObject *_tracer_quillon_import_hook(PyObject *self, PyObject *args, PyObject *kwargs)
{
    return _tracer_import_hook(self, args, kwargs);
}

/* ---- Sub-language hooks ---- */

static PyObject *_tracer_register_sub_language_hook(PyObject *, PyObject *args)
{
    PyObject *hook;
    if (!PyArg_ParseTuple(args, "O:register_sub_language_hook", &hook))
        return NULL;
    // Returns what the core gives, so a hook that is rejected can raise in Python.
    return tracer_register_sub_language_hook(hook);
}

static PyObject *_tracer_sub_language_get_active_hook(PyObject *, PyObject *args)
{
    if (!require_items(args, 1, "sub_language_get_active_hook"))
        return NULL;
    return tracer_sub_language_get_active_hook(PyTuple_GET_ITEM(args, 0));
}

static PyObject *_tracer_sub_language_get_frame_category(PyObject *, PyObject *args)
{
    // Both the thread id and the frame are read directly, hence 2. A call with the id alone fails
    // with "takes at least 2 arguments (1 given)".
    if (!require_items(args, 2, "sub_language_get_frame_category"))
        return NULL;
    return tracer_sub_language_frame_category(PyTuple_GET_ITEM(args, 0), PyTuple_GET_ITEM(args, 1));
}

/* ---- Host I/O wrappers ---- */

static PyObject *_tracer_PyFile_SetEncoding(PyObject *, PyObject *args)
{
    PyObject *file;
    const char *encoding;
    // With no colon and name in the format, the parser's error messages speak of "function"
    // instead of naming the method. The two wrappers that follow do the same.
    if (!PyArg_ParseTuple(args, "Os", &file, &encoding))
        return NULL;
    return tracer_file_set_encoding(file, encoding);
}

static PyObject *_tracer_PyFile_WriteObject(PyObject *, PyObject *args)
{
    PyObject *object, *file;
    int flags;
    if (!PyArg_ParseTuple(args, "OOi", &object, &file, &flags))
        return NULL;
    // The flags go through unchanged. In the interpreter's API, Py_PRINT_RAW, which is 1, writes
    // the object's str() form, and 0 writes its repr().
    return tracer_file_write_object(object, file, flags);
}

static PyObject *_tracer_WaitForInput(PyObject *, PyObject *args)
{
    PyObject *file, *list;
    do_dprintf(kDPrintfCore, "Entering WrapWaitForInput\n");
    if (!PyArg_ParseTuple(args, "OO!", &file, &PyList_Type, &list))
        return NULL;
    return tracer_wait_for_input(file, list);
}

static PyObject *_tracer_CopyIntoBuffer(PyObject *, PyObject *args)
{
    // Aims straight at the memory of the caller's object, so bytes written there change that
    // object in place, without a new one being created.
    char *buffer;
    // The # codes store lengths as int only while PY_SSIZE_T_CLEAN is undefined. Defining it ahead
    // of the Python header would make the parser write a Py_ssize_t into each of these, so their
    // type would have to change with it.
    int buffer_len, offset, data_len;
    const char *data;
    // The w# code demands a writable buffer, so a plain str as the target raises TypeError. With
    // s# the data comes with its length, which lets it contain zero bytes.
    if (!PyArg_ParseTuple(args, "w#is#", &buffer, &buffer_len, &offset, &data, &data_len))
        return NULL;
    return tracer_copy_into_buffer(buffer, buffer_len, offset, data, data_len);
}

static PyObject *_tracer_PyFrame_LocalsToFast(PyObject *, PyObject *args)
{
    PyObject *frame;
    int clear;
    if (!PyArg_ParseTuple(args, "O!i:PyFrame_LocalsToFast", &PyFrame_Type, &frame, &clear))
        return NULL;
    // The clear flag is the caller's choice here: nonzero also unsets fast locals whose names are
    // missing from f_locals, which is how a deletion made in the dict reaches the frame.
    return tracer_frame_locals_to_fast(frame, clear);
}

/* ---- The table ---- */

#define TV_METHOD(name, fn, doc) {TV_CHARP(name), (PyCFunction)(fn), METH_VARARGS, TV_CHARP(doc)}
// A null doc gives the method a __doc__ of None. Like the macro above, it uses METH_VARARGS, so a
// wrapper gets an argument tuple even when it takes no arguments.
#define TV_METHOD_NODOC(name, fn) {TV_CHARP(name), (PyCFunction)(fn), METH_VARARGS, NULL}

/* Not static: the C++ tests read the table in order. */
extern PyMethodDef TracerMethods[];
// Maps the names seen from Python to the wrappers. The function objects made at import keep
// pointers to these entries, so the table must live as long as the process. The interpreter reads
// it up to the entry with a null name, which therefore has to stay last; a method placed after it
// would not exist in Python.
PyMethodDef TracerMethods[] = {
    TV_METHOD("init", _tracer_init,
              "init(idle_period, exc_mode, install_thread_hooks_cb, idle_cb, line_cb, return_cb, "
              "exception_cb, quit_cb, import_cb, default_import, dprintf_file, internal_modules_map)\n"
              "Initialise the tracer core with the debug server's callbacks and settings."),
    TV_METHOD("reset", _tracer_reset,
              "Stop tracing and return the tracer to its initialised state: threads, breakpoints, "
              "exception filters and records, and the thread policy are cleared."),
    TV_METHOD("destroy", _tracer_destroy,
              "Reset the tracer and give the interpreter back the sys.exitfunc it had before init."),
    TV_METHOD("set_autoquit", _tracer_set_autoquit,
              "set_autoquit(flag): when set, quit_cb is called as a thread's bottom frame is left, "
              "dropping the debug connection; turn it off in embedded scripting where the bottom "
              "frame only ends one script invocation."),
    TV_METHOD("set_idle_period", _tracer_set_idle_period,
              "set_idle_period(seconds): a positive period enables the idle callback (at most once "
              "a second); 0 or less disables it."),
    TV_METHOD("set_debug_all_threads", _tracer_set_debug_all_threads,
              "set_debug_all_threads(flag): 1, other threads wait while one is stopped; 0, they run "
              "on untouched."),
    TV_METHOD("set_debug_thread_cb", _tracer_set_debug_thread_cb,
              "set_debug_thread_cb(cb): cb(ident) answers 0 to ignore a thread, nonzero to debug it; "
              "answers are cached per thread."),
    TV_METHOD("start_trace", _tracer_start_trace,
              "Start tracing in every thread of the interpreter."),
    TV_METHOD("stop_trace", _tracer_stop_trace,
              "Stop tracing; other threads drop the tracer at their next event."),
    TV_METHOD("step_into", _tracer_step_into,
              "Stop the calling thread at its next line, return or exception event."),
    TV_METHOD("step_over", _tracer_step_over,
              "Stop the calling thread at the next event of its current frame or a caller."),
    TV_METHOD("step_out", _tracer_step_out,
              "Stop the calling thread at the return of its current frame."),
    TV_METHOD("continue_run", _tracer_continue_run,
              "Run the calling thread freely: only breakpoints and exceptions stop it."),
    TV_METHOD("stop", _tracer_stop, "Stop the calling thread at the next event reached."),
    TV_METHOD("get_threads", _tracer_get_threads, "The thread ids of all threads the tracer knows."),
    TV_METHOD("get_curr_frame", _tracer_get_curr_frame,
              "get_curr_frame(tid): the frame where that thread is stopped or waits, or None."),
    TV_METHOD("get_thread_name", _tracer_get_thread_name,
              "get_thread_name(tid): the name of that thread's main function, or None."),
    TV_METHOD("is_botframe", _tracer_is_botframe,
              "is_botframe(frame): 1 when frame is the calling thread's bottom frame, else 0."),
    TV_METHOD("get_tracing", _tracer_get_tracing, "1 while any thread has a tracer record, else 0."),
    TV_METHOD("set_break", _tracer_set_break,
              "set_break(filename, lineno, enabled, temporary, cond, ignore_count) -> breakpoint id"),
    TV_METHOD("clear_breaks", _tracer_clear_breaks,
              "clear_breaks(filename, lineno): remove the breakpoints of that file and line."),
    TV_METHOD("enable_breaks", _tracer_enable_breaks,
              "enable_breaks(filename, lineno, enabled): enable or disable those breakpoints."),
    TV_METHOD("ignore_breaks", _tracer_ignore_breaks,
              "ignore_breaks(filename, lineno, count): set their ignore counts."),
    TV_METHOD("set_breaks_cond", _tracer_set_breaks_cond,
              "set_breaks_cond(filename, lineno, cond): set or (with None) remove their condition."),
    TV_METHOD("clear_all_breaks", _tracer_clear_all_breaks, "Remove every breakpoint."),
    TV_METHOD("get_breaks", _tracer_get_breaks,
              "get_breaks(filename, lineno) -> [(id, enabled, temporary, cond, ignore_count, hit_count)]"),
    TV_METHOD("get_file_breaks", _tracer_get_file_breaks,
              "get_file_breaks(filename) -> [(lineno, id, enabled, temporary, cond, ignore_count, "
              "hit_count)]"),
    TV_METHOD("set_exception_mode", _tracer_set_exception_mode,
              "set_exception_mode(mode): 0 never stop, 1 always, 2 when unhandled, 4 or 5 where a "
              "printing function catches."),
    TV_METHOD("get_exception_mode", _tracer_get_exception_mode, "The exception mode."),
    TV_METHOD("ignore_exception_loc", _tracer_ignore_exception_loc,
              "ignore_exception_loc(filename, location, ignore): stop or resume reporting exceptions "
              "raised there."),
    TV_METHOD("exception_loc_ignored", _tracer_exception_loc_ignored,
              "exception_loc_ignored(filename, location) -> 1 when exceptions raised there are not "
              "reported."),
    TV_METHOD("clear_exception_ignores", _tracer_clear_exception_ignores,
              "Forget every ignored exception location."),
    TV_METHOD("exiting_on_exception", _tracer_exiting_on_exception,
              "1 when autoquit is on and an exception is leaving the calling thread's bottom frame."),
    TV_METHOD("set_always_stop_excepts", _tracer_set_always_stop_excepts,
              "set_always_stop_excepts(classes): stop on these unless the raising frame handles them."),
    TV_METHOD("get_always_stop_excepts", _tracer_get_always_stop_excepts,
              "The tuple of classes always stopped on."),
    TV_METHOD("set_never_stop_excepts", _tracer_set_never_stop_excepts,
              "set_never_stop_excepts(classes): never stop on these, except in mode 1."),
    TV_METHOD("get_never_stop_excepts", _tracer_get_never_stop_excepts,
              "The tuple of classes never stopped on."),
    TV_METHOD("set_ignored_exception_handlers", _tracer_set_ignored_exception_handlers,
              "set_ignored_exception_handlers(d): handlers of frames or code objects that are keys "
              "of d are disregarded when predicting whether an exception is caught."),
    TV_METHOD("set_exc_catch_info_list", _tracer_set_exc_catch_info_list,
              "set_exc_catch_info_list(list): functions that print the exceptions reaching them."),
    TV_METHOD("get_new_imports", _tracer_get_new_imports,
              "The full paths of modules loaded or reloaded since the last call."),
    TV_METHOD("set_import_cb", _tracer_set_import_cb,
              "set_import_cb(cb): cb(module) is called after each import; None for none."),
    TV_METHOD("register_module", _tracer_register_module,
              "register_module(module) -> its full path, or None: register it and attach its "
              "waiting breakpoints."),
    TV_METHOD("register_sub_language_hook", _tracer_register_sub_language_hook,
              "register_sub_language_hook(hook): add a hook for a language implemented in Python."),
    TV_METHOD("sub_language_get_active_hook", _tracer_sub_language_get_active_hook,
              "sub_language_get_active_hook(tid): the hook active in that thread, or None."),
    TV_METHOD("sub_language_get_frame_category", _tracer_sub_language_get_frame_category,
              "sub_language_get_frame_category(tid, frame): 1 key frame, 0 hidden frame, -1 other."),
    TV_METHOD("locals_to_fast", _tracer_locals_to_fast,
              "locals_to_fast(frame): copy frame.f_locals back into its fast locals."),
    TV_METHOD("get_frame_file", _tracer_get_frame_file, "get_frame_file(frame): the frame's full file name."),
    TV_METHOD("get_current_tstate_id", _tracer_get_current_tstate_id, "The calling thread's thread id."),
    TV_METHOD("get_thread_ident_for_tstate_id", _tracer_get_thread_ident_for_tstate_id,
              "get_thread_ident_for_tstate_id(tid): that thread's thread.get_ident(), or None."),
    TV_METHOD("is_internal_frame", _tracer_is_internal_frame,
              "is_internal_frame(frame): 1 when the frame runs one of the debugger's own modules."),
    TV_METHOD("add_to_tstate_tracing", _tracer_add_to_tstate_tracing,
              "add_to_tstate_tracing(n): add n to the calling thread's tracing counter; code runs "
              "untraced while it is above 0."),
    TV_METHOD("get_changed_bps_lists", _tracer_get_changed_bps_lists,
              "-> (ids of fired temporary breakpoints, tuples of breakpoints whose counts changed)"),
    TV_METHOD("PyFile_SetEncoding", _tracer_PyFile_SetEncoding,
              "PyFile_SetEncoding(file, encoding): set the encoding used to print Unicode to file."),
    TV_METHOD("PyFile_WriteObject", _tracer_PyFile_WriteObject,
              "PyFile_WriteObject(obj, file, flags): write obj to file as print does."),
    TV_METHOD("WaitForInput", _tracer_WaitForInput,
              "Wait until input is available on either the given file object or the socket file "
              "descriptor.  Returns -1 if it was unable to wait for any reason (e.g. if arg 1 is not "
              "a PyFileObject or an internal error occurs), 0 if input on the debug connection is "
              "available, or the number of bytes that can safely be read  for the file object."),
    TV_METHOD("CopyIntoBuffer", _tracer_CopyIntoBuffer,
              "CopyIntoBuffer(buffer, offset, data) -> bytes copied into the writable buffer."),
    TV_METHOD("PyFrame_LocalsToFast", _tracer_PyFrame_LocalsToFast,
              "PyFrame_LocalsToFast(frame, clear): copy f_locals back into the fast locals."),
    TV_METHOD_NODOC("trace_dispatch", _tracer_trace_dispatch),
    TV_METHOD_NODOC("bootstrap_new_thread", _tracer_bootstrap_new_thread),
    TV_METHOD_NODOC("thread_exiting", _tracer_thread_exiting),
    /* The interpreter calls METH_KEYWORDS functions with three arguments. */
    {TV_CHARP("quillon_import_hook"), (PyCFunction)(void (*)(void))_tracer_quillon_import_hook,
     METH_VARARGS | METH_KEYWORDS, NULL},
    TV_METHOD_NODOC("exitfunc", _tracer_exitfunc),
    /* Our extensions, after the 62. */
    TV_METHOD("stop_thread", _tracer_stop_thread,
              "stop_thread(tid): stop that thread at its next event, as stop() does in the calling "
              "thread; the server's pause. IndexError for a thread the tracer does not know."),
    TV_METHOD("set_options", _tracer_set_options,
              "set_options(dict) -> dict of the options in force. Sets our extensions by name, each "
              "an int: fast_running (line events only in code that can stop there), "
              "precise_handlers (handler prediction that also reads with and finally blocks, callers in C "
              "and the paths through handlers, without running the program's code), native_breakpoints (conditions compiled once and decided in the "
              "core where they can be; stop callbacks' lists gain a third, the breakpoints that stopped "
              "with their errors) and interrupt_fd (a non-blocking descriptor that every SIGINT "
              "writes a byte to). All default to 0; init and reset keep them."),
    TV_METHOD("start_trace_everywhere", _tracer_start_trace_everywhere,
              "Start tracing as start_trace does, and give every other thread the tracer's hooks "
              "now: for a program whose threads run already."),
    TV_METHOD("stop_trace_everywhere", _tracer_stop_trace_everywhere,
              "Stop tracing and take the tracer's hooks out of every thread now, also out of "
              "threads that wait in C code: for leaving the program."),
    TV_METHOD("thread_frames", _tracer_thread_frames,
              "thread_frames() -> [(thread ident, innermost frame or None)] of every thread, newest "
              "first: the main thread comes last."),
    TV_METHOD("change_break", _tracer_change_break,
              "change_break(id, changes): change one breakpoint; changes is a dict of enabled, cond, "
              "ignore_count, hit_condition (None or (operator, count), operator one of == >= > <= < %) "
              "and hook (None or hook(frame), asked when the breakpoint would stop: true stops)."),
    TV_METHOD("clear_break", _tracer_clear_break, "clear_break(id): remove one breakpoint."),
    {NULL, NULL, 0, NULL},
};

// Runs when the module is imported. The interpreter finds it by name, "init" followed by the
// module's name, so it needs C linkage to keep that name unmangled, and default visibility to stay
// exported even if other symbols are hidden. It returns nothing: failure is signalled by a pending
// exception, which the importer checks for afterwards.
extern "C" __attribute__((visibility("default"))) void TV_CAT(init, TVELKOR_MODULE_NAME)(void)
{
    do_dprintf(kDPrintfCore, "Initialize velkor module started\n");
    // The two nulls are the module's doc string and the object passed as self to each method, so
    // self is null inside the wrappers. That is why the module is kept in gModuleSelf. The version
    // lets the interpreter warn when it was built for a different C API.
    gModuleSelf = Py_InitModule4(TV_CHARP(TV_MODULE_NAME_STR), TracerMethods, NULL, NULL, PYTHON_API_VERSION);
    // This and the fork handler are set up once, during import, before the importing code can call
    // a method from the table.
    init_threadops();
    install_fork_handler();
    do_dprintf(kDPrintfCore, "Initialize velkor module complete\n");
}
