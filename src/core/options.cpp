/* The option table: the one list of option names, where each lives in
 * gSelf.options, and what must happen when one changes. */
#include "core/options.h"
#include "common/pyref.h"
#include "core/fastrun.h"
#include "core/interrupts.h"

#include <limits.h>

struct option_def {
    const char *name;
    int32_t tracer_options::*field;
};

static const option_def kOptions[] = {
    {"fast_running", &tracer_options::fast_running},
    {"precise_handlers", &tracer_options::precise_handlers},
    {"native_breakpoints", &tracer_options::native_breakpoints},
    {"interrupt_fd", &tracer_options::interrupt_fd},
};
static const int kOptionCount = (int)(sizeof(kOptions) / sizeof(kOptions[0]));

static const option_def *find_option(PyObject *name)
{
    if (!PyString_Check(name))
        return NULL;
    for (int i = 0; i < kOptionCount; i++)
        if (strcmp(PyString_AS_STRING(name), kOptions[i].name) == 0)
            return &kOptions[i];
    return NULL;
}

/* 0 with *value set, or -1 with the error that names the option. */
static int option_value(PyObject *name, PyObject *obj, int32_t *value)
{
    if (!PyInt_Check(obj) && !PyLong_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "option '%s' takes an int, not %.100s", PyString_AS_STRING(name),
                     Py_TYPE(obj)->tp_name);
        return -1;
    }
    long v = PyInt_AsLong(obj);
    if ((v == -1 && PyErr_Occurred()) || v < INT32_MIN || v > INT32_MAX) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "option '%s' is out of range", PyString_AS_STRING(name));
        return -1;
    }
    *value = (int32_t)v;
    return 0;
}

static PyObject *options_in_force(void)
{
    PyRef result = PyRef::steal(PyDict_New());
    if (!result)
        return NULL;
    for (int i = 0; i < kOptionCount; i++) {
        PyRef value = PyRef::steal(PyInt_FromLong(gSelf.options.*kOptions[i].field));
        if (!value || PyDict_SetItemString(result.get(), TV_CHARP(kOptions[i].name), value.get()) != 0)
            return NULL;
    }
    return result.release();
}

PyObject *tracer_set_options(PyObject *options)
{
    /* All or nothing: a bad item leaves every option as it was. */
    tracer_options wanted = gSelf.options;
    Py_ssize_t pos = 0;
    PyObject *name, *obj; /* borrowed from the dict */
    while (PyDict_Next(options, &pos, &name, &obj)) {
        const option_def *def = find_option(name);
        if (def == NULL) {
            PyRef text = PyRef::steal(PyObject_Repr(name));
            PyErr_Format(PyExc_ValueError, "unknown option %.200s",
                         text ? PyString_AsString(text.get()) : "?");
            return NULL;
        }
        if (option_value(name, obj, &(wanted.*def->field)) != 0)
            return NULL;
    }
    /* The one option that can still fail, so it goes last. */
    if (wanted.interrupt_fd != gSelf.options.interrupt_fd && interrupt_set_fd(wanted.interrupt_fd) != 0)
        return NULL;
    gSelf.options = wanted;
    fast_running_update();
    return options_in_force();
}
