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
    /* Cached attribute names, each owned, made on first use. */
    PyObject *co_name_str;          /* owned "co_name" */
    PyObject *mod_name_str;         /* owned "mod_name" */
    PyObject *prints_str;           /* owned "prints" */
    PyObject *parent_str;           /* owned "parent" */
    PyObject *name_str;             /* owned "__name__"; kept by reset */
    PyObject *containing_class_str; /* owned "containing_class"; kept by reset */
};

struct ExcFilter {
    char *filename;     /* owned */
    PyObject *location; /* owned */
    ExcFilter *next;    /* next record of the same hash number, owned by the chain */
};

/* Handler prediction; reads frames, runs no Python code except attribute
 * look-ups of class expressions. */
int tracer_exc_handled(PyObject *frame, PyObject *ignored, PyObject *exc_type, int strict, int this_frame_only);
/* PyErr_GivenExceptionMatches with the same answers; runs no code for
 * classes of the plain metaclass. */
int tv_exc_matches(PyObject *err, PyObject *exc);
/* New reference; None for None; null with an error set when an attribute
 * read failed or a chain of traceback-like objects does not end. */
PyObject *find_inner_frame(PyObject *traceback);
/* Bytecode reading, for the prediction and its tests. Positions point into
 * the frame's co_code string; nothing reads at or past `end`. */
void get_frame_pyc(PyObject *frame, const unsigned char **start, const unsigned char **end);
int exc_stop_iter_handled(PyObject *frame, PyObject *exc_type, const unsigned char *start,
                          const unsigned char *end);

/* Filters. */
void tracer_init_exception_filters(CU_HashTable *table);
void tracer_clear_exception_filters(CU_HashTable *table);
ExcFilter *tracer_exc_filtered(CU_HashTable *table, file_ops_data *fo, const char *filename, PyObject *location);
ExcFilter *tracer_add_exc_filter(CU_HashTable *table, file_ops_data *fo, const char *filename, PyObject *location);
void tracer_del_exc_filter(CU_HashTable *table, const char *filename, PyObject *location);
void tracer_free_exc_filter(ExcFilter *record);
/* 0 for an int or a tuple whose first two items are ints; else -1 with
 * TypeError set. Such objects name no location. */
int exc_location_check(PyObject *location);
int tracer_exc_filtered_hack(const char *filename, int line);
int frame_handlers_ignored(PyObject *frame, PyObject *ignored);

/* Catch-info list. Searches may run Python code (instance attributes). */
int set_catch_info_list(ExcData *data, PyObject *list);
PyObject *find_catch_info(ExcData *data, PyObject *frame);
int mod_name_matches(ExcData *data, PyObject *mod_name, PyObject *frame);
int containing_class_matches(ExcData *data, PyObject *instance, PyObject *frame);
PyObject *get_attrib(PyObject *object, PyObject **cache, const char *text);
int get_boolean_attrib(PyObject *object, PyObject *name);
int get_prints_and_parent(ExcData *data, PyObject *instance, int *prints, int *parent);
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
