/* The code-object pathname registry: code address -> (full path, None).
 *
 * The registry holds one reference to every code object it has an entry
 * for, so an address in the map always belongs to the code registered under
 * it; the sweep drops the entries whose code only the registry still holds.
 * Every failure is absorbed: the caller gets -1 or null and falls back to the
 * relative name, and no exception reaches the traced program. */
#include "names/conames.h"

#include "common/dprintf.h"
#include "common/pyref.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Keys are ints of the address read as a signed long, which holds a pointer
 * on every platform the module is built for. */
static_assert(sizeof(void *) <= sizeof(long), "a code address must fit a Python int");

enum { kSweepBatch = 100 };
/* Any value outside the interpreter's small-int cache makes a private int. */
static const long kProbeInitialValue = -1000001L;

static long address_of(PyObject *code) { return (long)(intptr_t)code; }

static PyObject *make_key(PyObject *code) { return PyInt_FromLong(address_of(code)); }

/* The entry of `code` (borrowed) or null. Hot path: the private probe key
 * takes the address, so the probe allocates nothing; an int compares and
 * hashes without running Python code. */
static PyObject *find_entry(co_registry_data *reg, PyObject *code)
{
    if (reg->code_map == NULL)
        return NULL;
    if (reg->probe_key != NULL) {
        ((PyIntObject *)reg->probe_key)->ob_ival = address_of(code);
        return PyDict_GetItem(reg->code_map, reg->probe_key);
    }
    ExcGuard guard;
    PyRef key = PyRef::steal(make_key(code));
    return key ? PyDict_GetItem(reg->code_map, key.get()) : NULL;
}

static const char *entry_path(PyObject *entry)
{
    if (entry == NULL || !PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) < 1)
        return NULL;
    PyObject *path = PyTuple_GET_ITEM(entry, 0);
    return PyString_Check(path) ? PyString_AS_STRING(path) : NULL;
}

void ClearCOPathnameTable(co_registry_data *reg)
{
    /* Detached first: releasing a code object may run Python code (its
     * constants' finalisers), which must not meet a half-emptied map. */
    PyObject *map = reg->code_map;
    reg->code_map = NULL;
    if (map != NULL) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(map, &pos, &key, &value))
            Py_DECREF((PyObject *)(intptr_t)PyInt_AS_LONG(key));
        Py_DECREF(map);
    }
    tv_clear_ref(&reg->file_key);
    tv_clear_ref(&reg->probe_key);
    tv_clear_ref(&reg->last_entry);
}

void InitCOPathnameTable(co_registry_data *reg, file_ops_data *fo)
{
    ClearCOPathnameTable(reg);
    reg->sweep_counter = 0;
    reg->file_ops = fo;
    reg->name_buffer[0] = '\0';
    ExcGuard guard;
    /* Interned, so that the probe of a module's globals is an identity test. */
    reg->file_key = PyString_InternFromString("__file__");
    reg->probe_key = PyInt_FromLong(kProbeInitialValue);
}

PyObject *CreateEntry(const char *path, PyObject *value)
{
    PyRef name = PyRef::steal(PyString_FromString(path));
    if (!name)
        return NULL;
    PyObject *entry = PyTuple_New(2);
    if (entry == NULL)
        return NULL;
    Py_INCREF(value);
    PyTuple_SET_ITEM(entry, 0, name.release());
    PyTuple_SET_ITEM(entry, 1, value);
    return entry;
}

/* Deletes one batch of entries whose code only the registry holds; answers
 * whether the batch was full. May run Python code (finalisers of released
 * constants): the batch's keys are owned, and a code object is released
 * only by the thread whose deletion of its entry succeeded. */
static bool sweep_batch(co_registry_data *reg)
{
    PyObject *keys[kSweepBatch];
    int n = 0;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (n < kSweepBatch && PyDict_Next(reg->code_map, &pos, &key, &value)) {
        if (Py_REFCNT((PyObject *)(intptr_t)PyInt_AS_LONG(key)) == 1) {
            Py_INCREF(key);
            keys[n++] = key;
        }
    }
    for (int i = 0; i < n; i++) {
        PyObject *code = (PyObject *)(intptr_t)PyInt_AS_LONG(keys[i]);
        if (reg->code_map != NULL && PyDict_DelItem(reg->code_map, keys[i]) == 0) {
            reg->removals++;
            Py_DECREF(code);
        } else {
            PyErr_Clear();
            do_dprintf(kDPrintfNames,
                       "FATAL ERROR: UNEXPECTED EXCEPTION in conames, CollectGarbage (PyDict_DelItem)\n");
        }
        Py_DECREF(keys[i]);
    }
    return n == kSweepBatch;
}

void CollectGarbage(co_registry_data *reg)
{
    if (++reg->sweep_counter < kSweepEvery)
        return;
    reg->sweep_counter = 0;
    ExcGuard guard;
    /* Deleting invalidates the scan position, so every batch scans again
     * from the start. */
    while (reg->code_map != NULL && sweep_batch(reg)) {
    }
}

static const char *code_name(PyObject *code)
{
    if (code == NULL || !PyCode_Check(code))
        return "(NULL)";
    return dprint_check_pystr(((PyCodeObject *)code)->co_name);
}

int RegisterCOPathname(co_registry_data *reg, PyObject *code, const char *path, int replace)
{
    DPRINTF(kDPrintfNames, "Registering %s as pathname for code object %p (%s)\n", dprint_check_str(path),
            (void *)code, code_name(code));
    CollectGarbage(reg);
    if (code == NULL || path == NULL)
        return -1;
    ExcGuard guard;
    if (reg->code_map == NULL) {
        reg->code_map = PyDict_New();
        if (reg->code_map == NULL)
            return -1;
    }
    if (!replace && entry_path(find_entry(reg, code)) != NULL)
        return 0;

    PyRef entry;
    const char *last_path = entry_path(reg->last_entry);
    if (last_path != NULL && strcmp(last_path, path) == 0) {
        entry = PyRef::incref(reg->last_entry);
    } else {
        entry = PyRef::steal(CreateEntry(path, Py_None));
        if (!entry)
            return -1;
        tv_replace_ref(&reg->last_entry, entry.get());
    }
    PyRef key = PyRef::steal(make_key(code));
    if (!key)
        return -1;
    /* Looked up again: allocating may collect garbage, whose finalisers may
     * let another thread register the same code meanwhile. */
    PyObject *old = find_entry(reg, code);
    if (!replace && entry_path(old) != NULL)
        return 0;
    if (reg->code_map == NULL || PyDict_SetItem(reg->code_map, key.get(), entry.get()) != 0)
        return -1;
    if (old == NULL)
        Py_INCREF(code);

    if (PyCode_Check(code)) {
        PyObject *consts = ((PyCodeObject *)code)->co_consts; /* borrowed from code */
        if (consts != NULL && PyTuple_Check(consts)) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts); i++) {
                PyObject *item = PyTuple_GET_ITEM(consts, i);
                if (Py_TYPE(item) == &PyCode_Type && RegisterCOPathname(reg, item, path, replace) != 0)
                    return -1;
            }
        }
    }
    return 0;
}

const char *LookupCOPathname(co_registry_data *reg, PyObject *code)
{
    CollectGarbage(reg);
    if (code == NULL)
        return NULL;
    return entry_path(find_entry(reg, code));
}

int py_names_equiv(const char *a, const char *b)
{
    if (a == NULL || b == NULL)
        return 0;
    size_t la = strlen(a), lb = strlen(b);
    const char *shorter = la <= lb ? a : b;
    const char *longer = la <= lb ? b : a;
    size_t ls = la <= lb ? la : lb, ll = la <= lb ? lb : la;
    if (ls < 3 || ll - ls > 1 || strncmp(shorter, longer, ls) != 0)
        return 0;
    if (ll == ls)
        return 1;
    char extra = longer[ls];
    return extra == 'c' || extra == 'C' || extra == 'o' || extra == 'O';
}

const char *find_basename(const char *path)
{
    const char *base = path;
    for (const char *p = path; *p != '\0'; p++) {
        if (is_dir_sep(*p) && p[1] != '\0')
            base = p + 1;
    }
    return base;
}

int use_globals_name(const char *globals_file, const char *code_file)
{
    if (globals_file == NULL)
        return 0;
    if (code_file == NULL)
        return 1;
    if (py_names_equiv(globals_file, code_file))
        return 0;
    /* Compiled on another machine or in another directory. */
    if (access(code_file, R_OK) != 0)
        return 1;
    size_t len = strlen(globals_file);
    if (len == 0 || len >= kMaxPathChars)
        return 0;
    char last = globals_file[len - 1];
    if (last != 'c' && last != 'C' && last != 'o' && last != 'O')
        return 0;
    if (!py_names_equiv(find_basename(globals_file), find_basename(code_file)))
        return 0;
    /* On the heap: traced threads may run on small stacks. */
    char *source = (char *)malloc(len + 1);
    if (source == NULL)
        return 0;
    memcpy(source, globals_file, len + 1);
    prune_py_c_or_o(source);
    struct stat s1, s2;
    bool same = stat(source, &s1) == 0 && stat(code_file, &s2) == 0 && s1.st_mtime == s2.st_mtime &&
                s1.st_size == s2.st_size;
    free(source);
    return same;
}

const char *find_codefile(co_registry_data *reg, PyObject *globals, PyObject *co_filename)
{
    const char *globals_file = NULL;
    if (globals != NULL && PyDict_Check(globals) && reg->file_key != NULL) {
        PyObject *f = PyDict_GetItem(globals, reg->file_key); /* borrowed */
        if (f != NULL && PyString_CheckExact(f))
            globals_file = PyString_AS_STRING(f);
    }
    const char *code_file =
        co_filename != NULL && PyString_CheckExact(co_filename) ? PyString_AS_STRING(co_filename) : NULL;
    if (code_file != NULL && strcmp(code_file, "<string>") == 0)
        return code_file;
    if (use_globals_name(globals_file, code_file))
        return globals_file;
    return code_file != NULL ? code_file : "<string>";
}

const char *tracer_get_relative_path(co_registry_data *reg, PyObject *globals, PyObject *co_filename)
{
    DPRINTF(kDPrintfNames, "get_relative_path(globals = %p, co_filename = %s)\n", (void *)globals,
            dprint_check_pystr(co_filename));
    const char *name = find_codefile(reg, globals, co_filename);
    size_t len = strlen(name);
    if (len > kMaxPathChars) {
        name = "<filename too long>";
        len = strlen(name);
        DPRINTF(kDPrintfNames, "FAILURE: File name too long: %s\n", name);
    }
    memcpy(reg->name_buffer, name, len + 1);
    prune_py_c_or_o(reg->name_buffer);
    return reg->name_buffer;
}

const char *tracer_get_full_path(co_registry_data *reg, PyObject *frame)
{
    if (!tv_is_py_frame(frame))
        return "<cframe>";
    PyFrameObject *f = (PyFrameObject *)frame;
    PyObject *code = (PyObject *)f->f_code;
    const char *path = LookupCOPathname(reg, code);
    if (dprintf_enabled(kDPrintfNames)) {
        do_dprintf(kDPrintfNames, "LookupCOPathname(%s) => %s\n", code_name(code), dprint_check_str(path));
        /* The output may let another thread replace the entry. */
        path = entry_path(find_entry(reg, code));
    }
    if (path != NULL)
        return path;

    const char *relative = tracer_get_relative_path(reg, f->f_globals, f->f_code->co_filename);
    const char *absolute = get_absname(reg->file_ops, relative);
    if (absolute != NULL)
        return absolute;
    DPRINTF(kDPrintfNames, "No full name found for relative name %s\n", dprint_check_pystr(f->f_code->co_filename));
    return relative;
}

const char *resolve_module_full_path(co_registry_data *reg, PyObject *globals, PyObject *co_filename,
                                       PyObject *code)
{
    const char *relative = tracer_get_relative_path(reg, globals, co_filename);
    DPRINTF(kDPrintfNames, "resolving %s\n", relative);
    size_t len = strlen(relative);
    if (len > 0 && relative[0] == '<' && relative[len - 1] == '>')
        return NULL;
    const char *absolute = get_absname(reg->file_ops, relative);
    DPRINTF(kDPrintfNames, "fullname = %s\n", dprint_check_str(absolute));
    if (absolute == NULL)
        return NULL;
    if (code != NULL)
        RegisterCOPathname(reg, code, absolute, 1);
    else
        RegisterMatchingCodeValues(reg, absolute, globals, 0);
    return absolute;
}

/* The module walk: functions at module level and in classes nested up to
 * 8 deep, skipping functions whose globals are another module's. */

static const int kMaxWalkDepth = 9;

int RegisterMatchingFunction(co_match_context *ctx, PyObject *function, int depth)
{
    if (function == NULL || Py_TYPE(function) != &PyFunction_Type) {
        DPRINTF(kDPrintfNames, "Non-function object passed to RegisterMatchingFunction\n");
        return -1;
    }
    PyFunctionObject *fn = (PyFunctionObject *)function;
    DPRINTF(kDPrintfNames, "RegisterMatchingFunction called on %s; depth = %i\n", dprint_check_pystr(fn->func_name),
            depth);
    if (depth > kMaxWalkDepth)
        return 0;
    if (fn->func_code == NULL || Py_TYPE(fn->func_code) != &PyCode_Type || fn->func_globals != ctx->globals)
        return 0;
    return RegisterCOPathname(ctx->reg, fn->func_code, ctx->path, ctx->replace);
}

/* The dictionary of a class to walk (borrowed), or null. */
static PyObject *class_dict(PyObject *value)
{
    if (TV_IS_TYPE_OBJECT(value))
        return ((PyTypeObject *)value)->tp_dict;
    if (Py_TYPE(value) == &PyClass_Type)
        return ((PyClassObject *)value)->cl_dict;
    return NULL;
}

int RegisterMatchingDictValues(co_match_context *ctx, PyObject *dict, int depth)
{
    DPRINTF(kDPrintfNames, "RegisterMatchingDictValues: obj = %p; pathname = %s; globals = %p; depth = %d\n",
            (void *)dict, dprint_check_str(ctx->path), (void *)ctx->globals, depth);
    if (depth > kMaxWalkDepth || dict == NULL || !PyDict_Check(dict))
        return 0;
    DPRINTF(kDPrintfNames, "Starting iteration; dict len = %d", (int)PyDict_Size(dict));
    /* The debug output may run Python code that changes the dictionary:
     * the dictionary and the value at hand are held. */
    PyRef held_dict = PyRef::incref(dict);
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        PyRef held_key = PyRef::incref(key);
        PyRef held_value = PyRef::incref(value);
        DPRINTF(kDPrintfNames, "Examining %s: type is %s\n", dprint_check_pystr(key), Py_TYPE(value)->tp_name);
        int rc = 0;
        if (Py_TYPE(value) == &PyFunction_Type) {
            rc = RegisterMatchingFunction(ctx, value, depth + 1);
        } else if (Py_TYPE(value) == &PyMethod_Type) {
            rc = RegisterMatchingFunction(ctx, PyMethod_GET_FUNCTION(value), depth + 1);
        } else {
            PyObject *inner = class_dict(value);
            if (inner != NULL)
                rc = RegisterMatchingDictValues(ctx, inner, depth + 1);
        }
        if (rc != 0)
            DPRINTF(kDPrintfNames, "Returning %i from RegisterMatchingDictValues()\n", rc);
    }
    return 0;
}

void RegisterMatchingCodeValues(co_registry_data *reg, const char *path, PyObject *globals, int replace)
{
    DPRINTF(kDPrintfNames, "RegisterMatchingCodeValues: globals = %p\n", (void *)globals);
    if (globals == NULL || !PyDict_Check(globals))
        return;
    co_match_context ctx = {reg, path, globals, replace};
    RegisterMatchingDictValues(&ctx, globals, 0);
}
