/* Exception analysis: handler prediction from bytecode, ignored exception
 * locations and ignored handlers, the catch-info list of printing functions,
 * and the per-frame exception records. */
#ifndef TVELKOR_EXCEPTOPS_H
#define TVELKOR_EXCEPTOPS_H

#include "common/compat.h"
#include "common/hashtable.h"
#include "names/fileops.h"

struct ExcData {
    PyObject *frame_exc_info;       /* owned dict frame -> exc tuple, or null when empty */
    PyObject *catch_info;           /* owned dict co_name -> list of instances, or null */
    PyObject *co_name_str;          /* owned cached names, made on first use */
    PyObject *mod_name_str;
    PyObject *prints_str;
    PyObject *parent_str;
    PyObject *name_str;
    PyObject *containing_class_str;
};

struct ExcFilter {
    char *filename;     /* owned */
    PyObject *location; /* owned */
    ExcFilter *next;
};

/* Handler prediction; reads frames, runs no Python code except attribute
 * look-ups of class expressions. */
int __tracer_exc_handled(PyObject *frame, PyObject *ignored, PyObject *exc_type, int strict, int this_frame_only);
/* New reference; None for None; null when an attribute read failed. */
PyObject *__find_inner_frame(PyObject *traceback);

/* Filters. */
void __tracer_init_exception_filters(CU_HashTable *table);
void __tracer_clear_exception_filters(CU_HashTable *table);
ExcFilter *__tracer_exc_filtered(CU_HashTable *table, file_ops_data *fo, const char *filename, PyObject *location);
ExcFilter *__tracer_add_exc_filter(CU_HashTable *table, file_ops_data *fo, const char *filename, PyObject *location);
void __tracer_del_exc_filter(CU_HashTable *table, const char *filename, PyObject *location);
int __tracer_exc_filtered_hack(const char *filename, int line);
int frame_handlers_ignored(PyObject *frame, PyObject *ignored);

/* Catch-info list. */
int set_catch_info_list(ExcData *data, PyObject *list);
int frame_prints_exc(ExcData *data, PyObject *frame);
int parent_frame_prints_exc(ExcData *data, PyObject *frame);

/* Per-frame records. */
void init_exc_data(ExcData *data);
void reset_exc_data(ExcData *data);
int set_frame_exc_info(ExcData *data, PyObject *frame, PyObject *exc_tuple);
PyObject *find_frame_exc_info(ExcData *data, PyObject *frame);
int forget_frame_exc_info(ExcData *data, PyObject *frame);
int gc_exc_info_for_frame(ExcData *data);
int ref_count_in_tb(PyObject *traceback, PyObject *frame);

#endif
