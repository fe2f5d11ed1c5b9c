/* Tracer state and lifecycle: gSelf, init, reset, destroy and the exit
 * function that init installs as sys.exitfunc. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"

tracer_state gSelf;

/* The stores of other owners are set up once and cleared by later inits;
 * each flag is raised only once its step has been done, so an init that
 * failed half way is completed by the next one. */
static bool gStoresReady = false;
static bool gExcDataReady = false;
/* A complete init has run: reset and destroy have a record to work on. */
static bool gInitDone = false;

/* Empties a table whether it is zero-filled (never initialised), in use or
 * deleted. */
static void fresh_table(CU_HashTable *table, int keyType)
{
    if (table->findProc != NULL)
        CU_DeleteHashTable(table);
    CU_InitHashTable(table, keyType);
}

/* True when `obj` is the module's own function `name`, told by its native
 * function so that no Python comparison runs. */
static bool is_module_function(PyObject *obj, PyObject *module, const char *name)
{
    if (obj == NULL || !PyCFunction_Check(obj))
        return false;
    PyRef ours = PyRef::steal(PyObject_GetAttrString(module, TV_CHARP(name)));
    if (!ours) {
        PyErr_Clear();
        return false;
    }
    return PyCFunction_Check(ours.get()) && PyCFunction_GET_FUNCTION(obj) == PyCFunction_GET_FUNCTION(ours.get());
}

/* May run Python code: releasing replaced callbacks and files, the import
 * hook's installation. */
int tracer_init(PyObject *module, int exc_mode, PyObject *install_thread_hooks_cb, PyObject *idle_cb,
                  PyObject *line_cb, PyObject *return_cb, PyObject *exception_cb, PyObject *quit_cb,
                  PyObject *import_cb, PyObject *default_import, PyObject *dprintf_file,
                  PyObject *internal_modules_map, float idle_period)
{
    /* A repeated init while tracing takes the tracer out first, with the
     * callbacks it was started with. */
    if (gInitDone && gSelf.tracing_on)
        tracer_stop_trace();

    set_dprintf_file(dprintf_file);
    do_dprintf(kDPrintfCore, "INIT CORE\n");

    gSelf.tracing_on = 0;
    fast_gate_update();
    gSelf.idle_period = idle_period;
    gSelf.in_idle = 0;
    gSelf.exc_mode = exc_mode;

    /* A repeated init replaces what the earlier one stored. */
    tv_replace_ref(&gSelf.install_thread_hooks_cb, install_thread_hooks_cb);
    tv_replace_ref(&gSelf.idle_cb, idle_cb);
    tv_replace_ref(&gSelf.line_cb, line_cb);
    tv_replace_ref(&gSelf.return_cb, return_cb);
    tv_replace_ref(&gSelf.exception_cb, exception_cb);
    tv_replace_ref(&gSelf.quit_cb, quit_cb);
    tv_replace_ref(&gSelf.import_cb, import_cb);
    /* A server that hands a later init the builtins' __import__ hands it
     * our installed hook, which would then call itself without end: the
     * interpreter's own import from the earlier init stays. */
    if (gSelf.default_import == NULL || !is_module_function(default_import, module, "quillon_import_hook"))
        tv_replace_ref(&gSelf.default_import, default_import);
    tv_replace_ref(&gSelf.internal_modules_map, internal_modules_map);

    if (gSelf.thread_table.findProc != NULL)
        clear_thread_table(&gSelf.thread_table);
    fresh_table(&gSelf.thread_table, TV_POINTER_KEY);
    if (gSelf.thread_mutex == NULL)
        gSelf.thread_mutex = allocate_thread_mutex();
    gSelf.mutex_owner = -1;

    tv_replace_ref(&gSelf.module, module);
    tv_clear_ref(&gSelf.trace_dispatch_obj);
    gSelf.trace_dispatch_obj = PyObject_GetAttrString(module, TV_CHARP("trace_dispatch"));

    tv_clear_ref(&gSelf.sys_module);
    gSelf.sys_module = PyImport_ImportModule(TV_CHARP("sys"));
    if (gSelf.sys_module == NULL) {
        PyErr_SetString(PyExc_ImportError, "Failed to import module 'sys' in tracer code initialization");
        return 0;
    }

    tv_clear_ref(&gSelf.always_stop_excepts);
    tv_clear_ref(&gSelf.never_stop_excepts);
    tv_clear_ref(&gSelf.ignored_exc_handlers);

    gSelf.autoquit = 1;
    gSelf.debug_all_threads = 1;
    tv_clear_ref(&gSelf.debug_thread_cb);
    fresh_table(&gSelf.debug_thread_map, TV_POINTER_KEY);

    gSelf.idle_calls = 0;
    gSelf.idle_check_every = 10;
    gSelf.next_idle_time = 0;

    /* The file caches and the registry live as long as the process. */
    if (gSelf.file_ops == NULL)
        gSelf.file_ops = create_file_ops_data();
    if (gStoresReady) {
        tracer_clear_bp_ops_data(&gSelf.bp_ops, &gSelf.co_registry);
        tracer_clear_exception_filters(&gSelf.exc_filters);
    } else {
        InitCOPathnameTable(&gSelf.co_registry, gSelf.file_ops);
        tracer_init_bp_ops_data(&gSelf.bp_ops, &gSelf.co_registry);
        tracer_init_exception_filters(&gSelf.exc_filters);
        gStoresReady = true;
    }

    tv_clear_ref(&gSelf.new_imports);
    gSelf.new_imports = PyList_New(0);
    gSelf.in_import_cb = 0;

    tracer_install_import_hook();
    /* A hook that cannot be installed is reported in the debug output only:
     * init succeeds, and its error must not surface later in the program. */
    discard_tracer_error();

    /* A repeated init must not take our own exitfunc for the one to
     * restore: the one saved by the first init stays. */
    PyRef current = PyRef::incref(PySys_GetObject(TV_CHARP("exitfunc")));
    if (!is_module_function(current.get(), module, "exitfunc"))
        tv_replace_ref(&gSelf.saved_exitfunc, current.get());
    PyRef ours = PyRef::steal(PyObject_GetAttrString(module, TV_CHARP("exitfunc")));
    if (!ours || PySys_SetObject(TV_CHARP("exitfunc"), ours.get()) != 0)
        PyErr_Clear();

    /* Sub-language hooks registered earlier stay registered. */
    if (gSelf.sub_language_impl_cache.findProc == NULL) {
        gSelf.sub_language_enabled = 0;
        gSelf.pending_sub_language_hooks = NULL;
        gSelf.sub_language_marker_codes = NULL;
        gSelf.sub_language_key_codes = NULL;
        gSelf.sub_language_module_paths = NULL;
        CU_InitHashTable(&gSelf.sub_language_impl_cache, TV_POINTER_KEY);
    }

    gSelf.event_count = 0;
    gSelf.import_hook_calls = 0;

    if (gExcDataReady) {
        reset_exc_data(&gSelf.exc_data);
    } else {
        init_exc_data(&gSelf.exc_data);
        gExcDataReady = true;
    }
    gInitDone = true;
    fast_running_update();
    return 1;
}

/* May run Python code: releasing frames, callbacks and filters. */
void tracer_reset(void)
{
    /* Before a complete init there is nothing to reset, and the stores of
     * the other owners are not set up. */
    if (!gInitDone)
        return;
    tracer_stop_trace();

    do_dprintf(kDPrintfCore, "RESET THREAD TABLE\n");
    clear_thread_table(&gSelf.thread_table);

    tracer_clear_exception_filters(&gSelf.exc_filters);
    tracer_clear_bp_ops_data(&gSelf.bp_ops, &gSelf.co_registry);

    PyObject *fresh = PyList_New(0);
    PyObject *old = gSelf.new_imports;
    gSelf.new_imports = fresh;
    Py_XDECREF(old);

    gSelf.autoquit = 1;
    gSelf.debug_all_threads = 1;

    tv_clear_ref(&gSelf.debug_thread_cb);
    fresh_table(&gSelf.debug_thread_map, TV_POINTER_KEY);

    tv_clear_ref(&gSelf.always_stop_excepts);
    tv_clear_ref(&gSelf.never_stop_excepts);
    tv_clear_ref(&gSelf.ignored_exc_handlers);
    fast_running_update();

    reset_exc_data(&gSelf.exc_data);
}

void tracer_destroy(void)
{
    do_dprintf(kDPrintfCore, "DESTROY REACHED\n");
    if (!gInitDone)
        return;
    tracer_reset();
    /* An exit function installed after init, such as the runner of a
     * later-imported atexit, which keeps ours among its handlers, stays:
     * giving back the saved one would drop its handlers, and ours still
     * runs the saved one when the runner calls it. */
    PyRef current = PyRef::incref(PySys_GetObject(TV_CHARP("exitfunc")));
    if (current && !is_module_function(current.get(), gSelf.module, "exitfunc"))
        return;
    /* With nothing saved this removes sys.exitfunc, if present, so that no
     * exit function is left behind where there was none. */
    if (PySys_SetObject(TV_CHARP("exitfunc"), gSelf.saved_exitfunc) != 0)
        PyErr_Clear();
    tv_clear_ref(&gSelf.saved_exitfunc);
}

/* Writes the header for a failed exit function. PyFile_WriteString writes
 * nothing to a file-like object while an exception is pending, so the
 * exception is set aside for the write. */
static void write_exitfunc_error_header(PyObject *err_file)
{
    if (err_file == NULL || err_file == Py_None)
        return;
    ExcGuard pending;
    if (PyFile_WriteString(TV_CHARP("Error in sys.exitfunc (called from debugger core):\n"), err_file) != 0)
        PyErr_Clear();
}

/* Runs quit_cb and the replaced exit function: arbitrary Python code. */
void tracer_exitfunc(void)
{
    ErrnoGuard keep_errno;
    if (gSelf.quit_cb != NULL) {
        /* quit_cb is the debugger's own code: never traced. */
        TracingGuard untraced(tv_tstate_if_lock_held());
        PyRef result = PyRef::steal(PyObject_CallObject(gSelf.quit_cb, NULL));
        /* A failing quit_cb is not reported; its error must not be taken
         * for a failure of the previous exit function. */
        if (!result)
            PyErr_Clear();
    }

    if (gSelf.saved_exitfunc != NULL) {
        /* Out of the record first, so that it runs at most once even if
         * this function is entered again. */
        PyRef saved = PyRef::steal(gSelf.saved_exitfunc);
        gSelf.saved_exitfunc = NULL;
        do_dprintf(kDPrintfCore, "CALLING ORIGINAL EXIT FUNC\n");
        PyRef err_file = PyRef::incref(PySys_GetObject(TV_CHARP("stderr")));
        PyRef result = PyRef::steal(PyObject_CallObject(saved.get(), NULL));
        if (!result) {
            write_exitfunc_error_header(err_file.get());
            PyErr_Print();
        }
    }

    if (Py_FlushLine() != 0)
        PyErr_Clear();
}
