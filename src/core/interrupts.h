/* Ctrl-C for a thread of the server's own. The interpreter runs a Python
 * signal handler in the main thread only, and only between bytecodes, so
 * while the main thread waits in C (Thread.join(), Lock.acquire()) a
 * Ctrl-C is not seen at all. With the option interrupt_fd above 0, SIGINT
 * first writes one byte to that descriptor (a pipe that a server thread
 * reads), then runs the handler it displaced, so the interpreter's own
 * handling goes on as before. */
#ifndef TVELKOR_INTERRUPTS_H
#define TVELKOR_INTERRUPTS_H

#include "common/compat.h"

#include <stdint.h>

/* Sets the descriptor (0: none, and the displaced handler is put back).
 * ValueError for a negative one, one that is not open and one that would
 * block the handler (not O_NONBLOCK); OSError when the handler cannot be
 * installed. 0 or -1. */
int interrupt_set_fd(int32_t fd);

#endif
