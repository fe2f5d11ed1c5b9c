/* With blocks in the precise handler prediction. A with statement swallows
 * the exception of its body when its manager's __exit__ returns true, which
 * cannot be known in general without running it. What can be known:
 *
 * - an __exit__ that is C code (files, locks, and their like) never does;
 * - unittest's assertRaises context swallows exactly its expected classes;
 * - contextlib's generator manager throws the exception into its generator
 *   at the yield, so the generator frame's own handlers decide; for
 *   contextlib.nested, the exits of the managers it holds decide;
 * - any other Python __exit__ swallows it when the reading of its code
 *   (safeeval.h) finds that every path returns a true value (or raises an
 *   exception of its own, which takes the place of this one), and does not
 *   when every path returns a false one.
 *
 * An __exit__ that cannot be read so counts as not swallowing. The manager
 * is found where the with statement keeps its bound __exit__ while the block
 * is active; the classes are told apart by the class that defines that
 * __exit__, read from the type dictionaries without running code. */
#include "common/pyref.h"
#include "exceptions/exceptops.h"
#include "exceptions/prediction.h"
#include "exceptions/readvalues.h"
#include "exceptions/safeeval.h"

#include <string.h>

/* Interned once and kept: the names the rules read, so that no string is
 * made per event. Null when interning failed (then no rule applies). */
struct with_names {
    PyObject *exit;
    PyObject *module;
    PyObject *expected;
    PyObject *gen;
    PyObject *name;
};

static const with_names *get_with_names(void)
{
    static with_names names;
    static bool made;
    if (!made) {
        names.exit = PyString_InternFromString("__exit__");
        names.module = PyString_InternFromString("__module__");
        names.expected = PyString_InternFromString("expected");
        names.gen = PyString_InternFromString("gen");
        names.name = PyString_InternFromString("__name__");
        if (names.exit == NULL || names.module == NULL || names.expected == NULL || names.gen == NULL ||
            names.name == NULL) {
            PyErr_Clear();
            return NULL;
        }
        made = true;
    }
    return &names;
}

/* The opcode that starts a with statement's cleanup (none before 2.5). */
static bool is_with_cleanup(int op)
{
    return TV_WITH_CLEANUP_OP >= 0 && op == TV_WITH_CLEANUP_OP;
}

/* The bound __exit__ of an active with block (borrowed), or null when the
 * block is a try/finally or the layout is not the compiler's. */
static PyObject *with_exit(PyFrameObject *f, PyTryBlock *b, pyc_pos start, pyc_pos end)
{
    if (TV_WITH_CLEANUP_OP < 0 || b->b_handler < 0 || b->b_handler >= end - start)
        return NULL;
    pyc_pos p = start + b->b_handler;
#if TV_WITH_EXIT_ON_STACK
    /* Pushed before the block was set up, so it sits right below its level
     * for as long as the block is active. */
    if (*p != TV_WITH_CLEANUP_OP || b->b_level < 1 || b->b_level > f->f_code->co_stacksize)
        return NULL;
    return f->f_valuestack[b->b_level - 1];
#else
    /* The cleanup loads the hidden variable, deletes it, then calls it. */
    int var = -1, deleted = -1, unused = 0;
    int load = decode_op(&p, end, &var);
    int del = decode_op(&p, end, &deleted);
    if (decode_op(&p, end, &unused) != TV_WITH_CLEANUP_OP || var != deleted)
        return NULL;
    PyCodeObject *co = f->f_code;
    if (load == LOAD_FAST && del == DELETE_FAST)
        return var >= 0 && var < co->co_nlocals ? f->f_localsplus[var] : NULL;
    if (load == LOAD_NAME && del == DELETE_NAME && f->f_locals != NULL && PyDict_Check(f->f_locals)) {
        PyObject *name = code_tuple_item(co->co_names, var);
        return name != NULL ? PyDict_GetItem(f->f_locals, name) : NULL;
    }
    return NULL;
#endif
}

enum manager_kind { kOtherManager, kAssertRaisesManager, kGeneratorManager };

/* Which known manager class defines the __exit__ that `func` is (or, with
 * `code`, whose code it runs): the first class of the instance's method
 * resolution order with an __exit__ of its own must hold exactly this
 * function. */
static manager_kind manager_kind_of(PyObject *self, PyObject *func, PyCodeObject *code, const with_names *names)
{
    PyObject *mro = Py_TYPE(self)->tp_mro; /* borrowed */
    if (mro == NULL || !PyTuple_Check(mro))
        return kOtherManager;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
        PyObject *cls = PyTuple_GET_ITEM(mro, i);
        if (!TV_IS_TYPE_OBJECT(cls)) /* a classic class among the bases */
            return kOtherManager;
        PyObject *dict = ((PyTypeObject *)cls)->tp_dict;
        PyObject *exit = dict != NULL ? PyDict_GetItem(dict, names->exit) : NULL;
        if (exit == NULL)
            continue;
        if (func != NULL ? exit != func
                         : !PyFunction_Check(exit) || PyFunction_GET_CODE(exit) != (PyObject *)code)
            return kOtherManager;
        const char *name = ((PyTypeObject *)cls)->tp_name;
        PyObject *module = PyDict_GetItem(dict, names->module);
        if (strcmp(name, "_AssertRaisesContext") == 0 &&
            (string_is(module, "unittest.case") || string_is(module, "unittest2.case")))
            return kAssertRaisesManager;
        if (strcmp(name, "GeneratorContextManager") == 0 && string_is(module, "contextlib"))
            return kGeneratorManager;
        return kOtherManager;
    }
    return kOtherManager;
}

/* An attribute of the instance's own dictionary, borrowed; no code runs. */
static PyObject *instance_attr(PyObject *self, PyObject *name)
{
    PyObject **dictptr = _PyObject_GetDictPtr(self);
    if (dictptr == NULL || *dictptr == NULL || !PyDict_Check(*dictptr))
        return NULL;
    return PyDict_GetItem(*dictptr, name);
}

static bool exit_swallows(PyObject *exit, const exc_query *q, int depth);

static bool is_contextlib_nested(PyFrameObject *gf, const with_names *names)
{
    PyObject *module = gf->f_globals != NULL && PyDict_Check(gf->f_globals)
                           ? PyDict_GetItem(gf->f_globals, names->name)
                           : NULL;
    return string_is(gf->f_code->co_name, "nested") && string_is(module, "contextlib");
}

/* contextlib.nested's generator, suspended at its yield: its exits, the
 * bound __exit__ of each manager it entered, run last one first; the
 * exception goes no further once one swallows it. (Its bare except clause
 * only collects the exception for them.) */
static bool nested_exits_swallow(PyFrameObject *gf, const exc_query *q, int depth)
{
    PyCodeObject *co = gf->f_code;
    if (co->co_varnames == NULL || !PyTuple_Check(co->co_varnames))
        return false;
    PyObject *exits = NULL;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(co->co_varnames) && i < co->co_nlocals; i++) {
        if (string_is(PyTuple_GET_ITEM(co->co_varnames, i), "exits"))
            exits = gf->f_localsplus[i];
    }
    if (exits == NULL || !PyList_CheckExact(exits))
        return false;
    /* Held: reading an exit may run a __subclasscheck__, which may change
     * the list. */
    PyRef keep = PyRef::incref(exits);
    for (Py_ssize_t i = PyList_GET_SIZE(exits) - 1; i >= 0; i--) {
        if (i >= PyList_GET_SIZE(exits))
            continue;
        PyRef exit = PyRef::incref(PyList_GET_ITEM(exits, i));
        if (exit_swallows(exit.get(), q, depth))
            return true;
    }
    return false;
}

/* Whether a manager's bound __exit__ swallows the exception; one that does
 * not runs before the handlers outside, and what it may change is noted.
 * May run Python code (matching the expected classes of assertRaises). */
static bool exit_swallows(PyObject *exit, const exc_query *q, int depth)
{
    if (exit != NULL && PyCFunction_Check(exit))
        return false; /* C code */
    PyObject *self = exit != NULL && PyMethod_Check(exit) ? PyMethod_GET_SELF(exit) : NULL;
    PyObject *func = self != NULL ? PyMethod_GET_FUNCTION(exit) : NULL;
    const with_names *names = get_with_names();
    if (func == NULL || !PyFunction_Check(func) || names == NULL) {
        q->code_ran = true;
        return false;
    }
    /* Held: matching may run a __subclasscheck__, which may end the block's
     * hold on them. */
    PyRef keep_exit = PyRef::incref(exit);
    switch (manager_kind_of(self, func, NULL, names)) {
    case kAssertRaisesManager: {
        /* Its __exit__ returns at once for a class it does not expect. */
        PyRef expected = PyRef::incref(instance_attr(self, names->expected));
        return expected && tv_exc_matches(q->type, expected.get());
    }
    case kGeneratorManager: {
        PyObject *gen = instance_attr(self, names->gen);
        if (depth >= kMaxManagerDepth || gen == NULL || !PyGen_Check(gen)) {
            q->code_ran = true;
            return false;
        }
        PyGenObject *g = (PyGenObject *)gen;
        PyFrameObject *gf = g->gi_frame;
        /* A finished generator re-raises what is thrown in; a running one
         * cannot be resumed. */
        if (gf == NULL || g->gi_running || gf->f_stacktop == NULL) {
            q->code_ran = true;
            return false;
        }
        /* Held: a class expression's attribute read could resume it. */
        PyRef keep_gen = PyRef::incref(gen);
        PyRef keep_frame = PyRef::incref((PyObject *)gf);
        bool swallows = is_contextlib_nested(gf, names) ? nested_exits_swallow(gf, q, depth + 1)
                                                        : frame_blocks_handle(gf, q, depth + 1) != 0;
        q->code_ran = true;
        return swallows;
    }
    case kOtherManager:
        break;
    }
    return read_exit_swallows(self, func, q) == kReadYes;
}

with_answer with_block_handles(PyFrameObject *f, PyTryBlock *b, pyc_pos start, pyc_pos end, const exc_query *q,
                               int depth)
{
    if (TV_WITH_CLEANUP_OP < 0 || b->b_handler < 0 || b->b_handler >= end - start)
        return kNotWithBlock;
    PyObject *exit = with_exit(f, b, start, end);
    if (exit != NULL)
        return exit_swallows(exit, q, depth) ? kWithSwallows : kWithPasses;
    if (b->b_type != TV_SETUP_WITH_OP && !is_with_cleanup(start[b->b_handler]))
        return kNotWithBlock;
    q->code_ran = true;
    return kWithPasses;
}

int generator_exit_passes_on(PyFrameObject *f, const exc_query *q)
{
    /* __exit__(self, type, value, traceback); `value` is what it throws in. */
    PyCodeObject *co = f->f_code;
    PyObject *name = co->co_name; /* borrowed */
    if (co->co_argcount != 4 || co->co_nlocals < 4 || name == NULL || !PyString_Check(name) ||
        strcmp(PyString_AS_STRING(name), "__exit__") != 0)
        return 0;
    PyObject *self = f->f_localsplus[0];
    PyObject *thrown = f->f_localsplus[2];
    const with_names *names = get_with_names();
    return self != NULL && thrown != NULL && q->value != thrown && names != NULL &&
           manager_kind_of(self, NULL, co, names) == kGeneratorManager;
}
