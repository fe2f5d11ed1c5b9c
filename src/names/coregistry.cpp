#include "names/conames.h"
void InitCOPathnameTable(co_registry_data *reg, file_ops_data *fo) { reg->file_ops = fo; }
PyObject *CreateEntry(const char *, PyObject *) { return NULL; }
void CollectGarbage(co_registry_data *) {}
int RegisterCOPathname(co_registry_data *, PyObject *, const char *, int) { return -1; }
const char *LookupCOPathname(co_registry_data *, PyObject *) { return NULL; }
void RegisterMatchingCodeValues(co_registry_data *, const char *, PyObject *, int) {}
const char *find_codefile(co_registry_data *, PyObject *, PyObject *) { return "<string>"; }
int use_globals_name(const char *, const char *) { return 0; }
int py_names_equiv(const char *, const char *) { return 0; }
const char *find_basename(const char *path) { return path; }
const char *__tracer_get_relative_path(co_registry_data *, PyObject *, PyObject *) { return "<string>"; }
const char *__tracer_get_full_path(co_registry_data *, PyObject *frame)
{
    if (!tv_is_py_frame(frame))
        return "<cframe>";
    PyObject *fn = ((PyFrameObject *)frame)->f_code->co_filename;
    return PyString_Check(fn) ? PyString_AS_STRING(fn) : "<string>";
}
const char *__resolve_module_full_path(co_registry_data *, PyObject *, PyObject *, PyObject *) { return NULL; }
