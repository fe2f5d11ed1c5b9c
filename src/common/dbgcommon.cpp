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
