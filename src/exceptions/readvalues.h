/* The values that the reading of bytecode without running it (safeeval.h)
 * knows, and what it can tell of them without running code: attributes read
 * from dictionaries and fields, items of tuples and lists, truth, equality,
 * class tests, and the exception a handler will see. Every object is
 * borrowed from where it was read; nothing here makes an object, takes a
 * reference or runs Python code. */
#ifndef TVELKOR_READVALUES_H
#define TVELKOR_READVALUES_H

#include "exceptions/prediction.h"

enum sv_kind {
    kSvUnknown,
    kSvObject,     /* obj */
    kSvNothing,    /* a name found nowhere, an attribute that is not there */
    kSvInt,        /* n */
    kSvTuple,      /* count items of the pool from index n */
    kSvPendingExc, /* the instance that type(*obj) will make when the handler runs */
    kSvCaughtTb,   /* the traceback of the exception being handled */
};

struct sv_value {
    int kind;
    PyObject *obj;
    PyObject *type; /* kSvPendingExc */
    long n;
    int count;
};

enum {
    kSvPool = 48, /* items of the tuples one reading builds */
    kSvMaxClassLookup = 32,
};

struct sv_shared {
    sv_value pool[kSvPool];
    int npool;
    int budget;
    int forks;
};

/* What an attribute read without running code gives. */
enum attr_result { kAttrFound, kAttrMissing, kAttrCannot };

sv_value sv_unknown(void);
sv_value sv_object(PyObject *o); /* unknown for null */
sv_value sv_nothing(void);
sv_value sv_int(long n);
sv_value sv_bool(int truth); /* unknown for -1 */
/* A tuple of `count` values, copied into the pool; unknown when it is full. */
sv_value sv_tuple(sv_shared *sh, const sv_value *items, int count);
sv_value sv_caught_tb(void);

/* An object whose operators are C code of its own type. */
bool is_plain_object(const sv_value &v);
bool string_is(PyObject *s, const char *text);
/* The value of a name in a namespace dictionary (borrowed), or null. */
PyObject *dict_lookup(PyObject *ns, PyObject *name);
/* The builtins dictionary a function's globals lead to, or null. */
PyObject *builtins_of(PyObject *globals);
/* An attribute of a class found in its dictionaries (the method resolution
 * order of a new-style class, the bases of a classic one, depth first),
 * borrowed; no descriptor is applied. */
PyObject *class_dict_lookup(PyObject *cls, PyObject *name);

/* The exception being handled as the handler will see it, and its class. */
sv_value caught_value(const exc_query *q);
PyObject *caught_type(const exc_query *q);

attr_result value_attr(sv_shared *sh, const sv_value &base, PyObject *name, sv_value *out);
/* Whether storing this attribute needs no code: the generic protocol with
 * no data descriptor of the name, or a classic instance without
 * __setattr__. */
bool plain_store_target(PyObject *o, PyObject *name);

/* The answers below are 1, 0, or -1 when telling may run code. */
bool as_long(const sv_value &v, long *n);
bool value_item(const sv_shared *sh, const sv_value &seq, long index, sv_value *out);
int value_length(const sv_value &seq); /* -1 for what is no tuple or list */
int value_truth(const sv_value &v);
bool same_value(const sv_value &a, const sv_value &b);
int values_equal(const sv_value &a, const sv_value &b);
int value_contains(const sv_shared *sh, const sv_value &seq, const sv_value &needle);
int class_is_subclass(const sv_shared *sh, PyObject *sub, const sv_value &cls);
/* The class isinstance() finds, when no __class__ of its own stands in the
 * way; null otherwise. */
PyObject *value_class(const sv_value &v);
int value_isinstance(const sv_shared *sh, const sv_value &v, const sv_value &cls);
int value_exc_matches(const sv_shared *sh, const sv_value &err, const sv_value &cls);

#endif
