/* The catch-info list: functions the server names as printing the
 * exceptions that reach them, filed by code name so that a search looks only
 * at the instances sharing the frame's code name. Instances are read anew at
 * every search, so changes of their attributes (other than co_name) take
 * effect at once. Every search failure means "no entry": it never leaves an
 * exception behind. */
#include "common/dprintf.h"
#include "common/pyref.h"
#include "exceptions/exceptops.h"
#include "names/conames.h"

#include <string.h>

/* The cached name object, made on first use; borrowed, null on failure. */
static PyObject *cached_name(PyObject **cache, const char *text)
{
    if (*cache == NULL)
        *cache = PyString_InternFromString(TV_CHARP(text));
    return *cache;
}

/* New reference or null. May run Python code (the instance's attributes). */
PyObject *get_attrib(PyObject *object, PyObject **cache, const char *text)
{
    PyObject *name = cached_name(cache, text);
    if (name == NULL)
        return NULL;
    return PyObject_GetAttr(object, name);
}

/* May run Python code. */
int get_boolean_attrib(PyObject *object, PyObject *name)
{
    if (name == NULL)
        return -1;
    PyRef value = PyRef::steal(PyObject_GetAttr(object, name));
    if (!value)
        return -1;
    int truth = PyObject_IsTrue(value.get());
    return truth < 0 ? -1 : truth;
}

/* May run Python code (attribute reads, hashing of the co_name values). */
int set_catch_info_list(ExcData *data, PyObject *list)
{
    tv_clear_ref(&data->catch_info);
    if (list == NULL || !PyList_Check(list) || PyList_GET_SIZE(list) == 0)
        return 0;
    data->catch_info = PyDict_New();
    if (data->catch_info == NULL)
        return -1;
    PyRef table = PyRef::incref(data->catch_info);
    /* Attribute code may change the list: the length is re-read each time
     * against a shrinking list, and items added meanwhile are not read, so
     * that a list that keeps growing cannot keep the walk going. */
    Py_ssize_t given = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < given && i < PyList_GET_SIZE(list); i++) {
        PyRef item = PyRef::incref(PyList_GET_ITEM(list, i));
        if (!item) {
            if (PyErr_Occurred())
                return -1;
            continue;
        }
        PyRef co_name = PyRef::steal(get_attrib(item.get(), &data->co_name_str, "co_name"));
        if (!co_name)
            return -1;
        PyObject *entries = PyDict_GetItem(table.get(), co_name.get()); /* borrowed */
        if (entries == NULL) {
            if (PyErr_Occurred())
                return -1;
            PyRef fresh = PyRef::steal(PyList_New(0));
            if (!fresh || PyDict_SetItem(table.get(), co_name.get(), fresh.get()) != 0)
                return -1;
            entries = fresh.get();
        }
        if (PyList_Append(entries, item.get()) != 0)
            return -1;
    }
    return 0;
}

int mod_name_matches(ExcData *data, PyObject *mod_name, PyObject *frame)
{
    if (mod_name == NULL || !PyString_Check(mod_name) || !tv_is_py_frame(frame))
        return 0;
    if (strcmp(PyString_AS_STRING(mod_name), "*") == 0)
        return 1;
    PyObject *key = cached_name(&data->name_str, "__name__");
    if (key == NULL)
        return -1;
    PyObject *globals = ((PyFrameObject *)frame)->f_globals; /* borrowed */
    PyObject *name = globals != NULL && PyDict_Check(globals) ? PyDict_GetItem(globals, key) : NULL;
    if (name == NULL || !PyString_Check(name))
        return 0;
    return strcmp(PyString_AS_STRING(name), PyString_AS_STRING(mod_name)) == 0;
}

/* May run Python code (the instance's attribute, the class lookup). */
int containing_class_matches(ExcData *data, PyObject *instance, PyObject *frame)
{
    PyRef wanted = PyRef::steal(get_attrib(instance, &data->containing_class_str, "containing_class"));
    if (!wanted || !PyString_Check(wanted.get()) || !tv_is_py_frame(frame))
        return -1;
    if (strcmp(PyString_AS_STRING(wanted.get()), "*") == 0)
        return 1;
    PyFrameObject *f = (PyFrameObject *)frame;
    PyRef cls = PyRef::steal(GetContainingClass((PyObject *)f->f_code, f->f_globals));
    if (!cls)
        return -1;
    if (cls.get() == Py_None)
        return 0;
    const char *name = GetPyClassName(cls.get());
    return name != NULL && strcmp(name, PyString_AS_STRING(wanted.get())) == 0;
}

/* New reference to the frame's entry, or null with no exception pending.
 * May run Python code. */
PyObject *find_catch_info(ExcData *data, PyObject *frame)
{
    DPRINTF(kDPrintfExceptions, "find_catch_info\n");
    if (data->catch_info == NULL || !tv_is_py_frame(frame)) {
        DPRINTF(kDPrintfExceptions, "  null dict or not frame\n");
        return NULL;
    }
    PyRef table = PyRef::incref(data->catch_info);
    PyObject *co_name = ((PyFrameObject *)frame)->f_code->co_name; /* borrowed */
    PyRef entries = PyRef::incref(PyDict_GetItem(table.get(), co_name));
    if (!entries) {
        PyErr_Clear();
        DPRINTF(kDPrintfExceptions, "  null info_list; looking for %s\n", dprint_check_pystr(co_name));
        return NULL;
    }
    if (!PyList_Check(entries.get())) {
        DPRINTF(kDPrintfExceptions, "  not list\n");
        goto failure;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); i++) {
        PyRef instance = PyRef::incref(PyList_GET_ITEM(entries.get(), i));
        PyRef mod_name = PyRef::steal(get_attrib(instance.get(), &data->mod_name_str, "mod_name"));
        if (!mod_name)
            goto failure;
        int m = mod_name_matches(data, mod_name.get(), frame);
        if (m < 0)
            goto failure;
        if (m == 0)
            continue;
        DPRINTF(kDPrintfExceptions, "  match1\n");
        m = containing_class_matches(data, instance.get(), frame);
        if (m < 0)
            goto failure;
        if (m > 0) {
            DPRINTF(kDPrintfExceptions, "  match2\n");
            return instance.release();
        }
    }
    return NULL;

failure:
    DPRINTF(kDPrintfExceptions, "  failure\n");
    PyErr_Clear();
    return NULL;
}

int get_prints_and_parent(ExcData *data, PyObject *instance, int *prints, int *parent)
{
    *prints = get_boolean_attrib(instance, cached_name(&data->prints_str, "prints"));
    if (*prints < 0)
        return -1;
    *parent = get_boolean_attrib(instance, cached_name(&data->parent_str, "parent"));
    return *parent < 0 ? -1 : 0;
}

/* May run Python code. */
int frame_prints_exc(ExcData *data, PyObject *frame)
{
    PyRef entry = PyRef::steal(find_catch_info(data, frame));
    DPRINTF(kDPrintfExceptions, "frame_prints_exc");
    if (!entry) {
        DPRINTF(kDPrintfExceptions, "catch_info == NULL\n");
        return 0;
    }
    int prints = 0, parent = 0;
    if (get_prints_and_parent(data, entry.get(), &prints, &parent) != 0) {
        DPRINTF(kDPrintfExceptions, "get_prints_and_parent failed\n");
        PyErr_Clear();
        return 0;
    }
    DPRINTF(kDPrintfExceptions, "prints=%i, parent=%i\n", prints, parent);
    return prints && !parent;
}

/* May run Python code. */
int parent_frame_prints_exc(ExcData *data, PyObject *frame)
{
    PyRef entry = PyRef::steal(find_catch_info(data, frame));
    if (!entry)
        return 0;
    int prints = 0, parent = 0;
    if (get_prints_and_parent(data, entry.get(), &prints, &parent) != 0) {
        PyErr_Clear();
        return 0;
    }
    return prints && parent;
}
