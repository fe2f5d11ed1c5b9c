/* Python call helpers. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static PyObject *call_with_tuple(PyObject *callable, PyObject *args)
{
    if (args == NULL)
        return NULL;
    PyObject *result = PyObject_CallObject(callable, args);
    Py_DECREF(args);
    return result;
}

PyObject *do_one_arg_call(PyObject *callable, PyObject *a)
{
    return call_with_tuple(callable, PyTuple_Pack(1, a));
}

PyObject *do_two_arg_call(PyObject *callable, PyObject *a, PyObject *b)
{
    return call_with_tuple(callable, PyTuple_Pack(2, a, b));
}

PyObject *do_three_arg_call(PyObject *callable, PyObject *a, PyObject *b, PyObject *c)
{
    return call_with_tuple(callable, PyTuple_Pack(3, a, b, c));
}

uint32_t get_stack_depth(PyThreadState *tstate)
{
    if (tstate == NULL)
        tstate = PyThreadState_GET();
    uint32_t depth = 0;
    for (PyObject *f = (PyObject *)tstate->frame; f != NULL; f = frame_back(f))
        depth++;
    return depth;
}

const char *_pystring_to_c_string(PyObject *object)
{
    return PyString_AsString(object);
}

char *_pystring_to_c_string_copy(PyObject *object)
{
    const char *text = _pystring_to_c_string(object);
    if (text == NULL)
        return NULL;
    char *copy = strdup(text);
    if (copy == NULL) {
        do_dprintf(kDPrintfNames, "FAILURE: Out of memory copying string: %s", text);
        PyErr_Clear();
    }
    return copy;
}

PyObject *get_module_fct(const char *module_name, const char *function_name)
{
    PyRef module = PyRef::steal(PyImport_ImportModule(TV_CHARP(module_name)));
    if (!module) {
        do_dprintf(kDPrintfCallHelpers, "module %s not found\n", module_name);
        return NULL;
    }
    PyRef fct = PyRef::steal(PyObject_GetAttrString(module.get(), TV_CHARP(function_name)));
    if (!fct) {
        do_dprintf(kDPrintfCallHelpers, "%s.%s function not found\n", module_name, function_name);
        return NULL;
    }
    if (!PyCallable_Check(fct.get())) {
        do_dprintf(kDPrintfCallHelpers, "%s.%s is not callable\n", module_name, function_name);
        return NULL;
    }
    return fct.release();
}

/* dlsym on the whole process needs no symbol prefix; the 512-byte bound on
 * names is kept so that the contract is the same on every platform. */
void *lookup_python_function(const char *name)
{
    enum { kSymbolBufferSize = 512 };
    if (name == NULL || strlen(name) > kSymbolBufferSize - 2)
        return NULL;
    void *self = dlopen(NULL, RTLD_LAZY);
    if (self == NULL)
        return NULL;
    void *addr = dlsym(self, name);
    dlclose(self);
    return addr;
}
