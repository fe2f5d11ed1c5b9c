/* Breakpoint file resolution: which loaded module file a name denotes, and
 * the attachment of waiting breakpoints to the canonical name of their
 * module file.
 *
 * loaded_modules only grows between resets: every key maps to an owned copy
 * of the canonical name, the first name under which its file was entered.
 * Debug output may run Python code, so names are copied before a message is
 * written and records are only touched inside a walk. */
#include "breakpoints/bpops.h"
#include "common/dprintf.h"
#include "common/pyref.h"

#include <stdlib.h>
#include <string.h>

static file_ops_data *file_ops_of(bp_ops_data *store)
{
    return store->co_registry != NULL ? store->co_registry->file_ops : NULL;
}

const char *tracer_find_module(bp_ops_data *store, const char *name)
{
    DPRINTF(kDPrintfBreakpoints, "Finding module for %s\n", name);
    CU_HashEntry *e = CU_FindHashEntry(&store->loaded_modules, name);
    if (e != NULL)
        return (const char *)CU_GetHashValue(e);

    DPRINTF(kDPrintfBreakpoints, "Nothing found... searching for synonyms\n");
    file_ops_data *fo = file_ops_of(store);
    CU_HashSearch search;
    for (e = CU_FirstHashEntry(&store->loaded_modules, &search); e != NULL; e = CU_NextHashEntry(&search)) {
        const char *canonical = (const char *)CU_GetHashValue(e);
        if (!samefile(fo, name, canonical))
            continue;
        char *copy = strdup(canonical);
        if (copy == NULL)
            return NULL;
        DPRINTF(kDPrintfBreakpoints, "Found synonym %s\n", copy);
        int is_new;
        CU_HashEntry *synonym = CU_CreateHashEntry(&store->loaded_modules, name, &is_new);
        if (synonym == NULL) {
            free(copy);
            return NULL;
        }
        if (!is_new) { /* entered meanwhile, while the message was written */
            free(copy);
            return (const char *)CU_GetHashValue(synonym);
        }
        CU_SetHashValue(synonym, copy);
        return copy;
    }
    DPRINTF(kDPrintfBreakpoints, "No synonyms found\n");
    return NULL;
}

int tracer_find_bp_filename_synonyms(bp_ops_data *store, Breakpoint *bp)
{
    DPRINTF(kDPrintfBreakpoints, "FINDING BP FILENAME SYNONYMS\n");
    if (bp->module_filename != NULL) {
        DPRINTF(kDPrintfBreakpoints, "Not adding:  Already added before\n");
        return 1;
    }
    bp_walk_begin(store);
    const char *modfile = tracer_find_module(store, bp->user_filename);
    char *copy = modfile != NULL ? strdup(modfile) : NULL;
    DPRINTF(kDPrintfBreakpoints, "  modfile = %s\n", dprint_check_str(modfile));
    int ok = 1;
    if (modfile == NULL) {
        DPRINTF(kDPrintfBreakpoints, "No loaded module for the bp... exiting find_bp_filename_synonyms\n");
    } else if (bp->module_filename != NULL) {
        free(copy); /* resolved meanwhile by another thread */
    } else {
        bp->module_filename = copy;
        store->line_generation++;
        DPRINTF(kDPrintfBreakpoints, "bp->module_filename = %s\n", dprint_check_str(copy));
        if (copy == NULL) {
            PyErr_SetString(PyExc_MemoryError, "Out of memory");
            ok = 0;
        } else {
            DPRINTF(kDPrintfBreakpoints, "%s\n",
                    "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
            DPRINTF(kDPrintfBreakpoints, "Added bp %s, %i\n", copy, (int)bp->lineno);
        }
    }
    bp_walk_end(store);
    return ok;
}

/* Names longer than the buffer are not file names this system can open;
 * they are refused rather than cut, so that no other file is entered in
 * their place. */
void tracer_resolve_bp_filenames(bp_ops_data *store, const char *module_filename)
{
    size_t len = strlen(module_filename);
    if (len > (size_t)kMaxPathChars) {
        DPRINTF(kDPrintfBreakpoints, "FAILURE: File name too long (%lu characters)\n", (unsigned long)len);
        return;
    }
    /* While debug output may run Python code, another thread may resolve
     * too: work on a private copy then, not on the shared buffer. */
    char *name = store->module_filename_buf;
    char *own = NULL;
    if (dprintf_enabled(kDPrintfBreakpoints)) {
        own = (char *)malloc(len + 1);
        if (own == NULL)
            return;
        name = own;
    }
    if (name != module_filename)
        memcpy(name, module_filename, len + 1);
    DPRINTF(kDPrintfBreakpoints, "__tracer_resolve_bp_filenames(module_filename = %s)\n", name);
    prune_py_c_or_o(name);

    if (tracer_find_module(store, name) == NULL) {
        char *value = strdup(name);
        int is_new = 0;
        CU_HashEntry *e = value != NULL ? CU_CreateHashEntry(&store->loaded_modules, name, &is_new) : NULL;
        if (e == NULL || !is_new) {
            free(value);
        } else {
            CU_SetHashValue(e, value);
            store->unique_module_count++;
            bp_walk_begin(store);
            CU_HashSearch search;
            for (CU_HashEntry *line = CU_FirstHashEntry(&store->userbps, &search); line != NULL;
                 line = CU_NextHashEntry(&search)) {
                for (Breakpoint *bp = (Breakpoint *)CU_GetHashValue(line); bp != NULL; bp = bp->next) {
                    DPRINTF(kDPrintfBreakpoints, "lineno = %d, user_filename = %s, module_filename = %s\n",
                            (int)bp->lineno, bp->user_filename, dprint_check_str(bp->module_filename));
                    /* A copy that fails leaves the breakpoint waiting. */
                    if (!bp->freed && bp->module_filename == NULL && !tracer_find_bp_filename_synonyms(store, bp))
                        PyErr_Clear();
                }
            }
            bp_walk_end(store);
            DPRINTF(kDPrintfBreakpoints, "Done resolving\n");
        }
    }
    free(own);
}

void tracer_xfer_module_bps(bp_ops_data *store, PyObject *object)
{
    if (object == NULL || !PyModule_Check(object))
        return;
    PyObject *dict = PyModule_GetDict(object); /* borrowed */
    if (gDPrintfFile != NULL) {
        const char *modname = PyModule_GetName(object);
        if (modname == NULL)
            PyErr_Clear();
        DPRINTF(kDPrintfBreakpoints, "MODNAME %s\n", dprint_check_str(modname));
        if (dict == NULL)
            DPRINTF(kDPrintfBreakpoints, "MDICT IS NULL for %s\n", dprint_check_str(modname));
    }
    if (dict == NULL || store->file_attr_name == NULL)
        return;
    /* Held, so that code run by the debug output cannot free the text. */
    PyRef file = PyRef::incref(PyDict_GetItem(dict, store->file_attr_name));
    DPRINTF(kDPrintfBreakpoints, "XFER %s\n", dprint_check_pystr(file.get()));
    if (!file || file.get() == Py_None || !PyString_Check(file.get())) {
        DPRINTF(kDPrintfBreakpoints, "********** NO FILE NAME ****************\n");
        return;
    }
    tracer_resolve_bp_filenames(store, PyString_AS_STRING(file.get()));
}

const char *bp_frame_module_file_slow(bp_ops_data *store, PyFrameObject *frame)
{
    PyObject *code = (PyObject *)frame->f_code;
    bp_code_file *slot = bp_code_file_slot(store, code);
    /* With debug output on, every step is taken and written. */
    bool traced = dprintf_enabled(kDPrintfBreakpoints);
    if (slot->code == code && slot->removals == store->co_registry->removals && !traced)
        return slot->modfile;

    const char *codefile = tracer_get_full_path(store->co_registry, (PyObject *)frame);
    /* Borrowed from a cache that code run by the debug output may change:
     * copied while output is on. */
    PyRef codefile_copy;
    if (traced) {
        codefile_copy = PyRef::steal(PyString_FromString(codefile));
        if (!codefile_copy) {
            PyErr_Clear();
            return NULL;
        }
        codefile = PyString_AS_STRING(codefile_copy.get());
    }
    DPRINTF(kDPrintfBreakpoints, "CODE FILE %s\n", codefile);
    CU_HashEntry *known = traced ? NULL : CU_FindHashEntry(&store->loaded_modules, codefile);
    if (known == NULL)
        tracer_resolve_bp_filenames(store, codefile);
    const char *modfile = known != NULL ? (const char *)CU_GetHashValue(known) : tracer_find_module(store, codefile);
    if (modfile != NULL && !traced && LookupCOPathname(store->co_registry, code) != NULL) {
        slot->code = code;
        slot->removals = store->co_registry->removals;
        slot->modfile = modfile;
    }
    return modfile;
}

void tracer_clear_loaded_modules(bp_ops_data *store)
{
    for (int i = 0; i < kCodeFileCacheSize; i++) {
        store->code_files[i].code = NULL;
        store->code_files[i].modfile = NULL;
    }
    CU_DeallocHashTable(&store->loaded_modules);
    CU_InitHashTable(&store->loaded_modules, 0);
}
