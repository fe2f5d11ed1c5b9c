#include "exceptions/exceptops.h"
#include <string.h>
void init_exc_data(ExcData *data) { memset(data, 0, sizeof(*data)); }
void reset_exc_data(ExcData *) {}
int set_frame_exc_info(ExcData *, PyObject *, PyObject *) { return 0; }
PyObject *find_frame_exc_info(ExcData *, PyObject *) { return NULL; }
int forget_frame_exc_info(ExcData *, PyObject *) { return 0; }
int gc_exc_info_for_frame(ExcData *) { return 0; }
int ref_count_in_tb(PyObject *, PyObject *) { return 0; }
