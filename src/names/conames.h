/* The code-object pathname registry, and the containing-class lookup.
 *
 * The registry maps code-object addresses to the full path of their file and
 * keeps one reference to each registered code object, so an address in the
 * map always belongs to the code registered under it; a sweep every 5000
 * calls drops the entries whose code only the registry still holds. Paths
 * handed out are borrowed: callers copy what they keep. */
#ifndef TVELKOR_CONAMES_H
#define TVELKOR_CONAMES_H

#include "common/compat.h"
#include "names/fileops.h"

struct co_registry_data {
    PyObject *code_map;     /* owned dict, or null until the first registration:
                               int(address) -> (full path str, None) */
    int32_t sweep_counter;  /* CollectGarbage calls since the last sweep */
    uint32_t removals;      /* grows with every entry a sweep drops */
    file_ops_data *file_ops; /* borrowed from gSelf */
    char name_buffer[kPathBufferSize]; /* last tracer_get_relative_path */
    PyObject *file_key;     /* owned "__file__" */
    PyObject *probe_key;    /* owned int, never shared: its value is set to
                               the address probed, so lookups allocate nothing */
    PyObject *last_entry;   /* owned or null: the entry made last, shared by
                               every registration of the same path (entries
                               are never changed, only replaced) */
};

/* The module walk's context. */
struct co_match_context {
    co_registry_data *reg; /* borrowed */
    const char *path;      /* borrowed from the caller */
    PyObject *globals;     /* borrowed: the module's globals being registered */
    int replace;
};

/* The record must be zeroed before its first use; a second call releases
 * what the first made. */
/* A sweep runs on every kSweepEvery-th registry use. */
enum { kSweepEvery = 5000 };

/* Hot path: counts one registry use towards the sweep's cadence when that
 * use sweeps nothing; false, counting nothing, when the next use is the
 * one that sweeps (CollectGarbage must make it). */
static inline bool CountUseWithoutSweep(co_registry_data *reg)
{
    if (reg->sweep_counter + 1 >= kSweepEvery)
        return false;
    reg->sweep_counter++;
    return true;
}

void InitCOPathnameTable(co_registry_data *reg, file_ops_data *fo);
/* Releases the code map with the registry's references and the owned keys. */
void ClearCOPathnameTable(co_registry_data *reg);
PyObject *CreateEntry(const char *path, PyObject *value);
/* Every 5000th call sweeps; a sweep may run Python code (finalisers of the
 * constants of released code). */
void CollectGarbage(co_registry_data *reg);
/* Also registers the code nested in its constants. 0, or -1 on failure
 * with no exception left behind. */
int RegisterCOPathname(co_registry_data *reg, PyObject *code, const char *path, int replace);
/* Hot path: one dictionary probe, no allocation. */
const char *LookupCOPathname(co_registry_data *reg, PyObject *code);
void RegisterMatchingCodeValues(co_registry_data *reg, const char *path, PyObject *globals, int replace);
int RegisterMatchingDictValues(co_match_context *ctx, PyObject *dict, int depth);
int RegisterMatchingFunction(co_match_context *ctx, PyObject *function, int depth);
const char *find_codefile(co_registry_data *reg, PyObject *globals, PyObject *co_filename);
int use_globals_name(const char *globals_file, const char *code_file);
int py_names_equiv(const char *a, const char *b);
const char *find_basename(const char *path);
static inline int is_dir_sep(char c) { return c == '/' || c == '\\'; }
const char *tracer_get_relative_path(co_registry_data *reg, PyObject *globals, PyObject *co_filename);
/* Never null for any object: "<cframe>" for a non-frame. Hot path when the
 * code is registered: a lookup only. Any debug output may run Python code. */
const char *tracer_get_full_path(co_registry_data *reg, PyObject *frame);
/* May run Python code (debug output, sweeps). Null for pseudo names; else
 * the absolute name, owned by the file caches. */
const char *resolve_module_full_path(co_registry_data *reg, PyObject *globals, PyObject *co_filename,
                                       PyObject *code);

/* Containing class: new reference to the class, None, or null on failure. */
PyObject *GetContainingClass(PyObject *code, PyObject *globals);
PyObject *ScanForContainingClass(PyObject *globals, PyObject *code, int depth);
PyObject *FindInSingleClass(PyObject *cls, PyObject *code, int depth);
const char *GetPyClassName(PyObject *cls);

#endif
