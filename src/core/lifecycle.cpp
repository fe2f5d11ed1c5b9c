/* Tracer state and lifecycle: gSelf, init, reset, destroy and the exit
 * function that init installs as sys.exitfunc. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/tracercore.h"

tracer_state gSelf;

int __tracer_init(PyObject *module, int exc_mode, PyObject *install_thread_hooks_cb, PyObject *idle_cb,
                  PyObject *line_cb, PyObject *return_cb, PyObject *exception_cb, PyObject *quit_cb,
                  PyObject *import_cb, PyObject *default_import, PyObject *dprintf_file,
                  PyObject *internal_modules_map, float idle_period)
{
    set_dprintf_file(dprintf_file);
    do_dprintf(kDPrintfCore, "INIT CORE\n");

    gSelf.tracing_on = 0;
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
    tv_replace_ref(&gSelf.default_import, default_import);
    tv_replace_ref(&gSelf.internal_modules_map, internal_modules_map);

    static bool initialised_once = false;
    bool again = initialised_once;
    initialised_once = true;

    if (again)
        clear_thread_table(&gSelf.thread_table);
    init_thread_table(&gSelf.thread_table);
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
    if (again)
        CU_DeleteHashTable(&gSelf.debug_thread_map);
    CU_InitHashTable(&gSelf.debug_thread_map, TV_POINTER_KEY);

    gSelf.idle_calls = 0;
    gSelf.idle_check_every = 10;
    gSelf.next_idle_time = 0;

    /* The file caches and the registry live as long as the process. */
    if (gSelf.file_ops == NULL)
        gSelf.file_ops = create_file_ops_data();
    if (!again)
        InitCOPathnameTable(&gSelf.co_registry, gSelf.file_ops);
    if (again) {
        __tracer_clear_bp_ops_data(&gSelf.bp_ops, &gSelf.co_registry);
        __tracer_clear_exception_filters(&gSelf.exc_filters);
    } else {
        __tracer_init_bp_ops_data(&gSelf.bp_ops, &gSelf.co_registry);
        __tracer_init_exception_filters(&gSelf.exc_filters);
    }

    tv_clear_ref(&gSelf.new_imports);
    gSelf.new_imports = PyList_New(0);
    gSelf.in_import_cb = 0;

    __tracer_install_import_hook();
    /* A hook that cannot be installed is reported in the debug output only:
     * init succeeds, and its error must not surface later in the program. */
    if (PyErr_Occurred()) {
        DLOGEXCEPTION();
        PyErr_Clear();
    }

    /* A second init must not take our own exitfunc for the one to restore. */
    PyObject *current = PySys_GetObject(TV_CHARP("exitfunc")); /* borrowed */
    PyRef ours = PyRef::steal(PyObject_GetAttrString(module, TV_CHARP("exitfunc")));
    bool current_is_ours = false;
    if (current != NULL && ours) {
        int cmp = PyObject_RichCompareBool(current, ours.get(), Py_EQ);
        if (cmp < 0)
            PyErr_Clear();
        current_is_ours = cmp > 0;
    }
    if (!current_is_ours)
        tv_replace_ref(&gSelf.saved_exitfunc, current);
    if (ours)
        PySys_SetObject(TV_CHARP("exitfunc"), ours.get());
    else
        PyErr_Clear();

    if (!again) {
        gSelf.sub_language_enabled = 0;
        gSelf.pending_sub_language_hooks = NULL;
        gSelf.sub_language_marker_codes = NULL;
        gSelf.sub_language_key_codes = NULL;
        gSelf.sub_language_module_paths = NULL;
        CU_InitHashTable(&gSelf.sub_language_impl_cache, TV_POINTER_KEY);
    }

    gSelf.event_count = 0;
    gSelf.import_hook_calls = 0;

    if (again)
        reset_exc_data(&gSelf.exc_data);
    else
        init_exc_data(&gSelf.exc_data);
    return 1;
}

void __tracer_reset(void)
{
    __tracer_stop_trace();

    do_dprintf(kDPrintfCore, "RESET THREAD TABLE\n");
    clear_thread_table(&gSelf.thread_table);

    __tracer_clear_exception_filters(&gSelf.exc_filters);
    __tracer_clear_bp_ops_data(&gSelf.bp_ops, &gSelf.co_registry);

    PyObject *fresh = PyList_New(0);
    PyObject *old = gSelf.new_imports;
    gSelf.new_imports = fresh;
    Py_XDECREF(old);

    gSelf.autoquit = 1;
    gSelf.debug_all_threads = 1;

    tv_clear_ref(&gSelf.debug_thread_cb);
    CU_DeleteHashTable(&gSelf.debug_thread_map);
    CU_InitHashTable(&gSelf.debug_thread_map, TV_POINTER_KEY);

    tv_clear_ref(&gSelf.always_stop_excepts);
    tv_clear_ref(&gSelf.never_stop_excepts);
    tv_clear_ref(&gSelf.ignored_exc_handlers);

    reset_exc_data(&gSelf.exc_data);
}

void __tracer_destroy(void)
{
    do_dprintf(kDPrintfCore, "DESTROY REACHED\n");
    __tracer_reset();
    if (gSelf.saved_exitfunc != NULL) {
        PySys_SetObject(TV_CHARP("exitfunc"), gSelf.saved_exitfunc);
    } else {
        /* No exit function existed at init: leave none behind. */
        PyObject *sysdict = PyThreadState_GET()->interp->sysdict;
        if (sysdict != NULL && PyDict_GetItemString(sysdict, "exitfunc") != NULL) {
            if (PyDict_DelItemString(sysdict, "exitfunc") != 0)
                PyErr_Clear();
        }
    }
    tv_clear_ref(&gSelf.saved_exitfunc);
}

void __tracer_exitfunc(void)
{
    {
        ErrnoGuard keep_errno;
        if (gSelf.quit_cb != NULL) {
            PyRef result = PyRef::steal(PyObject_CallObject(gSelf.quit_cb, NULL));
            /* A failing quit_cb is not reported; its error must not be taken
             * for a failure of the previous exit function. */
            if (!result)
                PyErr_Clear();
        }
    }

    if (gSelf.saved_exitfunc != NULL) {
        PyRef saved = PyRef::steal(gSelf.saved_exitfunc);
        gSelf.saved_exitfunc = NULL;
        do_dprintf(kDPrintfCore, "CALLING ORIGINAL EXIT FUNC\n");
        PyObject *err = PySys_GetObject(TV_CHARP("stderr")); /* borrowed */
        PyRef stderr_ref = PyRef::incref(err);
        PyRef result = PyRef::steal(PyObject_CallObject(saved.get(), NULL));
        if (!result) {
            if (stderr_ref)
                PyFile_WriteString("Error in sys.exitfunc (called from debugger core):\n", stderr_ref.get());
            PyErr_Print();
        }
    }

#if PY_VERSION_HEX < 0x03000000
    if (Py_FlushLine() != 0)
        PyErr_Clear();
#endif
}
