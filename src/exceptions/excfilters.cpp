#include "common/stubs.h"
#include "exceptions/exceptops.h"
void __tracer_init_exception_filters(CU_HashTable *table) { CU_InitHashTable(table, 4); }
void __tracer_clear_exception_filters(CU_HashTable *) {}
ExcFilter *__tracer_exc_filtered(CU_HashTable *, file_ops_data *, const char *, PyObject *) { return NULL; }
ExcFilter *__tracer_add_exc_filter(CU_HashTable *, file_ops_data *, const char *, PyObject *) { return NULL; }
void __tracer_del_exc_filter(CU_HashTable *, const char *, PyObject *) {}
int __tracer_exc_filtered_hack(const char *, int) { return 0; }
int frame_handlers_ignored(PyObject *, PyObject *) { return 0; }
