/* The input wait and the host I/O wrappers. WaitOnStdin runs with the
 * interpreter lock released and touches no Python object. */
#ifndef TVELKOR_IOOPS_H
#define TVELKOR_IOOPS_H

#include "common/compat.h"
#include <stdio.h>

int GetFileBufferCount(FILE *stream);
/* malloc'ed; null with an exception set. */
int *CreateFDArray(PyObject *list);
/* 2: the stream is readable; 3: only another descriptor is; 1: failure. */
int WaitOnStdin(FILE *stream, const int *fds, int count);

PyObject *__tracer_wait_for_input(PyObject *file, PyObject *list);
PyObject *__tracer_file_set_encoding(PyObject *file, const char *encoding);
PyObject *__tracer_file_write_object(PyObject *object, PyObject *file, int flags);
PyObject *__tracer_copy_into_buffer(char *buffer, int buffer_len, int offset, const char *data, int data_len);
PyObject *__tracer_frame_locals_to_fast(PyObject *frame, int clear);

#endif
