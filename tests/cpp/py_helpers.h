// Helpers for C++ tests that run Python code in the test interpreter: run a
// snippet in __main__, evaluate an expression, a recording output file, and
// the module itself, created once by its entry point.
#ifndef TVELKOR_TESTS_PY_HELPERS_H
#define TVELKOR_TESTS_PY_HELPERS_H

#include "common/compat.h"
#include "common/pyref.h"

#include <gtest/gtest.h>
#include <string>

extern "C" void TV_CAT(init, TVELKOR_MODULE_NAME)(void);

namespace pyt {

inline PyObject *main_dict()
{
    return PyModule_GetDict(PyImport_AddModule(TV_CHARP("__main__")));
}

// Runs statements in __main__; false (with the error printed) on failure.
inline bool exec(const char *code)
{
    PyRef r = PyRef::steal(PyRun_String(code, Py_file_input, main_dict(), main_dict()));
    if (!r) {
        PyErr_Print();
        return false;
    }
    return true;
}

// A new reference to the value of an expression in __main__.
inline PyRef eval(const char *expr)
{
    PyRef r = PyRef::steal(PyRun_String(expr, Py_eval_input, main_dict(), main_dict()));
    if (!r)
        PyErr_Print();
    return r;
}

inline std::string str(PyObject *o)
{
    return (o != NULL && PyString_Check(o)) ? std::string(PyString_AS_STRING(o), PyString_GET_SIZE(o))
                                            : std::string("<not a str>");
}

// Defines RecordingFile in __main__: parts written, flushes counted, and an
// optional failing write.
inline void define_recording_file()
{
    exec("class RecordingFile(object):\n"
         "    def __init__(self):\n"
         "        self.parts = []\n"
         "        self.flushes = 0\n"
         "        self.fail_write = False\n"
         "    def write(self, text):\n"
         "        if self.fail_write:\n"
         "            raise IOError('write fails')\n"
         "        self.parts.append(text)\n"
         "    def flush(self):\n"
         "        self.flushes += 1\n"
         "    def text(self):\n"
         "        return ''.join(self.parts)\n");
}

// The module, created by its entry point on first use and bound to the
// name `tracer` in __main__.
inline PyObject *module()
{
    static PyObject *m = NULL;
    if (m == NULL) {
        TV_CAT(init, TVELKOR_MODULE_NAME)();
        m = PyImport_AddModule(TV_CHARP(TV_MODULE_NAME_STR));
        PyDict_SetItemString(main_dict(), "tracer", m);
    }
    return m;
}

// Fetches the pending exception and clears it; the type, or null.
struct Pending {
    PyObject *type = NULL, *value = NULL, *tb = NULL;
    Pending() { PyErr_Fetch(&type, &value, &tb); }
    ~Pending()
    {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
    }
    Pending(const Pending &) = delete;
    Pending &operator=(const Pending &) = delete;
    bool is(PyObject *exc) const { return type != NULL && PyErr_GivenExceptionMatches(type, exc); }
};

} // namespace pyt

#endif
