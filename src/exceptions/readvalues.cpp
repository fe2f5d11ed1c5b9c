/* Values of the reading without running code (readvalues.h). */
#include "exceptions/readvalues.h"
#include "common/dbgcommon.h"

#include <string.h>
#include <structmember.h>

sv_value sv_unknown(void)
{
    sv_value v;
    v.kind = kSvUnknown;
    v.obj = NULL;
    v.type = NULL;
    v.n = 0;
    v.count = 0;
    return v;
}

sv_value sv_object(PyObject *o)
{
    sv_value v = sv_unknown();
    if (o != NULL) {
        v.kind = kSvObject;
        v.obj = o;
    }
    return v;
}

sv_value sv_nothing(void)
{
    sv_value v = sv_unknown();
    v.kind = kSvNothing;
    return v;
}

sv_value sv_int(long n)
{
    sv_value v = sv_unknown();
    v.kind = kSvInt;
    v.n = n;
    return v;
}

sv_value sv_bool(int truth)
{
    return truth < 0 ? sv_unknown() : sv_object(truth ? Py_True : Py_False);
}

/* A tuple of `count` values, copied into the pool; unknown when it is full. */
sv_value sv_tuple(sv_shared *sh, const sv_value *items, int count)
{
    if (count < 0 || sh->npool + count > kSvPool)
        return sv_unknown();
    sv_value v = sv_unknown();
    v.kind = kSvTuple;
    v.n = sh->npool;
    v.count = count;
    for (int i = 0; i < count; i++)
        sh->pool[sh->npool++] = items[i];
    return v;
}

static bool has_descr_get(PyObject *o)
{
    PyTypeObject *t = Py_TYPE(o);
    return PyType_HasFeature(t, Py_TPFLAGS_HAVE_CLASS) && t->tp_descr_get != NULL;
}

static bool has_descr_set(PyObject *o)
{
    PyTypeObject *t = Py_TYPE(o);
    return PyType_HasFeature(t, Py_TPFLAGS_HAVE_CLASS) && t->tp_descr_set != NULL;
}

static bool is_heap_type(PyTypeObject *t)
{
    return (t->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0;
}

/* An object whose operators are C code of its own type: not an instance of
 * a Python class. */
bool is_plain_object(const sv_value &v)
{
    if (v.kind == kSvInt || v.kind == kSvTuple)
        return true;
    if (v.kind != kSvObject)
        return false;
    /* A weak proxy forwards to its referent, which may be anything. */
    return !is_heap_type(Py_TYPE(v.obj)) && !PyInstance_Check(v.obj) && !PyWeakref_CheckProxy(v.obj);
}

/* Whether the type answers its truth with a slot of its own. */
static bool has_truth_slot(PyTypeObject *t)
{
    return (t->tp_as_number != NULL && t->tp_as_number->nb_nonzero != NULL) ||
           (t->tp_as_mapping != NULL && t->tp_as_mapping->mp_length != NULL) ||
           (t->tp_as_sequence != NULL && t->tp_as_sequence->sq_length != NULL);
}

/* A classic class's attribute, depth first through its bases. */
static PyObject *classic_lookup(PyObject *cls, PyObject *name, int depth)
{
    if (depth > kSvMaxClassLookup || !PyClass_Check(cls))
        return NULL;
    PyClassObject *c = (PyClassObject *)cls;
    PyObject *v = c->cl_dict != NULL && PyDict_Check(c->cl_dict) ? PyDict_GetItem(c->cl_dict, name) : NULL;
    if (v != NULL || c->cl_bases == NULL || !PyTuple_Check(c->cl_bases))
        return v;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(c->cl_bases); i++) {
        v = classic_lookup(PyTuple_GET_ITEM(c->cl_bases, i), name, depth + 1);
        if (v != NULL)
            return v;
    }
    return NULL;
}

bool string_is(PyObject *s, const char *text)
{
    return s != NULL && PyString_Check(s) && strcmp(PyString_AS_STRING(s), text) == 0;
}

/* The names the reading looks up, interned once and kept, so that no
 * string is made per reading. Null when interning failed; no rule then
 * applies. */
struct sv_names {
    PyObject *getattr, *setattr, *klass, *init, *new_, *builtins, *args;
};

static const sv_names *names(void)
{
    static sv_names n;
    static bool made;
    if (!made) {
        n.getattr = PyString_InternFromString("__getattr__");
        n.setattr = PyString_InternFromString("__setattr__");
        n.klass = PyString_InternFromString("__class__");
        n.init = PyString_InternFromString("__init__");
        n.new_ = PyString_InternFromString("__new__");
        n.builtins = PyString_InternFromString("__builtins__");
        n.args = PyString_InternFromString("args");
        if (n.getattr == NULL || n.setattr == NULL || n.klass == NULL || n.init == NULL || n.new_ == NULL ||
            n.builtins == NULL || n.args == NULL) {
            PyErr_Clear();
            return NULL;
        }
        made = true;
    }
    return &n;
}

#if TV_NEW_STYLE_EXCEPTIONS
/* BaseException's descriptor of `args`, which reads a field. */
static PyObject *base_exception_args_descr(void)
{
    static PyObject *descr;
    const sv_names *n = names();
    if (descr == NULL && n != NULL && PyType_Check(PyExc_BaseException))
        descr = _PyType_Lookup((PyTypeObject *)PyExc_BaseException, n->args);
    return descr;
}
#endif

/* A descriptor that reads an object field of the instance: a member of
 * object type, or BaseException's args. */
static attr_result read_field_descr(PyObject *o, PyObject *descr, PyObject **out)
{
#if TV_NEW_STYLE_EXCEPTIONS
    if (descr == base_exception_args_descr() && PyExceptionInstance_Check(o)) {
        PyObject *args = ((PyBaseExceptionObject *)o)->args;
        *out = args != NULL ? args : Py_None;
        return kAttrFound;
    }
#endif
    if (strcmp(Py_TYPE(descr)->tp_name, "member_descriptor") != 0)
        return kAttrCannot;
    PyMemberDescrObject *md = (PyMemberDescrObject *)descr;
    PyMemberDef *m = md->d_member;
    if (m == NULL || (m->type != T_OBJECT && m->type != T_OBJECT_EX) || md->d_type == NULL ||
        !PyObject_TypeCheck(o, md->d_type))
        return kAttrCannot;
    PyObject *v = *(PyObject **)((char *)o + m->offset);
    if (v == NULL && m->type == T_OBJECT_EX)
        return kAttrMissing;
    *out = v != NULL ? v : Py_None;
    return kAttrFound;
}

/* An attribute of a new-style class: its dictionaries along the method
 * resolution order, with the plain metaclass in front of none of them. */
static attr_result type_attr(PyTypeObject *t, PyObject *name, PyObject **out)
{
    PyTypeObject *meta = Py_TYPE(t);
    if (meta->tp_getattro != PyType_Type.tp_getattro)
        return kAttrCannot;
    if (_PyType_Lookup(meta, name) != NULL)
        return kAttrCannot; /* the metaclass's own attribute, maybe a descriptor */
    PyObject *v = _PyType_Lookup(t, name);
    if (v == NULL)
        return kAttrMissing;
    if (has_descr_get(v))
        return kAttrCannot;
    *out = v;
    return kAttrFound;
}

/* What getattr(o, name) gives when no code runs to find it. */
static attr_result object_attr(PyObject *o, PyObject *name, PyObject **out)
{
    if (name == NULL || !PyString_CheckExact(name))
        return kAttrCannot;
    if (PyModule_CheckExact(o)) {
        PyObject *dict = PyModule_GetDict(o);
        PyObject *v = dict != NULL ? PyDict_GetItem(dict, name) : NULL;
        if (v == NULL)
            return kAttrMissing;
        *out = v;
        return kAttrFound;
    }
    if (TV_IS_TYPE_OBJECT(o))
        return type_attr((PyTypeObject *)o, name, out);
    const char *text = PyString_AS_STRING(name);
    if (PyClass_Check(o)) {
        if (text[0] == '_' && text[1] == '_')
            return kAttrCannot; /* __dict__, __bases__, __name__ are read apart */
        PyObject *v = classic_lookup(o, name, 0);
        if (v == NULL)
            return kAttrMissing;
        if (has_descr_get(v))
            return kAttrCannot;
        *out = v;
        return kAttrFound;
    }
    if (PyInstance_Check(o)) {
        PyInstanceObject *inst = (PyInstanceObject *)o;
        if (text[0] == '_' && text[1] == '_')
            return kAttrCannot;
        PyObject *v = inst->in_dict != NULL && PyDict_Check(inst->in_dict) ? PyDict_GetItem(inst->in_dict, name) : NULL;
        if (v != NULL) {
            *out = v;
            return kAttrFound;
        }
        v = classic_lookup((PyObject *)inst->in_class, name, 0);
        if (v == NULL) {
            const sv_names *n = names();
            return n == NULL || classic_lookup((PyObject *)inst->in_class, n->getattr, 0) != NULL ? kAttrCannot
                                                                                                  : kAttrMissing;
        }
        if (has_descr_get(v))
            return kAttrCannot;
        *out = v;
        return kAttrFound;
    }
    PyTypeObject *t = Py_TYPE(o);
    if (t->tp_getattro != PyObject_GenericGetAttr)
        return kAttrCannot; /* __getattribute__ or __getattr__ of its own, or C code */
    PyObject *descr = _PyType_Lookup(t, name);
    if (descr != NULL && has_descr_get(descr) && has_descr_set(descr))
        return read_field_descr(o, descr, out);
    PyObject **dictptr = _PyObject_GetDictPtr(o);
    if (dictptr != NULL && *dictptr != NULL && PyDict_Check(*dictptr)) {
        PyObject *v = PyDict_GetItem(*dictptr, name);
        if (v != NULL) {
            *out = v;
            return kAttrFound;
        }
    }
    if (descr == NULL)
        return kAttrMissing;
    if (has_descr_get(descr))
        return kAttrCannot; /* a method: binding makes an object */
    *out = descr;
    return kAttrFound;
}

/* The exception being handled, as the handler will see it. The interpreter
 * makes the instance only when the handler runs; until then the value may
 * be the constructor's argument. */
sv_value caught_value(const exc_query *q)
{
    PyObject *type = q->type, *value = q->value;
    if (value == NULL || type == NULL)
        return sv_unknown();
    if (TV_IS_TYPE_OBJECT(type) && PyObject_TypeCheck(value, (PyTypeObject *)type))
        return sv_object(value);
    if (PyClass_Check(type) && PyInstance_Check(value) &&
        PyClass_IsSubclass((PyObject *)((PyInstanceObject *)value)->in_class, type))
        return sv_object(value);
#if TV_NEW_STYLE_EXCEPTIONS
    if (PyExceptionClass_Check(type) && TV_IS_TYPE_OBJECT(type)) {
        sv_value v = sv_unknown();
        v.kind = kSvPendingExc;
        v.obj = value;
        v.type = type;
        return v;
    }
#endif
    return sv_unknown();
}

sv_value sv_caught_tb(void)
{
    sv_value v = sv_unknown();
    v.kind = kSvCaughtTb;
    return v;
}

/* The class of the exception the handler sees. */
PyObject *caught_type(const exc_query *q)
{
    sv_value v = caught_value(q);
    if (v.kind == kSvObject && PyInstance_Check(v.obj))
        return (PyObject *)((PyInstanceObject *)v.obj)->in_class;
    if (v.kind == kSvObject && TV_NEW_STYLE_EXCEPTIONS)
        return (PyObject *)Py_TYPE(v.obj);
    return q->type;
}

#if TV_NEW_STYLE_EXCEPTIONS
/* An attribute of the instance that the interpreter will make from an
 * exception class and its argument, when the classes up to the first
 * built-in one neither construct it their own way nor define the attribute:
 * args is the argument tuple (two items of three for EnvironmentError), and
 * an EnvironmentError made from two or three items takes errno, strerror and
 * filename from them. */
static attr_result pending_exc_attr(sv_shared *sh, const sv_value &e, PyObject *name, sv_value *out)
{
    if (name == NULL || !PyString_CheckExact(name) || !TV_IS_TYPE_OBJECT(e.type))
        return kAttrCannot;
    PyObject *mro = ((PyTypeObject *)e.type)->tp_mro;
    if (mro == NULL || !PyTuple_Check(mro))
        return kAttrCannot;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
        PyObject *cls = PyTuple_GET_ITEM(mro, i);
        if (!TV_IS_TYPE_OBJECT(cls))
            return kAttrCannot;
        if (!is_heap_type((PyTypeObject *)cls))
            break;
        PyObject *dict = ((PyTypeObject *)cls)->tp_dict;
        const sv_names *nm = names();
        if (dict == NULL || nm == NULL || PyDict_GetItem(dict, nm->init) != NULL ||
            PyDict_GetItem(dict, nm->new_) != NULL || PyDict_GetItem(dict, name) != NULL)
            return kAttrCannot;
    }
    PyObject *raw = e.obj;
    bool env = PyType_IsSubtype((PyTypeObject *)e.type, (PyTypeObject *)PyExc_EnvironmentError) != 0;
    Py_ssize_t n = PyTuple_CheckExact(raw) ? PyTuple_GET_SIZE(raw) : -1;
    const char *text = PyString_AS_STRING(name);
    if (strcmp(text, "args") == 0) {
        sv_value items[2];
        if (raw == Py_None) {
            *out = sv_tuple(sh, items, 0);
        } else if (n < 0) {
            items[0] = sv_object(raw);
            *out = sv_tuple(sh, items, 1);
        } else if (env && n == 3) {
            items[0] = sv_object(PyTuple_GET_ITEM(raw, 0));
            items[1] = sv_object(PyTuple_GET_ITEM(raw, 1));
            *out = sv_tuple(sh, items, 2);
        } else {
            *out = sv_object(raw);
        }
        return out->kind == kSvUnknown ? kAttrCannot : kAttrFound;
    }
    if (!env)
        return kAttrCannot;
    int index = strcmp(text, "errno") == 0 ? 0 : strcmp(text, "strerror") == 0 ? 1
                                                : strcmp(text, "filename") == 0 ? 2 : -1;
    if (index < 0)
        return kAttrCannot;
    *out = (n == 2 || n == 3) && index < n ? sv_object(PyTuple_GET_ITEM(raw, index)) : sv_object(Py_None);
    return kAttrFound;
}
#endif

/* An attribute of a value. */
attr_result value_attr(sv_shared *sh, const sv_value &base, PyObject *name, sv_value *out)
{
    switch (base.kind) {
    case kSvObject: {
        PyObject *v = NULL;
        attr_result r = object_attr(base.obj, name, &v);
        if (r == kAttrFound)
            *out = sv_object(v);
        return r;
    }
    case kSvNothing:
        return kAttrMissing;
#if TV_NEW_STYLE_EXCEPTIONS
    case kSvPendingExc:
        return pending_exc_attr(sh, base, name, out);
#endif
    }
    (void)sh;
    return kAttrCannot;
}

bool as_long(const sv_value &v, long *n)
{
    if (v.kind == kSvInt) {
        *n = v.n;
        return true;
    }
    if (v.kind == kSvObject && (PyInt_CheckExact(v.obj) || PyBool_Check(v.obj))) {
        *n = PyInt_AS_LONG(v.obj);
        return true;
    }
    return false;
}

/* Item `index` of a tuple or list value. */
bool value_item(const sv_shared *sh, const sv_value &seq, long index, sv_value *out)
{
    if (seq.kind == kSvTuple) {
        if (index < 0)
            index += seq.count;
        if (index < 0 || index >= seq.count)
            return false;
        *out = sh->pool[seq.n + index];
        return true;
    }
    if (seq.kind != kSvObject || !(PyTuple_CheckExact(seq.obj) || PyList_CheckExact(seq.obj)))
        return false;
    Py_ssize_t size = PyTuple_CheckExact(seq.obj) ? PyTuple_GET_SIZE(seq.obj) : PyList_GET_SIZE(seq.obj);
    if (index < 0)
        index += (long)size;
    if (index < 0 || index >= (long)size)
        return false;
    *out = sv_object(PyTuple_CheckExact(seq.obj) ? PyTuple_GET_ITEM(seq.obj, index) : PyList_GET_ITEM(seq.obj, index));
    return true;
}

/* Items of a tuple or list value: -1 when it is neither. */
int value_length(const sv_value &seq)
{
    if (seq.kind == kSvTuple)
        return seq.count;
    if (seq.kind == kSvObject && PyTuple_CheckExact(seq.obj))
        return (int)PyTuple_GET_SIZE(seq.obj);
    if (seq.kind == kSvObject && PyList_CheckExact(seq.obj))
        return (int)PyList_GET_SIZE(seq.obj);
    return -1;
}

/* The truth of a value: 1, 0, or -1 when finding it may run code. */
int value_truth(const sv_value &v)
{
    switch (v.kind) {
    case kSvInt:
        return v.n != 0;
    case kSvTuple:
        return v.count != 0;
    case kSvCaughtTb:
        return 1;
    case kSvPendingExc:
        return has_truth_slot((PyTypeObject *)v.type) ? -1 : 1;
    case kSvObject:
        break;
    default:
        return -1;
    }
    PyObject *o = v.obj;
    if (o == Py_None)
        return 0;
    if (PyInstance_Check(o))
        return -1; /* __nonzero__ and __len__ are looked up through __getattr__ */
    if (!has_truth_slot(Py_TYPE(o)))
        return 1;
    /* Only the built-in types whose answer is their own C code's. */
    if (!(PyInt_CheckExact(o) || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) ||
          PyString_CheckExact(o) || PyUnicode_CheckExact(o) || PyTuple_CheckExact(o) || PyList_CheckExact(o) ||
          PyDict_CheckExact(o)))
        return -1;
    int truth = PyObject_IsTrue(o);
    if (truth < 0) {
        PyErr_Clear();
        return -1;
    }
    return truth;
}

bool same_value(const sv_value &a, const sv_value &b)
{
    if (a.kind != b.kind)
        return false;
    if (a.kind == kSvObject)
        return a.obj == b.obj;
    if (a.kind == kSvInt)
        return a.n == b.n;
    return a.kind == kSvNothing;
}

/* Objects whose comparison with None is C code that answers not equal. */
static bool never_equals_none(const sv_value &v)
{
    if (v.kind == kSvInt || v.kind == kSvTuple)
        return true;
    if (v.kind != kSvObject)
        return false;
    PyObject *o = v.obj;
    return PyInt_CheckExact(o) || PyBool_Check(o) || PyLong_CheckExact(o) || PyString_CheckExact(o) ||
           PyTuple_CheckExact(o) || PyList_CheckExact(o) || PyDict_CheckExact(o) || PyModule_CheckExact(o) ||
           PyFunction_Check(o) || PyClass_Check(o) || (TV_IS_TYPE_OBJECT(o) && Py_TYPE(o) == &PyType_Type);
}

static bool plain_number(const sv_value &v)
{
    return v.kind == kSvInt || (v.kind == kSvObject && (PyInt_CheckExact(v.obj) || PyBool_Check(v.obj) ||
                                                        PyLong_CheckExact(v.obj)));
}

static bool plain_str(const sv_value &v)
{
    return v.kind == kSvObject && PyString_CheckExact(v.obj);
}

/* a == b: 1, 0, or -1 when comparing may run code. */
int values_equal(const sv_value &a, const sv_value &b)
{
    long x, y;
    if (as_long(a, &x) && as_long(b, &y))
        return x == y;
    /* A str and a number: neither compares itself with the other, and the
     * interpreter's fallback answers by the types (socket.timeout's args[0]
     * is a message where an errno is tested). */
    if ((plain_number(a) && plain_str(b)) || (plain_str(a) && plain_number(b)))
        return 0;
    if (a.kind == kSvObject && b.kind == kSvObject) {
        PyObject *p = a.obj, *r = b.obj;
        if (p == Py_None || r == Py_None) {
            if (p == r)
                return 1;
            return never_equals_none(p == Py_None ? b : a) ? 0 : -1;
        }
        if (PyString_CheckExact(p) && PyString_CheckExact(r))
            return PyString_GET_SIZE(p) == PyString_GET_SIZE(r) &&
                   memcmp(PyString_AS_STRING(p), PyString_AS_STRING(r), PyString_GET_SIZE(p)) == 0;
        /* Classes of the plain metaclass, and classic classes, compare by
         * identity. */
        bool pc = PyClass_Check(p) || (TV_IS_TYPE_OBJECT(p) && Py_TYPE(p) == &PyType_Type);
        bool rc = PyClass_Check(r) || (TV_IS_TYPE_OBJECT(r) && Py_TYPE(r) == &PyType_Type);
        if (pc && rc)
            return p == r;
        return -1;
    }
    if ((a.kind == kSvObject && a.obj == Py_None && never_equals_none(b)) ||
        (b.kind == kSvObject && b.obj == Py_None && never_equals_none(a)))
        return 0;
    return -1;
}

/* needle in seq, for a tuple or list; identity first, as the interpreter's
 * test does. */
int value_contains(const sv_shared *sh, const sv_value &seq, const sv_value &needle)
{
    int n = value_length(seq);
    if (n < 0)
        return -1;
    bool unsure = false;
    for (int i = 0; i < n; i++) {
        sv_value item;
        if (!value_item(sh, seq, i, &item))
            return -1;
        if (item.kind == kSvObject && needle.kind == kSvObject && item.obj == needle.obj)
            return 1;
        int eq = values_equal(needle, item);
        if (eq > 0)
            return 1;
        if (eq < 0)
            unsure = true;
    }
    return unsure ? -1 : 0;
}

/* A class the interpreter tests against without running code. */
static bool plain_class(PyObject *c)
{
    return PyClass_Check(c) || (TV_IS_TYPE_OBJECT(c) && Py_TYPE(c) == &PyType_Type);
}

/* issubclass(sub, cls) for plain classes and tuples of them. */
int class_is_subclass(const sv_shared *sh, PyObject *sub, const sv_value &cls)
{
    if (cls.kind == kSvTuple || (cls.kind == kSvObject && PyTuple_CheckExact(cls.obj))) {
        bool unsure = false;
        int n = value_length(cls);
        for (int i = 0; i < n; i++) {
            sv_value item;
            if (!value_item(sh, cls, i, &item))
                return -1;
            int r = class_is_subclass(sh, sub, item);
            if (r > 0)
                return 1;
            if (r < 0)
                unsure = true;
        }
        return unsure ? -1 : 0;
    }
    if (cls.kind != kSvObject || sub == NULL || !plain_class(cls.obj) || !plain_class(sub))
        return -1;
    if (TV_IS_TYPE_OBJECT(sub) && TV_IS_TYPE_OBJECT(cls.obj))
        return PyType_IsSubtype((PyTypeObject *)sub, (PyTypeObject *)cls.obj) != 0;
    if (PyClass_Check(sub) && PyClass_Check(cls.obj))
        return PyClass_IsSubclass(sub, cls.obj) != 0;
    return 0;
}

/* The class isinstance() finds for an object, when no __class__ of its own
 * stands in the way. */
PyObject *value_class(const sv_value &v)
{
    if (v.kind == kSvPendingExc)
        return v.type;
    if (v.kind != kSvObject)
        return NULL;
    if (PyInstance_Check(v.obj))
        return (PyObject *)((PyInstanceObject *)v.obj)->in_class;
    PyTypeObject *t = Py_TYPE(v.obj);
    if (is_heap_type(t)) {
        const sv_names *n = names();
        if (n == NULL || t->tp_getattro != PyObject_GenericGetAttr ||
            _PyType_Lookup(t, n->klass) != _PyType_Lookup(&PyBaseObject_Type, n->klass))
            return NULL;
    }
    return (PyObject *)t;
}

int value_isinstance(const sv_shared *sh, const sv_value &v, const sv_value &cls)
{
    return class_is_subclass(sh, value_class(v), cls);
}

/* The exception match of an except clause, for plain classes (and the
 * identity of string exceptions). */
int value_exc_matches(const sv_shared *sh, const sv_value &err, const sv_value &cls)
{
    if (err.kind != kSvObject)
        return -1;
    if (cls.kind == kSvObject && PyString_Check(cls.obj))
        return err.obj == cls.obj;
    return class_is_subclass(sh, err.obj, cls);
}

/* The value of a name in a namespace dictionary (borrowed), or null. */
PyObject *dict_lookup(PyObject *ns, PyObject *name)
{
    return ns != NULL && PyDict_Check(ns) ? PyDict_GetItem(ns, name) : NULL;
}

/* Where attribute stores go without running code: the instance dictionary
 * of an object with the generic attribute protocol and no data descriptor
 * of that name, or a classic instance whose class has no __setattr__. */
bool plain_store_target(PyObject *o, PyObject *name)
{
    if (name == NULL || !PyString_CheckExact(name) ||
        (PyString_AS_STRING(name)[0] == '_' && PyString_AS_STRING(name)[1] == '_'))
        return false; /* __dict__, __class__ and their like are stored apart */
    if (PyInstance_Check(o)) {
        const sv_names *n = names();
        return n != NULL && classic_lookup((PyObject *)((PyInstanceObject *)o)->in_class, n->setattr, 0) == NULL;
    }
    PyTypeObject *t = Py_TYPE(o);
    if (t->tp_setattro != PyObject_GenericSetAttr || !is_heap_type(t))
        return false;
    PyObject **dictptr = _PyObject_GetDictPtr(o);
    if (dictptr == NULL)
        return false;
    PyObject *descr = _PyType_Lookup(t, name);
    return descr == NULL || !has_descr_set(descr);
}

/* The builtins dictionary a function's globals lead to. */
PyObject *builtins_of(PyObject *globals)
{
    const sv_names *n = names();
    PyObject *b = n != NULL ? dict_lookup(globals, n->builtins) : NULL;
    if (b != NULL && PyModule_CheckExact(b))
        return PyModule_GetDict(b);
    return b != NULL && PyDict_Check(b) ? b : NULL;
}

PyObject *class_dict_lookup(PyObject *cls, PyObject *name)
{
    if (cls == NULL || name == NULL)
        return NULL;
    if (TV_IS_TYPE_OBJECT(cls))
        return _PyType_Lookup((PyTypeObject *)cls, name);
    return classic_lookup(cls, name, 0);
}
