/* Module tracking: the import hook installed as __import__, the import
 * callback, explicit registration, the scan of what was loaded before
 * tracing started, and the detection of every run of module-level code,
 * which feeds new_imports.
 *
 * The hook never takes the debugger mutex and leaves errno as found; a
 * failed import fails for the program exactly as without the debugger, and
 * nothing the debugger's own work raises is left pending. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/fastrun.h"

#include <string.h>

void tracer_install_import_hook(void)
{
    do_dprintf(kDPrintfCore, "********************* INSTALLING TRACE HOOK ***********************\n");
    if (gSelf.import_hook != NULL) {
        /* A later init: the hook stays and calls the new default_import. */
        do_dprintf(kDPrintfCore, "NOT INSTALLING TRACE HOOK\n");
        return;
    }
    PyRef hook = PyRef::steal(PyObject_GetAttrString(gSelf.module, TV_CHARP("quillon_import_hook")));
    if (!hook)
        return;
    int cmp = PyObject_Compare(hook.get(), gSelf.default_import);
    if (PyErr_Occurred())
        return;
    if (cmp == 0) {
        /* It would call itself as its own default import without end. */
        PyErr_SetString(PyExc_AssertionError, "The default import hook cannot be equal to our import hook");
        return;
    }
    gSelf.import_hook = hook.release();

    PyObject *frame = (PyObject *)PyThreadState_GET()->frame;
    while (frame != NULL && !tv_is_py_frame(frame))
        frame = frame_back(frame);
    if (frame != NULL) {
        if (PyDict_SetItemString(((PyFrameObject *)frame)->f_builtins, TV_CHARP("__import__"), gSelf.import_hook) != 0)
            return;
    } else {
        do_dprintf(kDPrintfCore, "Did not install __import__ hook: no PyFrame found\n");
    }
    do_dprintf(kDPrintfCore, "********************* DONE INSTALLING TRACE HOOK ***********************\n");
}

/* Runs the import and, while tracing, the callback: arbitrary Python code. */
PyObject *_tracer_import_hook(PyObject *, PyObject *args, PyObject *kwargs)
{
    ErrnoGuard keep_errno;
    gSelf.import_hook_calls++;
    if (gSelf.default_import == NULL) {
        PyErr_SetString(PyExc_ImportError, "the tracer is not initialised");
        return NULL;
    }

    PyThreadState *tstate = NULL;
    if (gSelf.tracing_on) {
        tstate = PyThreadState_GET();
        /* A thread that started before tracing, or outside the threading
         * module, is traced from its first import on. */
        if (tstate->c_tracefunc == NULL && !has_fast_hooks(tstate)) {
            install_tracer_into_frames(tstate);
            set_global_trace_function(1);
        }
    }

    /* The default import may be replaced by a nested init meanwhile. */
    PyRef default_import = PyRef::incref(gSelf.default_import);
    PyObject *result;
    {
        ImportDepthGuard importing;
        result = PyEval_CallObjectWithKeywords(default_import.get(), args, kwargs);
    }

    if (tstate != NULL && gSelf.tracing_on) {
        TracingGuard untraced(tstate);
        if (result != NULL) {
            tracer_xfer_module_bps(&gSelf.bp_ops, result);
            fast_note_module(result);
            fast_breaks_changed();
            call_import_cb(result);
        } else {
            do_dprintf(kDPrintfCore, "IMPORT HOOK returning NULL\n");
            DLOGEXCEPTION();
            do_dprintf(kDPrintfCore, "\n");
        }
    }
    return result;
}

/* Runs import_cb and the sub-language reload: arbitrary Python code. */
void call_import_cb(PyObject *module)
{
    if (gSelf.in_import_cb || gSelf.import_cb == NULL || gSelf.import_cb == Py_None)
        return;
    PyRef args = PyRef::steal(PyTuple_Pack(1, module));
    if (!args) {
        PyErr_Clear();
        return;
    }
    gSelf.in_import_cb = 1;
    PyRef cb = PyRef::incref(gSelf.import_cb); /* set_import_cb may replace it meanwhile */
    PyRef result = PyRef::steal(PyObject_CallObject(cb.get(), args.get()));
    /* The import stands; the callback's error is the server's, not the
     * program's. */
    if (!result)
        discard_tracer_error();
    /* Looked up after the callback, which may have changed the table. */
    thread_data *td = find_thread_data(&gSelf.thread_table, PyThreadState_GET());
    if (td != NULL && td->sub_language_hook != NULL) {
        PyRef hook = PyRef::incref(td->sub_language_hook);
        tracer_load_sub_language_frames(hook.get());
    }
    gSelf.in_import_cb = 0;
}

/* Runs the import callback: arbitrary Python code. */
const char *register_module_direct(PyObject *module)
{
    call_import_cb(module);
    if (!PyModule_Check(module))
        return NULL;
    PyObject *dict = PyModule_GetDict(module); /* borrowed */
    const char *name = resolve_module_full_path(&gSelf.co_registry, dict, NULL, NULL);
    tracer_xfer_module_bps(&gSelf.bp_ops, module);
    fast_note_module(module);
    fast_breaks_changed();
    return name;
}

PyObject *tracer_register_module(PyObject *module)
{
    const char *name = register_module_direct(module);
    if (name == NULL) {
        Py_INCREF(Py_None);
        return Py_None;
    }
    return PyString_FromString(name);
}

/* Calls the import callback for every loaded module: arbitrary Python code. */
void initial_module_scan(void)
{
    PyObject *modules = PySys_GetObject(TV_CHARP("modules")); /* borrowed */
    PyRef values = PyRef::steal(modules != NULL ? PyObject_CallMethod(modules, TV_CHARP("values"), NULL) : NULL);
    if (!values || !PyList_Check(values.get())) {
        PyErr_Clear();
    } else {
        Py_ssize_t n = PyList_GET_SIZE(values.get());
        do_dprintf(kDPrintfCore, "INITIAL MODULE SCAN: %i PREVIOUSLY LOADED MODULES", (int)n);
        for (Py_ssize_t i = 0; i < n; i++) {
            PyRef value = PyRef::incref(PyList_GET_ITEM(values.get(), i));
            if (PyModule_Check(value.get()))
                register_module_direct(value.get());
        }
    }

    PyRef argv = PyRef::incref(PySys_GetObject(TV_CHARP("argv")));
    if (!argv || !PySequence_Check(argv.get()) || PySequence_Size(argv.get()) < 1) {
        PyErr_Clear();
        return;
    }
    PyRef script = PyRef::steal(PySequence_GetItem(argv.get(), 0));
    /* An empty name (the interactive interpreter) names no script. */
    if (!script || !PyString_Check(script.get()) || PyString_GET_SIZE(script.get()) == 0) {
        PyErr_Clear();
        return;
    }
    resolve_module_full_path(&gSelf.co_registry, NULL, script.get(), NULL);
    tracer_resolve_bp_filenames(&gSelf.bp_ops, PyString_AS_STRING(script.get()));
}

void tracer_top_level_call(PyObject *frame)
{
    if (!tv_is_py_frame(frame))
        return;
    PyFrameObject *f = (PyFrameObject *)frame;
    PyObject *code = (PyObject *)f->f_code;
    if (LookupCOPathname(&gSelf.co_registry, code) == NULL)
        resolve_module_full_path(&gSelf.co_registry, f->f_globals, f->f_code->co_filename, code);
    tracer_detect_module_reloads(code);
}

static bool is_module_code_name(const char *name)
{
#if TV_ONLY_QMARK_MODULE_NAME
    return strcmp(name, "?") == 0;
#else
    return strcmp(name, "<module>") == 0 || strcmp(name, "?") == 0;
#endif
}

void tracer_detect_module_reloads(PyObject *code)
{
    const char *found = LookupCOPathname(&gSelf.co_registry, code);
    /* Copied at once: the registry's text is borrowed and the debug output
     * runs Python code. */
    PyRef path = PyRef::steal(found != NULL ? PyString_FromString(found) : NULL);
    if (found != NULL && !path) {
        PyErr_Clear();
        return;
    }
    const char *name = path ? PyString_AS_STRING(path.get()) : NULL;
    do_dprintf(kDPrintfCore, "MODULE RELOAD DETECTION: %s\n", dprint_check_str(name));

    PyObject *co_name = PyCode_Check(code) ? ((PyCodeObject *)code)->co_name : NULL;
    const char *co_text = co_name != NULL && PyString_Check(co_name) ? PyString_AS_STRING(co_name) : "";
    if (!is_module_code_name(co_text)) {
        do_dprintf(kDPrintfCore, "NON-BLANK/UNKNOWN CODE NAME: %s\n", co_text);
        return;
    }
    if (name == NULL) {
        do_dprintf(kDPrintfCore, "NULL FILE NAME\n");
        return;
    }
    size_t len = strlen(name);
    if (len > 0 && name[0] == '<' && name[len - 1] == '>') {
        do_dprintf(kDPrintfCore, "PSEUDO FILE NAME\n");
        return;
    }
    if (gSelf.new_imports == NULL || PyList_Append(gSelf.new_imports, path.get()) != 0) {
        PyErr_Clear();
        return;
    }
    do_dprintf(kDPrintfCore, "ADDED TO MODULE LIST\n");
}

PyObject *tracer_get_new_imports(void)
{
    PyObject *fresh = PyList_New(0);
    if (fresh == NULL)
        return NULL;
    PyObject *result = gSelf.new_imports;
    gSelf.new_imports = fresh;
    if (result == NULL)
        return PyList_New(0);
    return result;
}

void tracer_set_import_cb(PyObject *cb)
{
    tv_replace_ref(&gSelf.import_cb, cb);
}
