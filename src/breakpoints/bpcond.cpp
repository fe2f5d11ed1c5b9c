/* Breakpoint conditions: compiled once, run here when the evaluator knows
 * every instruction of their code, by the interpreter otherwise.
 *
 * The interpreter would evaluate a condition as a code object of its own,
 * run in a new frame whose locals are the frame's locals dictionary, freshly
 * filled from its fast locals and cells. The evaluator here reads the same
 * values where they live, in that copy's order of precedence, and falls
 * back on the interpreter wherever the two could differ: a frame whose
 * locals are not its own to read, and a thread so deep in recursion that
 * the condition's frame itself would raise. Every instruction it runs calls
 * what the interpreter's loop calls for it. */
#include "breakpoints/bpcond.h"
#include "common/pyref.h"
#include "exceptions/bytecode.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

enum { kCondMaxStack = 16, kCondMaxOps = 64 };

/* The look-up of dictionaries that hold string keys only: a look-up there
 * compares strings, never calls a key's __eq__. Taken from a new dict. */
typedef decltype(((PyDictObject *)NULL)->ma_lookup) dict_lookup_fn;
static dict_lookup_fn gStringLookup;

static bool string_keyed(PyObject *dict)
{
    return gStringLookup != NULL && ((PyDictObject *)dict)->ma_lookup == gStringLookup;
}

/* -- the program ------------------------------------------------------ */

/* The code as ops, one per instruction, jump targets as op indexes. */
enum cond_code {
    kOpName,
    kOpConst,
    kOpAttr,
    kOpCompare,
    kOpCompareConst, /* LOAD_CONST and COMPARE_OP in one */
    kOpNot,
    kOpPop,
    kOpDup,
    kOpRotTwo,
    kOpRotThree,
    kOpJump,
    kOpBranch,
    kOpReturn,
    /* The test stops at these: they make objects or call out. */
    kOpUnary,
    kOpBinary,
    kOpTuple,
    kOpList,
    kOpCall,
};

/* A branch's flags: 2.7 pops the test or keeps it by the opcode's name,
 * earlier versions keep it. */
enum { kBranchIfTrue = 1, kBranchPopJumping = 2, kBranchPopStaying = 4 };

struct cond_op {
    uint8_t code;
    uint8_t arg;     /* the comparison, the branch's flags, or the opcode (unary, binary) */
    uint16_t target; /* a jump's op */
    int32_t count;   /* a build's items, a call's arguments; a name's fast slot last found, or -1 */
    PyObject *obj;   /* borrowed from the code: the name or the constant */
};

static PyObject *code_name(PyCodeObject *co, int index)
{
    PyObject *name = code_tuple_item(co->co_names, index);
    return name != NULL && PyString_CheckExact(name) ? name : NULL;
}

/* One instruction as an op; false for one the evaluator does not run.
 * *target receives a jump's byte offset. */
static bool translate_op(PyCodeObject *co, int op, int arg, int next, cond_op *o, int *target)
{
    o->count = -1;
    switch (op) {
    case LOAD_NAME:
    case LOAD_ATTR:
        o->code = op == LOAD_NAME ? kOpName : kOpAttr;
        o->obj = code_name(co, arg);
        return o->obj != NULL;
    case LOAD_CONST:
        o->code = kOpConst;
        o->obj = code_tuple_item(co->co_consts, arg);
        return o->obj != NULL;
    case COMPARE_OP:
        o->code = kOpCompare;
        o->arg = (uint8_t)arg;
        return arg >= PyCmp_LT && arg <= PyCmp_IS_NOT;
    case UNARY_NOT:
        o->code = kOpNot;
        return true;
    case POP_TOP:
        o->code = kOpPop;
        return true;
    case DUP_TOP:
        o->code = kOpDup;
        return true;
    case ROT_TWO:
        o->code = kOpRotTwo;
        return true;
    case ROT_THREE:
        o->code = kOpRotThree;
        return true;
    case RETURN_VALUE:
        o->code = kOpReturn;
        return true;
    case NOP:
        o->code = kOpJump;
        *target = next;
        return true;
    case JUMP_FORWARD:
        o->code = kOpJump;
        *target = next + arg;
        return true;
    case JUMP_ABSOLUTE:
        o->code = kOpJump;
        *target = arg;
        return true;
#if TV_POP_JUMPS
    case POP_JUMP_IF_FALSE:
    case POP_JUMP_IF_TRUE:
    case JUMP_IF_FALSE_OR_POP:
    case JUMP_IF_TRUE_OR_POP:
        o->code = kOpBranch;
        o->arg = (op == POP_JUMP_IF_TRUE || op == JUMP_IF_TRUE_OR_POP ? kBranchIfTrue : 0) |
                 (op == POP_JUMP_IF_FALSE || op == POP_JUMP_IF_TRUE ? kBranchPopJumping : 0) | kBranchPopStaying;
        *target = arg;
        return true;
#else
    case JUMP_IF_FALSE:
    case JUMP_IF_TRUE:
        o->code = kOpBranch;
        o->arg = op == JUMP_IF_TRUE ? kBranchIfTrue : 0;
        *target = next + arg;
        return true;
#endif
    case UNARY_POSITIVE:
    case UNARY_NEGATIVE:
    case UNARY_INVERT:
    case UNARY_CONVERT:
        o->code = kOpUnary;
        o->arg = (uint8_t)op;
        return true;
    case BINARY_POWER:
    case BINARY_MULTIPLY:
    case BINARY_DIVIDE:
    case BINARY_FLOOR_DIVIDE:
    case BINARY_MODULO:
    case BINARY_ADD:
    case BINARY_SUBTRACT:
    case BINARY_SUBSCR:
    case BINARY_LSHIFT:
    case BINARY_RSHIFT:
    case BINARY_AND:
    case BINARY_XOR:
    case BINARY_OR:
        o->code = kOpBinary;
        o->arg = (uint8_t)op;
        return true;
    case BUILD_TUPLE:
    case BUILD_LIST:
        o->code = op == BUILD_TUPLE ? kOpTuple : kOpList;
        o->count = arg;
        return arg >= 0 && arg <= kCondMaxStack;
    case CALL_FUNCTION:
        /* Positional arguments only: keyword ones count in the high byte. */
        o->code = kOpCall;
        o->count = arg;
        return arg >= 0 && arg < kCondMaxStack;
    default:
        return false;
    }
}

/* The ops of the code, or null (no error set) when the evaluator cannot
 * run it. Every jump goes forward, so that every run ends. */
static cond_op *translate(PyCodeObject *co, bool *testable, int *count)
{
    pyc_pos start, end;
    code_range(co, &start, &end);
    if (start == NULL || co->co_stacksize > kCondMaxStack || !PyTuple_Check(co->co_consts))
        return NULL;
    cond_op ops[kCondMaxOps];
    int offsets[kCondMaxOps], targets[kCondMaxOps];
    int n = 0;
    for (pyc_pos p = start; p < end; n++) {
        if (n == kCondMaxOps)
            return NULL;
        int at = (int)(p - start);
        offsets[n] = at;
        targets[n] = -1;
        int arg = 0;
        int op = decode_op(&p, end, &arg);
        memset(&ops[n], 0, sizeof ops[n]);
        if (!translate_op(co, op, arg, (int)(p - start), &ops[n], &targets[n]))
            return NULL;
        /* A comparison with a constant, unless a jump lands between them
         * (jumps go forward: those that land here are all read). */
        bool landed = false;
        for (int i = 0; i < n; i++)
            landed = landed || targets[i] == at;
        if (ops[n].code == kOpCompare && n > 0 && ops[n - 1].code == kOpConst && !landed) {
            ops[n - 1].code = kOpCompareConst;
            ops[n - 1].arg = ops[n].arg;
            n--;
        }
    }
    *testable = true;
    for (int i = 0; i < n; i++) {
        if (ops[i].code >= kOpUnary)
            *testable = false;
        if (targets[i] < 0)
            continue;
        int j = i + 1;
        while (j < n && offsets[j] < targets[i])
            j++;
        if (j >= n || offsets[j] != targets[i])
            return NULL;
        ops[i].target = (uint16_t)j;
    }
    if (n == 0 || ops[n - 1].code != kOpReturn)
        return NULL;
    cond_op *copy = (cond_op *)malloc((size_t)n * sizeof(cond_op));
    if (copy != NULL)
        memcpy(copy, ops, (size_t)n * sizeof(cond_op));
    *count = n;
    return copy;
}

bp_condition *bp_condition_compile(const char *text)
{
    if (gStringLookup == NULL) {
        PyRef probe = PyRef::steal(PyDict_New());
        if (!probe)
            return NULL;
        gStringLookup = ((PyDictObject *)probe.get())->ma_lookup;
    }
    bp_condition *cond = (bp_condition *)calloc(1, sizeof *cond);
    if (cond == NULL) {
        PyErr_NoMemory();
        return NULL;
    }
    cond->refs = 1;
    /* As the interpreter compiles an expression given as text. */
    cond->code = Py_CompileStringFlags(text, "<string>", Py_eval_input, NULL);
    if (cond->code == NULL) {
        bp_take_error(&cond->error_type, &cond->error_value);
    } else {
        bool testable = false;
        int n = 0;
        cond->ops = translate((PyCodeObject *)cond->code, &testable, &n);
        cond->testable = cond->ops != NULL && testable ? 1 : 0;
        cond->name_against_constant = n == 3 && cond->ops[0].code == kOpName &&
                                      cond->ops[1].code == kOpCompareConst && cond->ops[2].code == kOpReturn;
    }
    return cond;
}

void bp_condition_release(bp_condition *cond)
{
    if (cond == NULL || --cond->refs > 0)
        return;
    Py_XDECREF(cond->code);
    Py_XDECREF(cond->error_type);
    Py_XDECREF(cond->error_value);
    free(cond->ops);
    free(cond);
}

/* -- the frame's names ------------------------------------------------ */

/* What the evaluator reads of the frame in place of the interpreter's
 * condition frame. */
struct frame_view {
    PyFrameObject *frame;
    PyObject *locals;   /* the frame's locals mapping, or null */
    PyObject *builtins; /* those the condition's frame would get */
    bool fast;          /* the fast locals and cells come first */
    bool plain;         /* no cells nor free variables: a fast local's slot is found again at once */
};

static inline bool view_frame(PyFrameObject *f, frame_view *view)
{
    PyThreadState *ts = PyThreadState_GET();
    PyFrameObject *running = ts->frame;
    /* A new frame that shares the running frame's globals shares its
     * builtins. Frames hold dictionaries there. (Under Stackless the
     * running frame may be a native call's.) */
    if (!tv_is_py_frame((PyObject *)running) || running->f_globals != f->f_globals)
        return false;
    /* The condition's frame is one level deeper, a comparison in it one
     * more: near the limit the interpreter raises, so it runs there. */
    if (ts->recursion_depth + 2 > Py_GetRecursionLimit())
        return false;
    PyCodeObject *co = f->f_code;
    view->frame = f;
    view->locals = f->f_locals;
    view->builtins = running->f_builtins;
    view->fast = (co->co_flags & CO_OPTIMIZED) != 0;
    view->plain = PyTuple_GET_SIZE(co->co_cellvars) == 0 && PyTuple_GET_SIZE(co->co_freevars) == 0;
    /* Code that is not optimised names its locals in its mapping; it may
     * keep stale fast locals besides, which the copy would put back. */
    return view->fast || (view->locals != NULL && co->co_nlocals == 0 && view->plain);
}

/* The index of `name` among the first `limit` names of a tuple, or -1.
 * Code objects intern their names, so identity decides but for a name that
 * is not interned. */
static int name_index(PyObject *names, PyObject *name, Py_ssize_t limit)
{
    Py_ssize_t n = PyTuple_GET_SIZE(names);
    if (n > limit)
        n = limit;
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PyTuple_GET_ITEM(names, i);
        if (item == name || (PyString_Check(item) && !PyString_CHECK_INTERNED(item) && _PyString_Eq(item, name)))
            return (int)i;
    }
    return -1;
}

/* The value the locals dictionary would hold for `name` once filled from
 * the fast locals: fast locals first, then cells, then free variables, a
 * later copy replacing an earlier one. *local is true when the name is one
 * of them; an unbound one (null) is then missing from the dictionary.
 * *slot receives a fast local's index. */
static PyObject *fast_value(PyFrameObject *f, PyObject *name, bool *local, int32_t *slot)
{
    PyCodeObject *co = f->f_code;
    Py_ssize_t nlocals = co->co_nlocals;
    Py_ssize_t ncells = PyTuple_GET_SIZE(co->co_cellvars);
    PyObject **slots = f->f_localsplus;
    *local = true;
    int j = name_index(co->co_freevars, name, PY_SSIZE_T_MAX);
    if (j >= 0) {
        PyObject *cell = slots[nlocals + ncells + j];
        return cell != NULL ? PyCell_GET(cell) : NULL;
    }
    j = name_index(co->co_cellvars, name, PY_SSIZE_T_MAX);
    if (j >= 0) {
        PyObject *cell = slots[nlocals + j];
        return cell != NULL ? PyCell_GET(cell) : NULL;
    }
    j = name_index(co->co_varnames, name, nlocals);
    *slot = j;
    if (j >= 0)
        return slots[j];
    *local = false;
    return NULL;
}

/* A borrowed value of `name` in a dictionary that may be looked into:
 * null when missing, or when the look-up could run code (*undecided). */
static PyObject *dict_value(PyObject *dict, PyObject *name, bool pure, bool *undecided)
{
    if (pure && !string_keyed(dict)) {
        *undecided = true;
        return NULL;
    }
    return PyDict_GetItem(dict, name);
}

/* LOAD_NAME: a new reference, or null: undecided (pure) or with an error
 * set. In code without cells the op keeps the slot where the name was
 * found, checked again each time: any code may come there. */
static PyObject *load_name(const frame_view *view, cond_op *o, bool pure)
{
    PyObject *name = o->obj;
    bool local = false, undecided = false;
    PyObject *value = NULL;
    if (view->fast) {
        PyCodeObject *co = view->frame->f_code;
        int32_t slot = o->count;
        if (view->plain && slot >= 0 && slot < co->co_nlocals && slot < PyTuple_GET_SIZE(co->co_varnames) &&
            PyTuple_GET_ITEM(co->co_varnames, slot) == name) {
            local = true;
            value = view->frame->f_localsplus[slot];
        } else {
            value = fast_value(view->frame, name, &local, &slot);
            if (view->plain)
                o->count = slot;
        }
    }
    PyObject *locals = view->locals;
    if (value == NULL && !local && locals != NULL) {
        if (PyDict_CheckExact(locals)) {
            value = dict_value(locals, name, pure, &undecided);
        } else if (pure) {
            return NULL;
        } else {
            value = PyObject_GetItem(locals, name);
            if (value != NULL)
                return value;
            if (!PyErr_ExceptionMatches(PyExc_KeyError))
                return NULL;
            PyErr_Clear();
        }
    }
    if (value == NULL && !undecided)
        value = dict_value(view->frame->f_globals, name, pure, &undecided);
    if (value == NULL && !undecided)
        value = dict_value(view->builtins, name, pure, &undecided);
    if (value != NULL) {
        Py_INCREF(value);
        return value;
    }
    if (!pure)
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", PyString_AS_STRING(name));
    return NULL;
}

/* -- what runs no Python code ----------------------------------------- */

static bool int_like(PyTypeObject *t)
{
    return t == &PyInt_Type || t == &PyBool_Type;
}

/* Comparisons of these pairs are the interpreter's C code throughout, and
 * make no object: the same type, ints with bools, and either with floats
 * (an int and a long would be coerced into a new long first). */
static bool plain_pair(PyObject *v, PyObject *w)
{
    PyTypeObject *a = Py_TYPE(v), *b = Py_TYPE(w);
    if (a == b)
        return int_like(a) || a == &PyLong_Type || a == &PyFloat_Type || a == &PyString_Type ||
               a == &PyUnicode_Type;
    if (int_like(a) && int_like(b))
        return true;
    return (a == &PyFloat_Type && int_like(b)) || (b == &PyFloat_Type && int_like(a));
}

static bool plain_contains(PyObject *container, PyObject *item)
{
    PyTypeObject *t = Py_TYPE(container);
    if (t == &PyString_Type)
        return PyString_CheckExact(item);
    if (t == &PyDict_Type)
        return PyString_CheckExact(item) && string_keyed(container);
    if (t != &PyTuple_Type && t != &PyList_Type)
        return false;
    /* The items are compared with `item` one by one. */
    Py_ssize_t n = PySequence_Fast_GET_SIZE(container);
    PyObject **items = PySequence_Fast_ITEMS(container);
    for (Py_ssize_t i = 0; i < n; i++)
        if (!plain_pair(items[i], item))
            return false;
    return true;
}

static bool plain_truth(PyObject *o)
{
    PyTypeObject *t = Py_TYPE(o);
    return int_like(t) || t == &PyLong_Type || t == &PyFloat_Type || o == Py_None || t == &PyString_Type || t == &PyUnicode_Type ||
           t == &PyTuple_Type || t == &PyList_Type || t == &PyDict_Type;
}

/* The attribute as the generic look-up finds it, where that is a value
 * already stored: in an instance's dictionary, or a plain class attribute.
 * Null (undecided) where it would call a descriptor, make a bound method,
 * or fail. */
static PyObject *plain_attr(PyObject *obj, PyObject *name)
{
    PyObject *dict;
    PyObject *descr = NULL;
    if (PyInstance_Check(obj)) {
        /* An old-style instance's own attributes come first; __dict__ and
         * __class__ are made on demand. */
        const char *s = PyString_AS_STRING(name);
        if (s[0] == '_' && s[1] == '_' && (strcmp(s, "__dict__") == 0 || strcmp(s, "__class__") == 0))
            return NULL;
        dict = ((PyInstanceObject *)obj)->in_dict;
    } else {
        PyTypeObject *t = Py_TYPE(obj);
        if (t->tp_getattro != PyObject_GenericGetAttr || t->tp_dict == NULL)
            return NULL;
        descr = _PyType_Lookup(t, name);
        if (descr != NULL && PyType_HasFeature(Py_TYPE(descr), Py_TPFLAGS_HAVE_CLASS) &&
            Py_TYPE(descr)->tp_descr_get != NULL)
            return NULL;
        PyObject **slot = _PyObject_GetDictPtr(obj);
        dict = slot != NULL ? *slot : NULL;
    }
    PyObject *value = NULL;
    if (dict != NULL && PyDict_Check(dict)) {
        if (!string_keyed(dict))
            return NULL;
        value = PyDict_GetItem(dict, name);
    }
    if (value == NULL)
        value = descr;
    Py_XINCREF(value);
    return value;
}

/* -- the evaluator ---------------------------------------------------- */

struct cond_stack {
    PyObject *items[kCondMaxStack];
    int size;
    cond_stack() : size(0) {}
    ~cond_stack()
    {
        while (size > 0) {
            PyObject *item = items[--size];
            Py_DECREF(item);
        }
    }
    cond_stack(const cond_stack &) = delete;
    cond_stack &operator=(const cond_stack &) = delete;
};

/* The interpreter's shortcut for comparing two ints. */
static inline bool compares_as_ints(int op, PyObject *v, PyObject *w)
{
    return PyInt_CheckExact(v) && PyInt_CheckExact(w) && op <= PyCmp_GE;
}

static inline int compare_ints(int op, PyObject *v, PyObject *w)
{
    long a = PyInt_AS_LONG(v), b = PyInt_AS_LONG(w);
    switch (op) {
    case PyCmp_LT:
        return a < b;
    case PyCmp_LE:
        return a <= b;
    case PyCmp_EQ:
        return a == b;
    case PyCmp_NE:
        return a != b;
    case PyCmp_GT:
        return a > b;
    default:
        return a >= b;
    }
}

/* COMPARE_OP: a new reference, or null: undecided (pure) or with an error
 * set. */
static PyObject *compare(int op, PyObject *v, PyObject *w, bool pure)
{
    int res;
    if (compares_as_ints(op, v, w)) {
        res = compare_ints(op, v, w);
    } else if (op == PyCmp_IS || op == PyCmp_IS_NOT) {
        res = (v == w) == (op == PyCmp_IS);
    } else if (op == PyCmp_IN || op == PyCmp_NOT_IN) {
        if (pure && !plain_contains(w, v))
            return NULL;
        res = PySequence_Contains(w, v);
        if (res < 0)
            return NULL;
        res = res == (op == PyCmp_IN);
    } else {
        if (pure && !plain_pair(v, w))
            return NULL;
        return PyObject_RichCompare(v, w, op);
    }
    PyObject *result = res ? Py_True : Py_False;
    Py_INCREF(result);
    return result;
}

/* PyObject_IsTrue, or kCondUndecided (pure) where it could run code. */
static int truth(PyObject *v, bool pure)
{
    if (v == Py_True)
        return 1;
    if (v == Py_False || v == Py_None)
        return 0;
    if (pure && !plain_truth(v))
        return kCondUndecided;
    return PyObject_IsTrue(v);
}

static PyObject *unary(int op, PyObject *v)
{
    switch (op) {
    case UNARY_POSITIVE:
        return PyNumber_Positive(v);
    case UNARY_NEGATIVE:
        return PyNumber_Negative(v);
    case UNARY_INVERT:
        return PyNumber_Invert(v);
    default:
        return PyObject_Repr(v); /* UNARY_CONVERT */
    }
}

static PyObject *binary(int op, PyObject *v, PyObject *w)
{
    switch (op) {
    case BINARY_POWER:
        return PyNumber_Power(v, w, Py_None);
    case BINARY_MULTIPLY:
        return PyNumber_Multiply(v, w);
    case BINARY_DIVIDE:
        return _Py_QnewFlag ? PyNumber_TrueDivide(v, w) : PyNumber_Divide(v, w);
    case BINARY_FLOOR_DIVIDE:
        return PyNumber_FloorDivide(v, w);
    case BINARY_MODULO:
        /* The interpreter formats a str itself, which is what the str's
         * slot would do first. */
        return PyNumber_Remainder(v, w);
    case BINARY_ADD:
        return PyNumber_Add(v, w);
    case BINARY_SUBTRACT:
        return PyNumber_Subtract(v, w);
    case BINARY_SUBSCR:
        return PyObject_GetItem(v, w);
    case BINARY_LSHIFT:
        return PyNumber_Lshift(v, w);
    case BINARY_RSHIFT:
        return PyNumber_Rshift(v, w);
    case BINARY_AND:
        return PyNumber_And(v, w);
    case BINARY_XOR:
        return PyNumber_Xor(v, w);
    default:
        return PyNumber_Or(v, w); /* BINARY_OR */
    }
}

/* The top `n` items, in order, as a new tuple or list; they leave the
 * stack. */
static PyObject *build(cond_stack *stack, int n, bool as_tuple)
{
    PyObject *seq = as_tuple ? PyTuple_New(n) : PyList_New(n);
    if (seq == NULL)
        return NULL;
    for (int i = n - 1; i >= 0; i--) {
        PyObject *item = stack->items[--stack->size];
        if (as_tuple)
            PyTuple_SET_ITEM(seq, i, item);
        else
            PyList_SET_ITEM(seq, i, item);
    }
    return seq;
}

/* What a run that cannot go on answers. */
static int give_up(bool pure)
{
    if (!pure)
        return kCondRaised;
    if (PyErr_Occurred())
        PyErr_Clear(); /* the full evaluation meets it again */
    return kCondUndecided;
}

/* Runs the ops: kCondTrue or kCondFalse, else kCondUndecided (pure:
 * nothing was changed) or kCondRaised with the error set (not pure). */
static int run(cond_op *ops, const frame_view *view, bool pure)
{
    cond_stack stack;
    PyObject **items = stack.items;
    for (int pc = 0;;) {
        cond_op *o = &ops[pc++];
        int size = stack.size;
        /* The compiler sized the stack, and no op takes what is not there. */
        PyObject *value = NULL;
        int test;
        switch (o->code) {
        case kOpName:
            value = load_name(view, o, pure);
            break;
        case kOpConst:
            value = o->obj;
            Py_INCREF(value);
            break;
        case kOpAttr:
            if (size < 1)
                return give_up(pure);
            value = pure ? plain_attr(items[size - 1], o->obj) : PyObject_GetAttr(items[size - 1], o->obj);
            if (value == NULL)
                return give_up(pure);
            Py_DECREF(items[size - 1]);
            items[size - 1] = value;
            continue;
        case kOpCompare:
            if (size < 2)
                return give_up(pure);
            value = compare(o->arg, items[size - 2], items[size - 1], pure);
            if (value == NULL)
                return give_up(pure);
            stack.size = size - 1;
            Py_DECREF(items[size - 1]);
            Py_DECREF(items[size - 2]);
            items[size - 2] = value;
            continue;
        case kOpCompareConst:
            if (size < 1)
                return give_up(pure);
            value = compare(o->arg, items[size - 1], o->obj, pure);
            if (value == NULL)
                return give_up(pure);
            Py_DECREF(items[size - 1]);
            items[size - 1] = value;
            continue;
        case kOpNot:
            if (size < 1)
                return give_up(pure);
            test = truth(items[size - 1], pure);
            if (test < 0)
                return give_up(pure);
            Py_DECREF(items[size - 1]);
            items[size - 1] = test ? Py_False : Py_True;
            Py_INCREF(items[size - 1]);
            continue;
        case kOpPop:
            if (size < 1)
                return give_up(pure);
            stack.size = size - 1;
            Py_DECREF(items[size - 1]);
            continue;
        case kOpDup:
            if (size < 1)
                return give_up(pure);
            value = items[size - 1];
            Py_INCREF(value);
            break;
        case kOpRotTwo:
            if (size < 2)
                return give_up(pure);
            value = items[size - 1];
            items[size - 1] = items[size - 2];
            items[size - 2] = value;
            continue;
        case kOpRotThree:
            if (size < 3)
                return give_up(pure);
            value = items[size - 1];
            items[size - 1] = items[size - 2];
            items[size - 2] = items[size - 3];
            items[size - 3] = value;
            continue;
        case kOpJump:
            pc = o->target;
            continue;
        case kOpBranch: {
            if (size < 1)
                return give_up(pure);
            test = truth(items[size - 1], pure);
            if (test < 0)
                return give_up(pure);
            bool jump = (test != 0) == ((o->arg & kBranchIfTrue) != 0);
            if (o->arg & (jump ? kBranchPopJumping : kBranchPopStaying)) {
                stack.size = size - 1;
                Py_DECREF(items[size - 1]);
            }
            if (jump)
                pc = o->target;
            continue;
        }
        case kOpReturn:
            if (size != 1)
                return give_up(pure);
            test = truth(items[0], pure);
            return test < 0 ? give_up(pure) : test;
        case kOpUnary:
        case kOpBinary:
            if (pure || size < (o->code == kOpUnary ? 1 : 2))
                return give_up(pure);
            value = o->code == kOpUnary ? unary(o->arg, items[size - 1])
                                        : binary(o->arg, items[size - 2], items[size - 1]);
            if (value == NULL)
                return give_up(pure);
            if (o->code == kOpBinary) {
                stack.size = --size;
                Py_DECREF(items[size]);
            }
            Py_DECREF(items[size - 1]);
            items[size - 1] = value;
            continue;
        case kOpTuple:
        case kOpList:
            if (pure || size < o->count)
                return give_up(pure);
            value = build(&stack, o->count, o->code == kOpTuple);
            break;
        case kOpCall: {
            if (pure || size < o->count + 1)
                return give_up(pure);
            PyRef args = PyRef::steal(build(&stack, o->count, true));
            if (!args)
                return give_up(pure);
            value = PyObject_Call(items[stack.size - 1], args.get(), NULL);
            if (value == NULL)
                return give_up(pure);
            Py_DECREF(items[stack.size - 1]);
            items[stack.size - 1] = value;
            continue;
        }
        default:
            return give_up(pure);
        }
        /* An op that pushes `value`. */
        if (value == NULL)
            return give_up(pure);
        if (stack.size >= kCondMaxStack) {
            Py_DECREF(value);
            return give_up(pure);
        }
        items[stack.size++] = value;
    }
}

/* A name against a constant, the commonest condition, tested without the
 * stack. */
static int test_name_against_constant(cond_op *ops, const frame_view *view)
{
    PyObject *v = load_name(view, &ops[0], true);
    if (v == NULL)
        return give_up(true);
    int op = ops[1].arg;
    PyObject *w = ops[1].obj;
    int result;
    if (compares_as_ints(op, v, w)) {
        result = compare_ints(op, v, w);
    } else {
        PyObject *answer = compare(op, v, w, true);
        result = answer != NULL ? truth(answer, true) : (int)kCondUndecided;
        Py_XDECREF(answer);
        if (result < 0)
            result = give_up(true);
    }
    Py_DECREF(v);
    return result;
}

int bp_condition_test(bp_condition *cond, PyFrameObject *frame)
{
    frame_view view;
    if (!cond->testable || !view_frame(frame, &view))
        return kCondUndecided;
    if (cond->name_against_constant)
        return test_name_against_constant(cond->ops, &view);
    return run(cond->ops, &view, true);
}

/* The interpreter's own evaluation, with the frame's locals dictionary
 * filled first. */
static int run_in_interpreter(PyObject *code, PyFrameObject *frame)
{
    PyFrame_FastToLocals(frame);
    PyObject *globals = frame->f_globals;
    PyObject *locals = frame->f_locals != NULL ? frame->f_locals : globals;
    PyRef value = PyRef::steal(PyEval_EvalCode((PyCodeObject *)code, globals, locals));
    if (!value || PyErr_Occurred())
        return kCondRaised;
    int t = PyObject_IsTrue(value.get());
    return t < 0 ? (int)kCondRaised : t;
}

int bp_condition_eval(bp_condition *cond, PyFrameObject *frame, PyObject **type, PyObject **value)
{
    *type = NULL;
    *value = NULL;
    if (cond->code == NULL) {
        Py_XINCREF(cond->error_type);
        Py_XINCREF(cond->error_value);
        *type = cond->error_type;
        *value = cond->error_value;
        return kCondRaised;
    }
    ExcGuard saved;
    frame_view view;
    int result;
    if (cond->ops != NULL && view_frame(frame, &view))
        result = run(cond->ops, &view, false);
    else
        result = run_in_interpreter(cond->code, frame);
    if (result != kCondRaised && !PyErr_Occurred())
        return result;
    bp_take_error(type, value);
    return kCondRaised;
}

void bp_take_error(PyObject **type, PyObject **value)
{
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    if (type == NULL) {
        Py_XDECREF(t);
        Py_XDECREF(v);
        Py_XDECREF(tb);
        return;
    }
    if (t == NULL) {
        Py_INCREF(PyExc_SystemError); /* failed without saying why */
        t = PyExc_SystemError;
    }
    PyErr_NormalizeException(&t, &v, &tb);
    Py_XDECREF(tb);
    *type = t;
    *value = v;
}
