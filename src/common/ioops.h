/* The input wait and the host I/O wrappers.
 *
 * The wait runs with the interpreter lock released and touches no Python
 * object there: the caller reads the stream's descriptor and builds the
 * descriptor array first. It uses poll(), so descriptors of any number can
 * be waited for. */
#ifndef TVELKOR_IOOPS_H
#define TVELKOR_IOOPS_H

#include "common/compat.h"
#include <stdio.h>

/* Bytes the stdio stream has read ahead and not handed out yet; 0 when the
 * platform's stream layout is unknown or another thread holds the stream. */
int GetFileBufferCount(FILE *stream);
/* malloc'ed, one slot per item of the exact list (one slot holding -1 for an
 * empty list); *count is the number of slots. Null with an exception set.
 * Calls each item's fileno(): Python code. */
int *CreateFDArray(PyObject *list, int *count);
/* 2: the stream's descriptor is readable; 3: only another descriptor is;
 * 1: failure. Negative descriptors of the array are skipped. Call without
 * the interpreter lock. With `log_state` non-null (the caller's saved thread
 * state), each input-wait message is written with the interpreter lock taken
 * back for it. */
int WaitOnDescriptors(int stream_fd, const int *fds, int count, PyThreadState *log_state);

/* May run Python code (fileno() of the items, debug output). */
PyObject *tracer_wait_for_input(PyObject *file, PyObject *list);
PyObject *tracer_file_set_encoding(PyObject *file, const char *encoding);
/* Runs the file's write method: Python code. */
PyObject *tracer_file_write_object(PyObject *object, PyObject *file, int flags);
PyObject *tracer_copy_into_buffer(char *buffer, int buffer_len, int offset, const char *data, int data_len);
PyObject *tracer_frame_locals_to_fast(PyObject *frame, int clear);

#endif
