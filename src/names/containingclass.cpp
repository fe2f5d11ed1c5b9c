/* The class whose own dictionary defines the function of a code object,
 * searched among the classes a module holds at its top level. Only plain
 * functions stored directly in a class count; the scan allocates nothing,
 * runs no Python code and never leaves an exception set. */
#include "names/conames.h"

static bool is_class(PyObject *o)
{
    return TV_IS_TYPE_OBJECT(o) || Py_TYPE(o) == &PyClass_Type;
}

PyObject *FindInSingleClass(PyObject *cls, PyObject *code, int)
{
    PyObject *dict = NULL; /* borrowed from cls */
    if (TV_IS_TYPE_OBJECT(cls))
        dict = ((PyTypeObject *)cls)->tp_dict;
    if (dict == NULL && Py_TYPE(cls) == &PyClass_Type)
        dict = ((PyClassObject *)cls)->cl_dict;
    if (dict != NULL && PyDict_Check(dict)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (Py_TYPE(value) == &PyFunction_Type && ((PyFunctionObject *)value)->func_code == code) {
                Py_INCREF(cls);
                return cls;
            }
        }
    }
    Py_RETURN_NONE;
}

PyObject *ScanForContainingClass(PyObject *globals, PyObject *code, int depth)
{
    if (globals != NULL && PyDict_Check(globals)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(globals, &pos, &key, &value)) {
            if (!is_class(value))
                continue;
            PyObject *found = FindInSingleClass(value, code, depth + 1);
            if (found != Py_None)
                return found;
            Py_DECREF(found);
        }
    }
    Py_RETURN_NONE;
}

PyObject *GetContainingClass(PyObject *code, PyObject *globals)
{
    return ScanForContainingClass(globals, code, 0);
}

const char *GetPyClassName(PyObject *cls)
{
    if (cls == NULL)
        return NULL;
    if (TV_IS_TYPE_OBJECT(cls))
        return ((PyTypeObject *)cls)->tp_name;
    if (Py_TYPE(cls) == &PyClass_Type) {
        PyObject *name = ((PyClassObject *)cls)->cl_name;
        return name != NULL && PyString_Check(name) ? PyString_AS_STRING(name) : NULL;
    }
    return NULL;
}
