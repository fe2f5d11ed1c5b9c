/* Debug output: one printf-like call with a category bit, written to the
 * Python file object given to init, filtered by gDPrintfMask. Safe to call
 * anywhere the interpreter lock is held, including inside the trace function
 * and with an exception pending: it never raises, never leaves an exception
 * behind, never lets its own Python code be traced, and drops a message
 * rather than recursing. */
#ifndef TVELKOR_DPRINTF_H
#define TVELKOR_DPRINTF_H

#include "common/compat.h"
#include <stdarg.h>

enum {
    kDPrintfCallHelpers = 1,
    kDPrintfNames = 2,
    kDPrintfCore = 4,
    kDPrintfBreakpoints = 8,
    kDPrintfExceptions = 16,
    kDPrintfInput = 32,
};

extern "C" {
extern int gDPrintfMask;
extern PyObject *gDPrintfFile; /* owned; null means output is off */
}

void set_dprintf_file(PyObject *file);

/* True when a message of this category would be written: callers whose
 * arguments cost something test this first. */
static inline bool dprintf_enabled(int category)
{
    return gDPrintfFile != NULL && (category & gDPrintfMask) != 0;
}

void do_dprintf(int category, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void do_dprintfv(int category, const char *format, va_list args);

/* Cheap enough for the hot path: two tests of globals when output is off. */
#define DPRINTF(category, ...)                  \
    do {                                        \
        if (dprintf_enabled(category))          \
            do_dprintf((category), __VA_ARGS__); \
    } while (0)

/* Writes the pending exception's traceback to the output file and leaves it
 * pending. */
void DLOGEXCEPTION(void);

/* Logs and clears an error the tracer itself left pending, so that the traced
 * program never sees it. */
void discard_tracer_error(void);

static inline const char *dprint_check_str(const char *text)
{
    return text != NULL ? text : "(NULL)";
}

static inline const char *dprint_check_pystr(PyObject *object)
{
    if (object == NULL)
        return "(NULL PyObject*)";
    if (PyString_Check(object))
        return PyString_AS_STRING(object);
    return "(non-PyString PyObject*)";
}

#endif
