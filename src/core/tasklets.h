/* Tasklets of Stackless under the tracer. A thread's tasklets share its
 * thread state, and so its thread record, but not its trace function: this
 * build of Stackless keeps tracing per tasklet, and a tasklet starts without
 * it. The tracer therefore takes itself out of a tasklet that is switched
 * away from and puts itself into the tasklet that runs next. Other builds
 * have no tasklets, and these calls do nothing there. */
#ifndef TVELKOR_TASKLETS_H
#define TVELKOR_TASKLETS_H

#include "common/compat.h"

#if TV_TASKLETS
/* Follow tasklet switches while tracing is on, and stop following them. */
void tasklets_trace_started(void);
void tasklets_trace_stopped(void);
/* Where an exception goes once it leaves `outermost`, the last frame of the
 * running tasklet: the frame where the main tasklet waits (borrowed), or
 * null. Sets *handled when the tasklet's end swallows it (TaskletExit). */
PyObject *tasklet_exception_successor(PyObject *outermost, PyObject *exc_type, int *handled);
#else
static inline void tasklets_trace_started(void) {}
static inline void tasklets_trace_stopped(void) {}
static inline PyObject *tasklet_exception_successor(PyObject *, PyObject *, int *) { return NULL; }
#endif

#endif
