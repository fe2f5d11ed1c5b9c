/* Our extensions beyond the 62 methods are switched on here, by name. Every
 * option is an int that defaults to 0, and with every option at 0 the
 * module behaves as it always has. Options are process-wide settings: init
 * and reset keep them. */
#ifndef TVELKOR_OPTIONS_H
#define TVELKOR_OPTIONS_H

#include "common/compat.h"

#include <stdint.h>

struct tracer_options {
    int32_t fast_running;     /* line events only where a stop can happen */
    int32_t precise_handlers; /* handler prediction that reads past the clause */
    int32_t native_breakpoints; /* breakpoints decided in the core; stops reported with their errors */
    int32_t interrupt_fd;     /* above 0: SIGINT writes a byte to it (interrupts.h) */
};

/* set_options(dict): checks every item before it changes any, then applies
 * them and answers a new dict of all options in force. Unknown names raise
 * ValueError, values that are not ints TypeError; both name the option. */
PyObject *tracer_set_options(PyObject *options);

#endif
