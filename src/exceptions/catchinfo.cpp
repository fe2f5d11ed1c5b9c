#include "common/stubs.h"
#include "exceptions/exceptops.h"
int set_catch_info_list(ExcData *, PyObject *) { tv_not_implemented("set_exc_catch_info_list"); return -1; }
int frame_prints_exc(ExcData *, PyObject *) { return 0; }
int parent_frame_prints_exc(ExcData *, PyObject *) { return 0; }
