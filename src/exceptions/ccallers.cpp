/* Callers that are C code, in the precise handler prediction. A frame's
 * f_back is the Python frame that was running when it was called, but C code
 * may sit between the two and catch what the frame raises before that caller
 * sees it. These rules recognise such C code from what the interpreter left
 * in the frames: the instruction the caller is running and, for a call, the
 * object it calls. None of them runs Python code or makes an object.
 *
 * When the caller is running a call, C code sits between it and the frame
 * unless the frame is the called function itself: a Python function called
 * anywhere else would have its own frame in between. The callee is found by
 * replaying the stack effects of the instructions from the start of the
 * caller's current line up to the call, which tells which instruction pushed
 * the callee; it is known when that instruction loaded a name or a constant,
 * or an attribute (by name only). A line with a jump before the call, an
 * instruction whose effect is not replayed, or a callee pushed before the
 * line began leaves it unknown, and then no rule applies. */
#include "common/dbgcommon.h"
#include "exceptions/exceptops.h"
#include "exceptions/prediction.h"
#include "exceptions/readvalues.h"

#include <string.h>

/* close(), and the deallocation of a suspended generator, throw
 * GeneratorExit into the generator at its yield (or before its first
 * instruction) and swallow it when it comes back out. Both set it without a
 * value, which no raise statement and no throw() does; the generator frame is
 * then the traceback's only entry. */
static bool generator_being_closed(PyFrameObject *f, const exc_query *q)
{
    if (TV_GENERATOR_EXIT == NULL || q->type != TV_GENERATOR_EXIT || q->value != Py_None)
        return false;
    if (!(f->f_code->co_flags & CO_GENERATOR) || q->tb == NULL || !PyTraceBack_Check(q->tb))
        return false;
    PyTracebackObject *tb = (PyTracebackObject *)q->tb;
    if (tb->tb_frame != f || tb->tb_next != NULL)
        return false;
    pyc_pos start, end;
    code_range(f->f_code, &start, &end);
    return f->f_lasti == -1 || op_at(start, end, f->f_lasti) == YIELD_VALUE;
}

/* The offset where the code of the line holding `lasti` begins. */
static int line_start(PyCodeObject *co, int lasti)
{
    PyObject *table = co->co_lnotab; /* borrowed */
    if (table == NULL || !PyString_Check(table))
        return -1;
    const unsigned char *p = (const unsigned char *)PyString_AS_STRING(table);
    Py_ssize_t pairs = PyString_GET_SIZE(table) / 2;
    int addr = 0, start = 0;
    for (Py_ssize_t i = 0; i < pairs; i++) {
        addr += p[2 * i];
        if (addr > lasti)
            break;
        if (p[2 * i + 1] != 0)
            start = addr;
    }
    return start;
}

/* How many stack items the instruction pops and pushes; false for one whose
 * effect is not replayed (jumps, statements, and any instruction whose effect
 * differs between interpreter versions). A for statement's line sets its
 * loop up before it evaluates what it iterates over. */
static bool stack_effect(int op, int arg, int *pops, int *pushes)
{
    *pushes = 1;
    if (is_binary_operator(op)) {
        *pops = 2;
        return true;
    }
    switch (op) {
    case NOP:
    case SETUP_LOOP:
        *pops = 0;
        *pushes = 0;
        return true;
    case POP_TOP:
        *pops = 1;
        *pushes = 0;
        return true;
    case UNARY_POSITIVE:
    case UNARY_NEGATIVE:
    case UNARY_NOT:
    case UNARY_CONVERT:
    case UNARY_INVERT:
    case LOAD_ATTR:
    case GET_ITER:
    case SLICE + 0:
        *pops = 1;
        return true;
    case BINARY_SUBSCR:
    case COMPARE_OP:
    case SLICE + 1:
    case SLICE + 2:
        *pops = 2;
        return true;
    case SLICE + 3:
        *pops = 3;
        return true;
    case LOAD_CONST:
    case LOAD_NAME:
    case LOAD_GLOBAL:
    case LOAD_FAST:
    case LOAD_DEREF:
    case LOAD_CLOSURE:
    case LOAD_LOCALS:
    case BUILD_MAP:
        *pops = 0;
        return true;
    case STORE_NAME:
    case STORE_GLOBAL:
    case STORE_FAST:
    case STORE_DEREF:
    case DELETE_ATTR:
        *pops = 1;
        *pushes = 0;
        return true;
    case DELETE_FAST:
        *pops = 0;
        *pushes = 0;
        return true;
    case LIST_APPEND:
        *pops = TV_LIST_APPEND_POPS;
        *pushes = 0;
        return true;
    case MAKE_CLOSURE:
        *pops = arg + 2;
        return true;
    case STORE_ATTR:
    case DELETE_SUBSCR:
        *pops = 2;
        *pushes = 0;
        return true;
    case STORE_SUBSCR:
        *pops = 3;
        *pushes = 0;
        return true;
    case BUILD_TUPLE:
    case BUILD_LIST:
    case BUILD_SLICE:
        *pops = arg;
        return true;
    case UNPACK_SEQUENCE:
        *pops = 1;
        *pushes = arg;
        return true;
    case MAKE_FUNCTION:
        *pops = arg + 1;
        return true;
    case CALL_FUNCTION:
    case CALL_FUNCTION_VAR:
    case CALL_FUNCTION_KW:
    case CALL_FUNCTION_VAR_KW:
        *pops = (arg & 0xff) + 2 * ((arg >> 8) & 0xff) + 1 + (op == CALL_FUNCTION_VAR || op == CALL_FUNCTION_VAR_KW) +
                (op == CALL_FUNCTION_KW || op == CALL_FUNCTION_VAR_KW);
        return true;
    }
    return false;
}

/* The instruction that pushed a stack item: a load, kComputed for a value
 * the line computed (the result of a call, a subscript...), kBeforeLine for
 * one pushed before the line began. */
struct pusher {
    int op;
    int arg;
};

enum { kMaxLineOps = 256, kScanDepth = 64, kScanBase = 16, kComputed = -2, kBeforeLine = -1 };

static bool is_call_op(int op)
{
    return op == CALL_FUNCTION || op == CALL_FUNCTION_VAR || op == CALL_FUNCTION_KW || op == CALL_FUNCTION_VAR_KW;
}

/* The offset of the instruction a caller is running. */
static int running_offset(PyFrameObject *f, pyc_pos start, pyc_pos end)
{
    int lasti = f->f_lasti;
#if TV_CALL_MAY_SHOW_LAST_BYTE
    if (lasti >= 2 && !is_call_op(op_at(start, end, lasti)) && is_call_op(op_at(start, end, lasti - 2)))
        return lasti - 2;
#else
    (void)start;
    (void)end;
#endif
    return lasti;
}

enum replay_result { kReplayFound, kReplayBeforeLine, kReplayCannot };

enum { kMaxLoops = 4, kMaxLinesBack = 4 };

/* Replays the stack effects from `from` up to the call at `lasti`, which
 * pops `pops` items, and names the instruction that pushed the callee. A
 * comprehension's loop on the way is replayed once round: its step pushes
 * the item, its jump back is passed over, and where the loop ends its
 * iterator is popped. */
static replay_result replay_to_call(pyc_pos start, pyc_pos end, int from, int lasti, int pops, pusher *callee)
{
    /* Slots below kScanBase hold what the line pops of the items that were
     * there before it began: unknown. */
    pusher stack[kScanDepth];
    int depth = kScanBase;
    for (int i = 0; i < kScanDepth; i++)
        stack[i].op = kBeforeLine;
    pyc_pos loop_ends[kMaxLoops];
    int loops = 0;
    pyc_pos p = start + from;
    for (int n = 0; p < start + lasti; n++) {
        if (n >= kMaxLineOps)
            return kReplayCannot;
        while (loops > 0 && p == loop_ends[loops - 1]) {
            loops--;
            depth--;
        }
        pyc_pos at = p;
        int a = 0;
        int op = decode_op(&p, end, &a);
        int out, in;
        if (op == DUP_TOP) {
            if (depth < 1 || depth >= kScanDepth)
                return kReplayCannot;
            stack[depth] = stack[depth - 1];
            depth++;
            continue;
        }
        if (op == ROT_TWO || op == ROT_THREE || op == ROT_FOUR) {
            int k = op == ROT_TWO ? 2 : op == ROT_THREE ? 3 : 4;
            if (depth < k)
                return kReplayCannot;
            pusher top = stack[depth - 1];
            for (int i = depth - 1; i > depth - k; i--)
                stack[i] = stack[i - 1];
            stack[depth - k] = top;
            continue;
        }
        if (op == FOR_ITER) {
            if (loops >= kMaxLoops || p + a > start + lasti || depth >= kScanDepth)
                return kReplayCannot;
            loop_ends[loops++] = p + a;
            stack[depth].op = kComputed;
            depth++;
            continue;
        }
        if (op == JUMP_ABSOLUTE && loops > 0 && start + a <= at)
            continue; /* a loop's way back */
        if (!stack_effect(op, a, &out, &in))
            return kReplayCannot;
        depth -= out;
        if (depth < 0 || depth + in > kScanDepth)
            return kReplayCannot;
        /* Only a load names what it pushes; an attribute read keeps its
         * name, not its base. */
        bool named = op == LOAD_CONST || op == LOAD_NAME || op == LOAD_GLOBAL || op == LOAD_FAST ||
                     op == LOAD_DEREF || op == LOAD_ATTR;
        for (int i = 0; i < in; i++) {
            stack[depth + i].op = named ? op : kComputed;
            stack[depth + i].arg = a;
        }
        depth += in;
    }
    if (p != start + lasti || loops > 0)
        return kReplayCannot;
    int slot = depth - pops;
    if (slot >= depth || slot < 0)
        return kReplayCannot;
    if (slot < kScanBase || stack[slot].op == kBeforeLine)
        return kReplayBeforeLine;
    *callee = stack[slot];
    return kReplayFound;
}

/* Which instruction pushed the callee of the call the frame is running.
 * False when that cannot be told. A call whose callee was pushed on an
 * earlier line of the same statement (arguments spread over lines) is
 * replayed from there. */
static bool find_callee_pusher(PyFrameObject *f, pyc_pos start, pyc_pos end, pusher *callee, int *call_op,
                               int *call_arg)
{
    int lasti = running_offset(f, start, end);
    if (lasti < 0 || lasti >= end - start)
        return false;
    pyc_pos at = start + lasti;
    int arg = 0;
    *call_op = decode_op(&at, end, &arg);
    *call_arg = arg;
    int pops, pushes;
    if (*call_op != CALL_FUNCTION && *call_op != CALL_FUNCTION_VAR && *call_op != CALL_FUNCTION_KW &&
        *call_op != CALL_FUNCTION_VAR_KW)
        return false;
    stack_effect(*call_op, arg, &pops, &pushes);
    int from = line_start(f->f_code, lasti);
    for (int back = 0; from >= 0 && back <= kMaxLinesBack; back++) {
        replay_result r = replay_to_call(start, end, from, lasti, pops, callee);
        if (r != kReplayBeforeLine)
            return r == kReplayFound;
        if (from == 0)
            return false;
        from = line_start(f->f_code, from - 1);
    }
    return false;
}

/* The object a load instruction of the frame's code gives now (borrowed),
 * read without running code; null when it cannot be read so. */
static PyObject *loaded_object(PyFrameObject *f, const pusher &load)
{
    PyCodeObject *co = f->f_code;
    switch (load.op) {
    case LOAD_CONST:
        return code_tuple_item(co->co_consts, load.arg);
    case LOAD_FAST:
        return load.arg >= 0 && load.arg < co->co_nlocals ? f->f_localsplus[load.arg] : NULL;
    case LOAD_DEREF: {
        PyObject *cellvars = co->co_cellvars, *freevars = co->co_freevars;
        if (cellvars == NULL || !PyTuple_Check(cellvars) || freevars == NULL || !PyTuple_Check(freevars))
            return NULL;
        if (load.arg < 0 || load.arg >= PyTuple_GET_SIZE(cellvars) + PyTuple_GET_SIZE(freevars))
            return NULL;
        PyObject *cell = f->f_localsplus[co->co_nlocals + load.arg];
        return cell != NULL && PyCell_Check(cell) ? PyCell_GET(cell) : NULL;
    }
    case LOAD_NAME:
    case LOAD_GLOBAL: {
        PyObject *name = code_tuple_item(co->co_names, load.arg);
        if (name == NULL || !PyString_CheckExact(name))
            return NULL;
        PyObject *v = NULL;
        if (load.op == LOAD_NAME && f->f_locals != NULL) {
            if (!PyDict_Check(f->f_locals))
                return NULL; /* a custom mapping would run code */
            v = PyDict_GetItem(f->f_locals, name);
        }
        if (v == NULL && f->f_globals != NULL && PyDict_Check(f->f_globals))
            v = PyDict_GetItem(f->f_globals, name);
        if (v == NULL && f->f_builtins != NULL && PyDict_Check(f->f_builtins))
            v = PyDict_GetItem(f->f_builtins, name);
        return v;
    }
    }
    return NULL;
}

enum callee_kind {
    kCalleeUnknown, /* no rule applies */
    kCalleeSelf,    /* the frame's own function: what it raises reaches the caller */
    kCalleeC,       /* C code, which called the frame through the interpreter */
    kCalleeComputed, /* a value the line computed: C code, or rarely the frame's function */
};

struct callee_info {
    callee_kind kind;
    PyObject *object;  /* borrowed; null when only the attribute name is known */
    const char *name;  /* of the C function, or of the attribute; null if neither */
    int positional;    /* positional arguments of the call, -1 with a * argument */
    int keywords;
};

/* Whether a method call by this name reaches the frame directly: a
 * generator is resumed by its next, send and throw methods, any other frame
 * by the name of its own function. */
static bool calls_frame(PyObject *name, PyFrameObject *f)
{
    if (name == NULL || !PyString_Check(name))
        return false;
    const char *text = PyString_AS_STRING(name);
    if (f->f_code->co_flags & CO_GENERATOR)
        return strcmp(text, "next") == 0 || strcmp(text, "send") == 0 || strcmp(text, "throw") == 0;
    PyObject *own = f->f_code->co_name;
    return own != NULL && PyString_Check(own) && strcmp(text, PyString_AS_STRING(own)) == 0;
}

/* What the caller is calling, as seen from the frame it led to. */
static callee_info callee_of_call(PyFrameObject *f, PyFrameObject *caller)
{
    callee_info info = {kCalleeUnknown, NULL, NULL, -1, 0};
    pyc_pos start, end;
    code_range(caller->f_code, &start, &end);
    pusher load;
    int op = 0, arg = 0;
    if (start == NULL || !find_callee_pusher(caller, start, end, &load, &op, &arg))
        return info;
    info.positional = op == CALL_FUNCTION || op == CALL_FUNCTION_KW ? (arg & 0xff) : -1;
    info.keywords = (arg >> 8) & 0xff;
    if (load.op == kComputed) {
        info.kind = kCalleeComputed;
        return info;
    }
    if (load.op == LOAD_ATTR) {
        /* Only the name is known: a name that reaches the frame means a
         * method call of it (or of a C method of the same name, which then
         * counts as the frame's, leaning towards a stop). */
        PyObject *name = code_tuple_item(caller->f_code->co_names, load.arg);
        info.kind = calls_frame(name, f) ? kCalleeSelf : kCalleeC;
        info.name = name != NULL && PyString_Check(name) ? PyString_AS_STRING(name) : NULL;
        return info;
    }
    PyObject *callee = loaded_object(caller, load);
    if (callee == NULL)
        return info;
    info.object = callee;
    if (PyCFunction_Check(callee))
        info.name = ((PyCFunctionObject *)callee)->m_ml->ml_name;
    else if (TV_IS_TYPE_OBJECT(callee) && !(((PyTypeObject *)callee)->tp_flags & Py_TPFLAGS_HEAPTYPE))
        info.name = ((PyTypeObject *)callee)->tp_name; /* str, list, ... */
    if (PyFunction_Check(callee) || PyClass_Check(callee) || PyInstance_Check(callee)) {
        /* A Python function other than the frame's would have a frame of its
         * own in between: count it as the frame's, leaning towards a stop. */
        info.kind = kCalleeSelf;
    } else if (PyMethod_Check(callee)) {
        PyObject *func = PyMethod_GET_FUNCTION(callee);
        info.kind = func != NULL && PyCFunction_Check(func) ? kCalleeC : kCalleeSelf;
    } else if (Py_TYPE(callee)->tp_flags & Py_TPFLAGS_HEAPTYPE) {
        /* A Python class or an instance of one: its own methods run. */
        info.kind = kCalleeSelf;
    } else if (TV_IS_TYPE_OBJECT(callee) && (((PyTypeObject *)callee)->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        info.kind = kCalleeSelf;
    } else {
        info.kind = kCalleeC;
    }
    return info;
}

/* A builtin function (not a bound C method) of this name. */
static bool is_builtin_named(PyObject *o, const char *name)
{
    return o != NULL && PyCFunction_Check(o) && PyCFunction_GET_SELF(o) == NULL &&
           strcmp(((PyCFunctionObject *)o)->m_ml->ml_name, name) == 0;
}

/* C functions that index a sequence without iterating it: an IndexError of
 * __getitem__ reaches their caller. */
static bool indexes_without_iterating(const callee_info &callee)
{
    const char *name = callee.name;
    return name != NULL && (strcmp(name, "getitem") == 0 || strcmp(name, "__getitem__") == 0 ||
                            strncmp(name, "bisect", 6) == 0 || strncmp(name, "insort", 6) == 0);
}

/* The classes of the exception that the rules below test for. */
enum {
    kIsAttributeError = 1 << 0,
    kIsKeyError = 1 << 1,
    kIsTypeError = 1 << 2,
    kIsStopIteration = 1 << 3,
    kIsIndexError = 1 << 4,
    kIsImportError = 1 << 5,
    kIsSystemExit = 1 << 6,
    kIsException = 1 << 7,
    kKindCount = 8,
};

/* The built-in class of each kind bit. */
static PyObject *kind_class(int k)
{
    PyObject *classes[kKindCount] = {PyExc_AttributeError, PyExc_KeyError,   PyExc_TypeError,
                                     PyExc_StopIteration,  PyExc_IndexError, PyExc_ImportError,
                                     PyExc_SystemExit,     PyExc_Exception};
    return classes[k];
}

#if TV_NEW_STYLE_EXCEPTIONS
/* The kind bit of one built-in class, 0 for any other. */
static int kind_of_class(PyObject *c)
{
    for (int k = 0; k < kKindCount; k++) {
        if (c == kind_class(k))
            return 1 << k;
    }
    return 0;
}
#endif

/* The kinds of the exception, found in one walk of its class's method
 * resolution order; a classic class (string exceptions too) is matched kind
 * by kind. */
void find_exc_kinds(const exc_query *q)
{
    PyObject *t = q->type;
    int kinds = 0;
#if TV_NEW_STYLE_EXCEPTIONS
    PyObject *mro = t != NULL && TV_IS_TYPE_OBJECT(t) ? ((PyTypeObject *)t)->tp_mro : NULL;
    if (mro != NULL && PyTuple_Check(mro)) {
        /* The kinds are built-in classes below Exception: the program's
         * own classes are passed over, and the walk ends there. */
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
            PyObject *base = PyTuple_GET_ITEM(mro, i);
            if (base == PyExc_Exception || base == PyExc_BaseException || base == (PyObject *)&PyBaseObject_Type) {
                kinds |= base == PyExc_Exception ? kIsException : 0;
                break;
            }
            if (TV_IS_TYPE_OBJECT(base) && !(((PyTypeObject *)base)->tp_flags & Py_TPFLAGS_HEAPTYPE))
                kinds |= kind_of_class(base);
        }
    } else
#endif
    {
        for (int k = 0; k < kKindCount; k++)
            kinds |= tv_exc_matches(t, kind_class(k)) ? 1 << k : 0;
    }
    q->kinds = kinds;
    q->kinds_known = 1;
    /* What caller_surely_quiet relies on: for a frame of no role, the rules
     * below answer "no" without these kinds, and the test of a generator
     * being closed without GeneratorExit. */
    q->plain_callers_quiet =
        !(kinds & (kIsAttributeError | kIsKeyError | kIsStopIteration | kIsImportError | kIsSystemExit)) &&
        (TV_GENERATOR_EXIT == NULL || q->type != TV_GENERATOR_EXIT);
}

/* Whether the exception is of any of the kinds in `bits`, found when first
 * asked: the walk asks at every caller. */
static inline bool is_kind(const exc_query *q, int bits)
{
    if (!q->kinds_known)
        find_exc_kinds(q);
    return (q->kinds & bits) != 0;
}

/* Names the rules look up, interned once and kept; null when interning
 * failed, and then the rule does not apply. */
static PyObject *interned(PyObject **slot, const char *text)
{
    if (*slot == NULL) {
        *slot = PyString_InternFromString(text);
        if (*slot == NULL)
            PyErr_Clear();
    }
    return *slot;
}

/* Which rule a frame's name calls for. */
enum frame_role {
    kPlainFrame,
    kNextMethod,
    kGetitemMethod,
    kFinalizer,
    kAttrHook,
    kIndexMethod,
    kIntMethod,
    kCheckHook,
    kTextMethod
};

static bool name_is(const char *text, const char *name)
{
    return strcmp(text, name) == 0;
}

/* A generator ends its iteration like a next method: StopIteration leaving
 * its frame is the end. */
static frame_role role_of(PyCodeObject *co)
{
    if (co->co_flags & CO_GENERATOR)
        return kNextMethod;
    PyObject *name = co->co_name; /* borrowed */
    if (name == NULL || !PyString_Check(name))
        return kPlainFrame;
    const char *text = PyString_AS_STRING(name);
    if (text[0] == 'n' && name_is(text, "next"))
        return kNextMethod;
    if (text[0] != '_' || text[1] != '_')
        return kPlainFrame;
    if (name_is(text, "__getitem__"))
        return kGetitemMethod;
    if (name_is(text, "__del__"))
        return kFinalizer;
    if (name_is(text, "__getattr__") || name_is(text, "__getattribute__") || name_is(text, "__get__"))
        return kAttrHook;
    if (name_is(text, "__index__"))
        return kIndexMethod;
    if (name_is(text, "__int__"))
        return kIntMethod;
    if (name_is(text, "__subclasscheck__") || name_is(text, "__instancecheck__"))
        return kCheckHook;
    if (name_is(text, "__str__") || name_is(text, "__repr__") || name_is(text, "__unicode__"))
        return kTextMethod;
    return kPlainFrame;
}

/* The first argument of a running method, or null. */
static PyObject *frame_self(PyFrameObject *f)
{
    return f->f_code->co_argcount >= 1 && f->f_code->co_nlocals >= 1 ? f->f_localsplus[0] : NULL;
}

/* A method that its instance's class holds under `key` runs this frame's
 * code: the iterator's next method by another name (X.next = stop). Read
 * from the class dictionaries, without running code. */
static bool frame_runs_class_attr(PyFrameObject *f, PyObject *key)
{
    PyObject *self = frame_self(f);
    if (self == NULL || key == NULL)
        return false;
    PyObject *cls = PyInstance_Check(self) ? (PyObject *)((PyInstanceObject *)self)->in_class
                                           : (PyObject *)Py_TYPE(self);
    PyObject *v = class_dict_lookup(cls, key);
    return v != NULL && PyFunction_Check(v) && PyFunction_GET_CODE(v) == (PyObject *)f->f_code;
}

/* The iteration protocol ends quietly: a `next` method or a generator
 * raising StopIteration, or the `__getitem__` of the old sequence protocol
 * raising IndexError (or StopIteration), when C code iterates over the
 * object: a call of a C function that consumes an iterable, an unpacking, or
 * an `in` test. The builtin next() without a default lets StopIteration
 * through. */
static bool iteration_ends(PyFrameObject *f, PyFrameObject *caller, const exc_query *q, frame_role role,
                           int caller_op, int caller_arg)
{
    bool is_next = role == kNextMethod;
    if (!is_kind(q, kIsStopIteration | (is_next ? 0 : kIsIndexError)))
        return false;
    if (caller_op == UNPACK_SEQUENCE)
        return true;
    if (caller_op == COMPARE_OP)
        return caller_arg == PyCmp_IN || caller_arg == PyCmp_NOT_IN;
    if (!is_call_op(caller_op))
        return false;
    callee_info callee = callee_of_call(f, caller);
    /* A computed callee is C code unless the line fetched the frame's own
     * method in some roundabout way, which iteration methods seldom are. */
    if (callee.kind != kCalleeC && callee.kind != kCalleeComputed)
        return false;
    if (is_next && is_builtin_named(callee.object, "next") && callee.positional == 1 && callee.keywords == 0)
        return false;
    return is_next || !indexes_without_iterating(callee);
}

/* hasattr() catches what an attribute read raises (from 2.6 on, what
 * Exception covers), getattr() with a default an AttributeError, and
 * isinstance() and issubclass() an AttributeError of the __class__ or
 * __bases__ read they make. */
static bool attribute_test_catches(PyFrameObject *f, PyFrameObject *caller, const exc_query *q, frame_role role)
{
    callee_info callee = callee_of_call(f, caller);
    if (callee.kind != kCalleeC || callee.keywords != 0)
        return false;
    if (is_builtin_named(callee.object, "hasattr"))
        return callee.positional == 2 && (TV_HASATTR_CATCHES_ALL || is_kind(q, kIsException));
    if (!is_kind(q, kIsAttributeError))
        return false;
    if (is_builtin_named(callee.object, "getattr"))
        return callee.positional == 3;
    return role != kCheckHook && (is_builtin_named(callee.object, "isinstance") ||
                                  is_builtin_named(callee.object, "issubclass"));
}

/* Instructions whose C code looks up the optional special methods of a
 * classic instance (__eq__, __coerce__, __nonzero__, __iter__, ...) and
 * carries on when the lookup fails: comparisons, arithmetic, truth tests,
 * iteration, printing. */
static bool probes_special_methods(int op, int arg)
{
    switch (op) {
    case COMPARE_OP:
        return arg != PyCmp_EXC_MATCH && arg != PyCmp_IS && arg != PyCmp_IS_NOT;
    case UNARY_NOT:
    case UNARY_CONVERT:
    case GET_ITER:
    case FOR_ITER:
    case PRINT_ITEM:
    case PRINT_ITEM_TO:
#if TV_JUMPS_27
    case POP_JUMP_IF_FALSE:
    case POP_JUMP_IF_TRUE:
    case JUMP_IF_FALSE_OR_POP:
    case JUMP_IF_TRUE_OR_POP:
#else
    case JUMP_IF_FALSE:
    case JUMP_IF_TRUE:
#endif
        return true;
    }
    return is_binary_operator(op);
}

/* C functions that look such methods up on the instance they are given and
 * carry on without them. */
static bool probing_function(const char *name)
{
    static const char *const names[] = {"str",        "repr",       "unicode",    "cmp",   "hash",
                                        "format",     "dir",        "list",       "tuple", "sorted",
                                        "set",        "frozenset",  "iter",       "dumps", "dump",
                                        "isinstance", "issubclass", "__reduce__", "__reduce_ex__"};
    if (name == NULL)
        return false;
    for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); i++) {
        if (strcmp(name, names[i]) == 0)
            return true;
    }
    return false;
}

/* An AttributeError out of __getattr__ (of an instance) or __getattribute__,
 * when it is not the program's own attribute read that the frame answers:
 * the interpreter asking a classic instance for an optional special method,
 * a C function probing for a protocol method, or __getattribute__ of a
 * class that has a __getattr__, which is tried next. */
static bool attribute_hook_failure_caught(PyFrameObject *f, PyFrameObject *caller, int op, int arg)
{
    PyCodeObject *co = f->f_code;
    const char *own = PyString_AS_STRING(co->co_name);
    PyObject *self = frame_self(f);
    if (self == NULL || co->co_argcount != 2 || co->co_nlocals < 2)
        return false;
    if (name_is(own, "__getattribute__")) {
        static PyObject *getattr_name;
        if (interned(&getattr_name, "__getattr__") == NULL || PyInstance_Check(self) ||
            _PyType_Lookup(Py_TYPE(self), getattr_name) == NULL)
            return false;
        return !is_call_op(op) || callee_of_call(f, caller).kind != kCalleeSelf;
    }
    if (!name_is(own, "__getattr__"))
        return false;
    PyObject *name = f->f_localsplus[1];
    if (name == NULL || !PyString_Check(name))
        return false;
    const char *text = PyString_AS_STRING(name);
    Py_ssize_t len = PyString_GET_SIZE(name);
    if (len < 5 || text[0] != '_' || text[1] != '_' || text[len - 1] != '_' || text[len - 2] != '_')
        return false;
    if (is_call_op(op)) {
        callee_info callee = callee_of_call(f, caller);
        return callee.kind == kCalleeC && probing_function(callee.name);
    }
    return PyInstance_Check(self) && probes_special_methods(op, arg);
}

/* The import system tries each path hook in turn: an ImportError out of one
 * means "not this hook". True for a frame running a hook of sys.path_hooks
 * (a function, or the __init__ of a class) called by an import. */
static bool path_hook_refuses(PyFrameObject *f, PyFrameObject *caller, int op)
{
    if (op != IMPORT_NAME && !(is_call_op(op) && callee_of_call(f, caller).kind != kCalleeSelf))
        return false;
    PyObject *hooks = PySys_GetObject(TV_CHARP("path_hooks")); /* borrowed */
    if (hooks == NULL || !PyList_Check(hooks))
        return false;
    static PyObject *init_name;
    if (interned(&init_name, "__init__") == NULL)
        return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hooks); i++) {
        PyObject *hook = PyList_GET_ITEM(hooks, i);
        PyObject *func = TV_IS_TYPE_OBJECT(hook) || PyClass_Check(hook) ? class_dict_lookup(hook, init_name) : hook;
        if (func != NULL && PyFunction_Check(func) && PyFunction_GET_CODE(func) == (PyObject *)f->f_code)
            return true;
    }
    return false;
}

/* A thread started by thread.start_new_thread ends quietly on SystemExit
 * leaving its first frame; the main thread (the oldest thread state) exits
 * the program. */
__attribute__((noinline)) static bool thread_exit_is_quiet(PyFrameObject *f, const exc_query *q)
{
    if (TV_TASKLETS || !is_kind(q, kIsSystemExit))
        return false;
    PyThreadState *ts = PyThreadState_GET();
    if (ts == NULL || ts->frame == NULL)
        return false;
    /* The frame must be on this thread's stack, at its bottom. */
    PyFrameObject *bottom = ts->frame;
    while (bottom->f_back != NULL)
        bottom = bottom->f_back;
    if (bottom != f)
        return false;
    PyThreadState *oldest = PyInterpreterState_ThreadHead(ts->interp);
    while (oldest != NULL && PyThreadState_Next(oldest) != NULL)
        oldest = PyThreadState_Next(oldest);
    return oldest != NULL && oldest != ts;
}

/* Instructions that call nothing themselves but may free an object, whose
 * deallocation may run __del__ and print what it raises. */
static bool only_frees(int op)
{
    switch (op) {
    case POP_TOP:
    case STORE_FAST:
    case STORE_NAME:
    case STORE_GLOBAL:
    case STORE_DEREF:
    case DELETE_FAST:
    case DELETE_NAME:
    case DELETE_GLOBAL:
        return true;
    }
    return false;
}

/* The interpreter's printing of an exception it cannot raise (one that
 * __del__ raised, in a deallocation or a collection) and its excepthook
 * carry on without the text when __str__ or __repr__ raises. */
static bool printing_drops(PyFrameObject *f, PyFrameObject *caller, int op)
{
    if (only_frees(op))
        return true;
    if (!is_call_op(op))
        return false;
    callee_info callee = callee_of_call(f, caller);
    return callee.kind == kCalleeC && callee.name != NULL &&
           (strcmp(callee.name, "collect") == 0 || strcmp(callee.name, "excepthook") == 0 ||
            strcmp(callee.name, "__excepthook__") == 0);
}

/* Exceptions leaving __del__ are printed and dropped by the deallocation
 * that ran it, unless the method was called by name. */
static bool finalizer_drops(PyFrameObject *f, PyFrameObject *caller)
{
    return callee_of_call(f, caller).kind != kCalleeSelf;
}

/* The rules for a frame and its Python caller, once the frame's role and
 * the exception's kinds leave one that may apply. Out of line: most steps
 * of the walk are decided before it, in c_caller_catches. */
__attribute__((noinline)) static int caller_rules_catch(PyFrameObject *f, PyFrameObject *cf, const exc_query *q,
                                                        frame_role role)
{
    pyc_pos start, end;
    code_range(cf->f_code, &start, &end);
    int at = start != NULL ? running_offset(cf, start, end) : -1;
    int op = start != NULL ? op_at(start, end, at) : -1;
    int arg = 0;
    if (op >= HAVE_ARGUMENT) {
        pyc_pos p = start + at;
        op = decode_op(&p, end, &arg);
    }
    /* A name looked up in a namespace that is not a plain dictionary (exec
     * with a mapping, a dict subclass): its KeyError means "not there". */
    if (op == LOAD_NAME && is_kind(q, kIsKeyError))
        return 1;
    static PyObject *next_name;
    if (role == kPlainFrame && is_kind(q, kIsStopIteration) && frame_runs_class_attr(f, interned(&next_name, "next")))
        role = kNextMethod;
    switch (role) {
    case kNextMethod:
    case kGetitemMethod:
        return iteration_ends(f, cf, q, role, op, arg);
    case kFinalizer:
        return finalizer_drops(f, cf);
    case kAttrHook:
        if (is_kind(q, kIsAttributeError) && attribute_hook_failure_caught(f, cf, op, arg))
            return 1;
        break;
    case kIndexMethod:
        /* struct's pack falls back from a failing __index__ to __int__. */
        if (TV_STRUCT_INDEX_FALLBACK && is_call_op(op) && is_kind(q, kIsTypeError)) {
            callee_info callee = callee_of_call(f, cf);
            return callee.kind == kCalleeC && callee.name != NULL &&
                   (strcmp(callee.name, "pack") == 0 || strcmp(callee.name, "pack_into") == 0);
        }
        return 0;
    case kIntMethod:
        /* String formatting of an integer falls back to __long__ whatever
         * __int__ raises. */
        return TV_FORMAT_INT_FALLBACK && (op == BINARY_MODULO || op == INPLACE_MODULO);
    case kTextMethod:
        if (printing_drops(f, cf, op))
            return 1;
        break;
    case kCheckHook:
        /* The class test of an except clause prints what its hook raises,
         * and matches nothing. */
        if (TV_EXC_MATCH_HIDES_CHECK_ERRORS && op == COMPARE_OP && arg == PyCmp_EXC_MATCH)
            return 1;
        break;
    case kPlainFrame:
        if (is_kind(q, kIsImportError) && path_hook_refuses(f, cf, op))
            return 1;
        /* A property of a classic instance's class read for an optional
         * special method (a special method itself would carry its name). */
        if (is_kind(q, kIsAttributeError) && probes_special_methods(op, arg) && frame_self(f) != NULL &&
            PyInstance_Check(frame_self(f)) && PyString_Check(f->f_code->co_name) &&
            PyString_AS_STRING(f->f_code->co_name)[0] != '_')
            return 1;
        break;
    }
    return is_call_op(op) && (role != kPlainFrame || is_kind(q, kIsAttributeError)) &&
           attribute_test_catches(f, cf, q, role);
}

/* Hot path in the precise unhandled mode: asked at every step of the walk
 * from a frame to its caller, and decided by a few tests unless a rule may
 * apply. */
int c_caller_catches(PyFrameObject *f, PyObject *caller, const exc_query *q, bool first)
{
    if (first && generator_being_closed(f, q))
        return 1;
    if (caller == NULL)
        return thread_exit_is_quiet(f, q);
    /* Under Stackless the frames of native calls lie between. */
    while (tv_is_cframe(caller))
        caller = frame_back(caller);
    if (!tv_is_py_frame(caller))
        return 0;
    frame_role role = role_of(f->f_code);
    if (role == kPlainFrame && !is_kind(q, kIsAttributeError | kIsKeyError | kIsStopIteration | kIsImportError))
        return 0;
    return caller_rules_catch(f, (PyFrameObject *)caller, q, role);
}
