#include "common/ioops.h"
#include "common/stubs.h"
int GetFileBufferCount(FILE *) { return 0; }
int *CreateFDArray(PyObject *) { tv_not_implemented("WaitForInput"); return NULL; }
int WaitOnStdin(FILE *, const int *, int) { return 1; }
PyObject *__tracer_wait_for_input(PyObject *, PyObject *) { return tv_not_implemented("WaitForInput"); }
PyObject *__tracer_file_set_encoding(PyObject *, const char *) { return tv_not_implemented("PyFile_SetEncoding"); }
PyObject *__tracer_file_write_object(PyObject *, PyObject *, int) { return tv_not_implemented("PyFile_WriteObject"); }
PyObject *__tracer_copy_into_buffer(char *, int, int, const char *, int) { return tv_not_implemented("CopyIntoBuffer"); }
PyObject *__tracer_frame_locals_to_fast(PyObject *, int) { return tv_not_implemented("PyFrame_LocalsToFast"); }
