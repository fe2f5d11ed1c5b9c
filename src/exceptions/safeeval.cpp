/* Reading bytecode without running it (see safeeval.h). A path is read
 * instruction by instruction on a small stack of the values of
 * readvalues.h. Stores go to a per-path overlay that later loads read
 * first. A call that is not read inline, or an attribute read or operator
 * that may run code, may change anything the path reads afterwards except
 * the frame's own locals: from then on, globals, cells and attributes read
 * as unknown. Paths that raise from inside such a call are not followed:
 * the exception being predicted is then replaced by another one, which the
 * reading's callers treat alike or lean towards a stop for. */
#include "exceptions/safeeval.h"
#include "exceptions/readvalues.h"
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "exceptions/exceptops.h"

#include <string.h>

namespace {

// When a limit is met the reading gives up and does not guess: a full stack or block stack ends
// the path as unknown, a function with more than kSvArgs parameters is not read inline, and an
// attribute store that finds the overlay full marks the world as changed.
enum {
    kSvStack = 12,
    kSvBlocks = 6,
    kSvStores = 8,
    kSvArgs = 8,
    kSvBudget = 600,   /* instructions, over all paths and calls of one reading */
    kSvForks = 16,     /* paths split off, over one reading */
    kSvMaxDepth = 2,   /* calls read inline within each other */
};

/* What ends a path. */
enum {
    // One bit per way to end, so that the ends of many paths can be joined with OR and tested
    // against masks in answer(). A code that returns true on one path and raises bare on another
    // gives 0x1 | 0x8 = 0x9.
    kSvReturnTrue = 1 << 0,
    kSvReturnFalse = 1 << 1,
    kSvReturnUnknown = 1 << 2,
    kSvReraise = 1 << 3,    /* a bare raise */
    kSvRaiseNew = 1 << 4,   /* a raise of an exception of its own */
    kSvEndFinally = 1 << 5, /* the END_FINALLY of the code read, with the exception */
    kSvBreak = 1 << 6,      /* a break out of a loop around the code read */
    kSvLeave = 1 << 7,      /* a jump or fall out of the code read */
    kSvUnknownPath = 1 << 8,
};
const int kSvReturns = kSvReturnTrue | kSvReturnFalse | kSvReturnUnknown;

/* The code being read and where its names come from. */
struct sv_scope {
    // The objects here are borrowed from the function or frame being read, which has to stay alive
    // for the whole reading.
    PyCodeObject *co;
    // Bounds of the whole bytecode, not of the region read. Absolute jumps count from start, and
    // instructions are decoded up to end.
    pyc_pos start, end;
    PyObject *globals, *builtins, *locals; /* locals may be null */
    /* The running frame's fast locals and cells; null for a function read
     * before it runs, whose first locals are `args` and whose free
     * variables are the cells of `closure`. */
    PyObject *const *frame_fast;
    bool fast_unknown; /* the frame's own code runs first: its locals may change */
    // Points into an array of the caller (locals in read_call(), args in read_exit_swallows()),
    // which must outlive run_path().
    const sv_value *args;
    int nargs;
    PyObject *closure;
};

// An open loop or try block. Its level is the height of the value stack at setup, to which
// POP_BLOCK and BREAK_LOOP cut it back. A break jumps to the handler of a loop; the handlers of
// try blocks are not entered, as raises inside a try are not followed.
struct sv_block {
    int type;
    pyc_pos handler;
    int level;
};

// The kind decides which fields make up the key of a store. Fast locals and cells go by index,
// names by the name object, attributes by owner and name. Fields that a kind does not use hold 0
// or null in both add_store() and find_store(), since all four are compared.
enum { kStoreFast, kStoreName, kStoreDeref, kStoreAttr };

// A store that the path has made in its reading. Nothing is written to the real frame,
// dictionaries or objects; the entry merely hides what they hold from the later loads of this
// path.
struct sv_store {
    int kind;
    int index;
    PyObject *owner; /* kStoreAttr */
    PyObject *name;  /* kStoreName, kStoreAttr */
    sv_value v;
};

// All that belongs to one path. fork_path() copies it whole, so two branches never see each
// other's stack, blocks or stores. Tuples are held as an index into the shared pool, which stays
// valid in both copies because the pool is not reset during a reading.
struct sv_state {
    pyc_pos pc;
    int sp;
    sv_value stack[kSvStack];
    int nblocks;
    sv_block blocks[kSvBlocks];
    int nstores;
    sv_store stores[kSvStores];
    // Once set it stays set for the rest of the path, and forks and inline calls inherit it.
    // Globals, cells and attributes without an entry in the overlay then read as unknown.
    bool world_changed;
    bool stored;      /* a store to a global or a cell */
    bool attr_stored; /* a store to an attribute that needs no code to make */
    bool fast_stored; /* a store to a local of the code read */
};

// What one piece of code yields over all its paths. Each inline call gets an sv_eval of its own,
// so that its ends can be judged apart from the caller's, while pool, budget and forks are shared
// through `shared`.
struct sv_eval {
    const sv_scope *scope;
    sv_shared *shared;
    const exc_query *q;
    // A path whose position falls outside this range ends as kSvLeave. For a function it is the
    // whole code, for an except clause just its body.
    pyc_pos region_start, region_end;
    int depth;
    bool handler; /* sys.exc_info() is the exception handled */
    int outcomes;
    // The value returned, for a caller that reads on with it. The first return sets ret; a later
    // one with a different value sets ret_varies, and the call's value is then unknown.
    bool has_ret, ret_varies;
    sv_value ret;
    /* Some path may have changed what code read after it reads. A store to
     * an attribute of an object of the program's (a manager recording its
     * exit) is taken to concern that object's own code: it blinds the
     * reading of a call's caller, not that of other handlers. */
    bool changed;
    // Like changed, but also set by a plain attribute store. read_call() uses it to blind the path
    // of the caller.
    bool call_changed;
    bool fast_changed; /* some path stored to a local */
};

// Searches from the newest entry back, so a second store to the same place wins over the first.
// Names are compared by pointer: an overlay holds stores of a single code object, whose names come
// from its own co_names.
const sv_store *find_store(const sv_state *s, int kind, int index, PyObject *owner, PyObject *name)
{
    for (int i = s->nstores - 1; i >= 0; i--) {
        const sv_store &st = s->stores[i];
        if (st.kind == kind && st.index == index && st.owner == owner && st.name == name)
            return &st;
    }
    return NULL;
}

/* Remembers a store; false when the overlay is full. */
bool add_store(sv_state *s, int kind, int index, PyObject *owner, PyObject *name, const sv_value &v)
{
    if (s->nstores >= kSvStores)
        return false;
    sv_store &st = s->stores[s->nstores++];
    st.kind = kind;
    st.index = index;
    st.owner = owner;
    st.name = name;
    st.v = v;
    return true;
}

void run_path(sv_eval *e, sv_state *s);

// Adds the end of one path to what the evaluation knows of all of them. The flags are joined here
// and not at the time of the store, so a path that is still being followed has not yet counted.
void end_path(sv_eval *e, const sv_state *s, int outcome)
{
    e->outcomes |= outcome;
    if (s->world_changed || s->stored)
        e->changed = true;
    if (s->world_changed || s->stored || s->attr_stored)
        e->call_changed = true;
    if (s->fast_stored)
        e->fast_changed = true;
}

/* Follows the code from `target` on a copy of the state, and lets the
 * caller go on with the other branch. */
void fork_path(sv_eval *e, const sv_state *s, pyc_pos target)
{
    if (e->shared->forks <= 0) {
        end_path(e, s, kSvUnknownPath);
        return;
    }
    e->shared->forks--;
    sv_state copy = *s;
    copy.pc = target;
    run_path(e, &copy);
}

bool push(sv_state *s, const sv_value &v)
{
    if (s->sp >= kSvStack)
        return false;
    s->stack[s->sp++] = v;
    return true;
}

/* A builtin function of this name. */
bool is_builtin(PyObject *o, const char *name)
{
    return o != NULL && PyCFunction_Check(o) && PyCFunction_GET_SELF(o) == NULL &&
           strcmp(((PyCFunctionObject *)o)->m_ml->ml_name, name) == 0;
}

// What the caller has to do next. With kCallValue the result is set and the path goes on. With
// kCallEnded the end is already recorded, so the caller must return without recording another.
// With kCallUnknown nothing is recorded, and the caller has to decide whether the world changed.
enum call_result { kCallValue, kCallEnded, kCallUnknown };

/* A Python function called with known positional arguments, read inline:
 * its raises end the caller's path (as what the function raises), its
 * returns give the call's value. */
call_result read_call(sv_eval *e, sv_state *s, PyObject *func, PyObject *self, const sv_value *args, int n,
                      sv_value *result)
{
    // The outermost code has depth 0, so calls are read from depths 0 and 1; a call met at depth 2
    // is unknown. This also bounds recursive functions.
    if (e->depth >= kSvMaxDepth || !PyFunction_Check(func))
        return kCallUnknown;
    PyCodeObject *co = (PyCodeObject *)PyFunction_GET_CODE(func);
    // Calling a generator function runs none of its body. Extra arguments would need a tuple or
    // dictionary that is not made here, and variables shared with inner functions would need cells
    // that do not exist before the call.
    if (co == NULL || !PyCode_Check(co) || (co->co_flags & (CO_GENERATOR | CO_VARARGS | CO_VARKEYWORDS)) ||
        co->co_cellvars == NULL || !PyTuple_Check(co->co_cellvars) || PyTuple_GET_SIZE(co->co_cellvars) != 0)
        return kCallUnknown;
    // A bound self counts as the first argument. The call fits when given lies between argcount -
    // ndefaults and argcount: with f(a, b=1, c=2), argcount is 3 and ndefaults 2, so one to three
    // arguments are accepted.
    int given = n + (self != NULL);
    PyObject *defaults = PyFunction_GET_DEFAULTS(func);
    int ndefaults = defaults != NULL && PyTuple_Check(defaults) ? (int)PyTuple_GET_SIZE(defaults) : 0;
    int argcount = co->co_argcount;
    if (argcount > kSvArgs || given > argcount || given < argcount - ndefaults)
        return kCallUnknown;
    sv_value locals[kSvArgs];
    int k = 0;
    if (self != NULL)
        locals[k++] = sv_object(self);
    for (int i = 0; i < n; i++)
        locals[k++] = args[i];
    // Defaults belong to the last parameters. For f(a, b=1, c=2) called with one argument, k
    // starts at 1 and takes item 2 - (3 - 1) = 0, then k = 2 takes item 2 - (3 - 2) = 1.
    for (; k < argcount; k++)
        locals[k] = sv_object(PyTuple_GET_ITEM(defaults, ndefaults - (argcount - k)));

    sv_scope scope;
    scope.co = co;
    code_range(co, &scope.start, &scope.end);
    if (scope.start == NULL)
        return kCallUnknown;
    scope.globals = PyFunction_GET_GLOBALS(func);
    scope.builtins = builtins_of(scope.globals);
    scope.locals = NULL;
    // Null tells LOAD_FAST and LOAD_DEREF to use args and closure in place of the slots of a
    // frame.
    scope.frame_fast = NULL;
    scope.fast_unknown = false;
    scope.args = locals;
    scope.nargs = argcount;
    scope.closure = PyFunction_GET_CLOSURE(func);

    // The fields are filled by hand because init_eval() would reset the pool, budget and forks.
    // The shared pool is also what lets tuples pass as arguments and come back as results: their
    // index means the same on both sides of the call.
    sv_eval inner;
    inner.scope = &scope;
    inner.shared = e->shared;
    inner.q = e->q;
    inner.region_start = scope.start;
    inner.region_end = scope.end;
    inner.depth = e->depth + 1;
    inner.handler = e->handler;
    inner.outcomes = 0;
    inner.has_ret = false;
    inner.ret_varies = false;
    inner.ret = sv_unknown();
    inner.changed = false;
    inner.call_changed = false;
    inner.fast_changed = false;

    sv_state start;
    start.pc = scope.start;
    start.sp = 0;
    start.nblocks = 0;
    start.nstores = 0;
    // What the caller can no longer trust in globals and attributes, the called function cannot
    // trust either.
    start.world_changed = s->world_changed;
    start.stored = false;
    start.attr_stored = false;
    start.fast_stored = false;
    run_path(&inner, &start);

    // An unknown path, or an end that makes no sense for a whole function such as a break or a
    // fall off its code, discards the reading. This must come before end_path() below, as
    // kCallUnknown promises that nothing was recorded.
    if (inner.outcomes & ~(kSvReturns | kSvReraise | kSvRaiseNew))
        return kCallUnknown;
    // The raising paths end here for the caller too, recorded with the caller's state as it was
    // before the call.
    if (inner.outcomes & (kSvReraise | kSvRaiseNew))
        end_path(e, s, inner.outcomes & (kSvReraise | kSvRaiseNew));
    // No path returns, so there is nothing for the caller to go on with.
    if (!(inner.outcomes & kSvReturns))
        return kCallEnded;
    // The stores of the function were kept in overlays of its own paths, which are gone now. The
    // caller cannot see what they held, so it has to stop trusting the world instead.
    if (inner.call_changed)
        s->world_changed = true;
    *result = inner.has_ret && !inner.ret_varies ? inner.ret : sv_unknown();
    return kCallValue;
}

/* A value that no code can change: None, a number, a string, a tuple of
 * such. */
bool is_immutable_value(const sv_shared *sh, const sv_value &v, int depth)
{
    if (v.kind == kSvInt)
        return true;
    if (v.kind == kSvTuple || (v.kind == kSvObject && PyTuple_CheckExact(v.obj))) {
        int n = value_length(v);
        for (int i = 0; i < n && depth < 4; i++) {
            sv_value item;
            if (!value_item(sh, v, i, &item) || !is_immutable_value(sh, item, depth + 1))
                return false;
        }
        return depth < 4;
    }
    if (v.kind != kSvObject)
        return false;
    PyObject *o = v.obj;
    return o == Py_None || PyInt_CheckExact(o) || PyBool_Check(o) || PyLong_CheckExact(o) || PyFloat_CheckExact(o) ||
           PyString_CheckExact(o) || PyUnicode_CheckExact(o);
}

/* A function of a C module given only values that no code can change (to
 * set a timeout, change a folder, read the clock): it changes nothing that
 * the reading reads afterwards. Not the ones that run Python code or change
 * namespaces. */
bool call_changes_nothing(const sv_shared *sh, PyObject *c, const sv_value *args, int n)
{
    if (!PyCFunction_Check(c))
        return false;
    PyObject *self = PyCFunction_GET_SELF(c);
    // A C function bound to anything but a module is a method, which may change its object, as the
    // append of a list does.
    if (self != NULL && !PyModule_Check(self))
        return false;
    static const char *const runs_code[] = {"__import__", "reload", "execfile", "eval", "input", "collect",
                                            "setattr", "delattr", "exec", "exit", "settrace", "setprofile"};
    const char *name = ((PyCFunctionObject *)c)->m_ml->ml_name;
    // The name alone is compared, whatever module the function comes from, so a C function of any
    // module with one of these names counts as running code.
    for (size_t i = 0; i < sizeof(runs_code) / sizeof(runs_code[0]); i++) {
        if (strcmp(name, runs_code[i]) == 0)
            return false;
    }
    // An argument that can change might be altered by the call or have its own code run by it. A
    // call without arguments passes.
    for (int i = 0; i < n; i++) {
        if (!is_immutable_value(sh, args[i], 0))
            return false;
    }
    return true;
}

/* CALL_FUNCTION with `n` positional arguments: the builtins that answer
 * from what they are given, and Python functions read inline. */
call_result call_value(sv_eval *e, sv_state *s, const sv_value &callee, const sv_value *args, int n,
                       sv_value *result)
{
    sv_shared *sh = e->shared;
    if (callee.kind != kSvObject)
        return kCallUnknown;
    PyObject *c = callee.obj;
    if (PyCFunction_Check(c)) {
        PyObject *module = ((PyCFunctionObject *)c)->m_module;
        // Outside a handler this falls through to kCallUnknown. call_changes_nothing() then
        // accepts the function, as it takes no arguments, so the result is unknown but globals can
        // still be read.
        if (n == 0 && e->handler && PyCFunction_GET_SELF(c) == NULL && string_is(module, "sys") &&
            strcmp(((PyCFunctionObject *)c)->m_ml->ml_name, "exc_info") == 0) {
            sv_value items[3] = {sv_object(caught_type(e->q)), caught_value(e->q), sv_caught_tb()};
            *result = sv_tuple(sh, items, 3);
            return kCallValue;
        }
        if (n == 2 && is_builtin(c, "isinstance")) {
            *result = sv_bool(value_isinstance(sh, args[0], args[1]));
            return kCallValue;
        }
        if (n == 2 && is_builtin(c, "issubclass")) {
            *result = sv_bool(args[0].kind == kSvObject ? class_is_subclass(sh, args[0].obj, args[1]) : -1);
            return kCallValue;
        }
        if (n == 1 && is_builtin(c, "len")) {
            // A length is known for tuples and lists; -1 means that the argument may have a
            // __len__ of its own.
            int length = value_length(args[0]);
            if (length < 0)
                return kCallUnknown;
            *result = sv_int(length);
            return kCallValue;
        }
        if (n == 1 && is_builtin(c, "type")) {
            PyObject *cls = value_class(args[0]);
            if (cls == NULL || !TV_IS_TYPE_OBJECT(cls))
                return kCallUnknown;
            *result = sv_object(cls);
            return kCallValue;
        }
        bool getattr3 = n == 3 && is_builtin(c, "getattr");
        if (getattr3 || (n == 2 && (is_builtin(c, "getattr") || is_builtin(c, "hasattr")))) {
            // The name must be a known object, and after a change of the world the attribute may
            // no longer be what the object holds now.
            if (args[1].kind != kSvObject || s->world_changed)
                return kCallUnknown;
            sv_value v;
            attr_result r = value_attr(sh, args[0], args[1].obj, &v);
            if (r == kAttrCannot)
                return kCallUnknown;
            if (is_builtin(c, "hasattr")) {
                *result = sv_bool(r == kAttrFound);
                return kCallValue;
            }
            // Without a default the missing attribute raises AttributeError, which ends the path.
            // With three arguments the last one becomes the value, and hasattr() has been answered
            // above.
            if (r == kAttrMissing && !getattr3) {
                end_path(e, s, kSvRaiseNew);
                return kCallEnded;
            }
            *result = r == kAttrFound ? v : args[2];
            return kCallValue;
        }
        return kCallUnknown;
    }
    // The self of a bound method goes in as the first argument. An unbound method, a class or any
    // other callable reaches the call below and is refused there, as it is no plain function.
    if (PyMethod_Check(c) && PyMethod_GET_SELF(c) != NULL)
        return read_call(e, s, PyMethod_GET_FUNCTION(c), PyMethod_GET_SELF(c), args, n, result);
    return read_call(e, s, c, NULL, args, n, result);
}

// Looks at the whole block stack and not just its innermost entry, because a return or raise
// leaves all the open blocks, and a finally block at any level would run on the way.
bool block_stack_has(const sv_state *s, int type)
{
    for (int i = 0; i < s->nblocks; i++) {
        if (s->blocks[i].type == type)
            return true;
    }
    return false;
}

// Gives 1, 0, or -1 when the comparison cannot be told. COMPARE_OP turns -1 into an unknown value
// and works out itself whether the comparison may have run code.
int compare_values(const sv_shared *sh, int op, const sv_value &a, const sv_value &b)
{
    long x, y;
    switch (op) {
    case PyCmp_IS:
    case PyCmp_IS_NOT:
        // Identity needs two real objects. A computed integer, a tuple of the pool or an exception
        // instance not made yet has no address to compare.
        if (a.kind != kSvObject || b.kind != kSvObject)
            return -1;
        // The second comparison turns the result round for `is not`: with two different objects it
        // is false == false, which gives 1. The equality and containment cases below use the same
        // form.
        return (a.obj == b.obj) == (op == PyCmp_IS);
    case PyCmp_EQ:
    case PyCmp_NE: {
        int eq = values_equal(a, b);
        return eq < 0 ? -1 : (eq == 1) == (op == PyCmp_EQ);
    }
    case PyCmp_LT:
    case PyCmp_LE:
    case PyCmp_GT:
    case PyCmp_GE:
        if (!as_long(a, &x) || !as_long(b, &y))
            return -1;
        return op == PyCmp_LT ? x < y : op == PyCmp_LE ? x <= y : op == PyCmp_GT ? x > y : x >= y;
    case PyCmp_IN:
    case PyCmp_NOT_IN: {
        // For `a in b` the container is the upper value, so the operands change places.
        int in = value_contains(sh, b, a);
        return in < 0 ? -1 : (in == 1) == (op == PyCmp_IN);
    }
    case PyCmp_EXC_MATCH:
        return value_exc_matches(sh, a, b);
    }
    return -1;
}

/* One path to its end. Every way out records an outcome. */
void run_path(sv_eval *e, sv_state *s)
{
    const sv_scope *sc = e->scope;
    PyCodeObject *co = sc->co;
    sv_shared *sh = e->shared;
    for (;;) {
        // Tested before each instruction, so both a jump out of the region and running past its
        // end are seen here, before anything outside is decoded.
        if (s->pc < e->region_start || s->pc >= e->region_end) {
            end_path(e, s, kSvLeave);
            return;
        }
        // Leaves the loop and falls to the unknown end below. This is what stops an endless loop
        // in the code read. The budget is shared and stays used up, so the paths still open end as
        // unknown too, and so does the whole reading.
        if (--sh->budget < 0)
            break;
        int arg = 0;
        int op = decode_op(&s->pc, sc->end, &arg);
        // Decoding has moved pc past the instruction and its argument. Relative jumps count from
        // here.
        pyc_pos next = s->pc;
        // A pointer into the stack, null when it is empty. It holds for this one instruction.
        sv_value *top = s->sp > 0 ? &s->stack[s->sp - 1] : NULL;
        switch (op) {
        case NOP:
            continue;
        case POP_TOP:
            if (s->sp < 1)
                goto unknown;
            s->sp--;
            continue;
        case ROT_TWO:
        case ROT_THREE:
        case ROT_FOUR: {
            // Moves the top value down below k - 1 others. With a, b, c and c on top, ROT_THREE
            // gives c, a, b, so b is then on top.
            int k = op == ROT_TWO ? 2 : op == ROT_THREE ? 3 : 4;
            if (s->sp < k)
                goto unknown;
            sv_value v = s->stack[s->sp - 1];
            for (int i = s->sp - 1; i > s->sp - k; i--)
                s->stack[i] = s->stack[i - 1];
            s->stack[s->sp - k] = v;
            continue;
        }
        case DUP_TOP:
            if (top == NULL || !push(s, *top))
                goto unknown;
            continue;
        case DUP_TOPX:
            if (arg < 1 || arg > 5 || s->sp < arg || s->sp + arg > kSvStack)
                goto unknown;
            // Copies the upper arg values as a group and keeps their order: a, b with arg 2
            // becomes a, b, a, b.
            for (int i = 0; i < arg; i++)
                s->stack[s->sp + i] = s->stack[s->sp - arg + i];
            s->sp += arg;
            continue;
        case LOAD_CONST: {
            PyObject *c = code_tuple_item(co->co_consts, arg);
            if (c == NULL || !push(s, sv_object(c)))
                goto unknown;
            continue;
        }
        case LOAD_FAST: {
            // The path's own stores come first, then the slots of a running frame, or the
            // arguments of a function read before it runs. A local of such a function beyond its
            // arguments has no value yet and reads as unknown.
            const sv_store *st = find_store(s, kStoreFast, arg, NULL, NULL);
            sv_value v = sv_unknown();
            if (st != NULL)
                v = st->v;
            else if (sc->frame_fast != NULL && arg < co->co_nlocals && !sc->fast_unknown)
                v = sv_object(sc->frame_fast[arg]);
            else if (sc->frame_fast == NULL && arg < sc->nargs)
                v = sc->args[arg];
            if (!push(s, v))
                goto unknown;
            continue;
        }
        case STORE_FAST:
            if (s->sp < 1 || !add_store(s, kStoreFast, arg, NULL, NULL, s->stack[--s->sp]))
                goto unknown;
            s->fast_stored = true;
            continue;
        case DELETE_FAST:
            // An unknown value is stored so that later loads do not find the old one still lying
            // in the frame.
            if (!add_store(s, kStoreFast, arg, NULL, NULL, sv_unknown()))
                goto unknown;
            s->fast_stored = true;
            continue;
        case LOAD_NAME:
        case LOAD_GLOBAL: {
            PyObject *name = code_tuple_item(co->co_names, arg);
            if (name == NULL || !PyString_CheckExact(name))
                goto unknown;
            const sv_store *st = find_store(s, kStoreName, 0, NULL, name);
            sv_value v = sv_unknown();
            if (st != NULL) {
                // In Python 2 True and False are plain names. They are looked up even after the
                // world changed, since otherwise a `return True` after any unread call could not
                // be told.
                v = st->v;
            } else if (!s->world_changed || string_is(name, "True") || string_is(name, "False") ||
                       string_is(name, "None")) {
                PyObject *found = NULL;
                // LOAD_NAME, used in module and class bodies, asks the locals first; LOAD_GLOBAL
                // skips them. A namespace that is not an exact dictionary could run code on
                // lookup, so the path is given up.
                if (op == LOAD_NAME && sc->locals != NULL) {
                    if (!PyDict_CheckExact(sc->locals))
                        goto unknown;
                    found = PyDict_GetItem(sc->locals, name);
                }
                if (found == NULL)
                    found = dict_lookup(sc->globals, name);
                if (found == NULL)
                    found = dict_lookup(sc->builtins, name);
                // Found in none of the dictionaries, and none of them can have changed on this
                // path, so the name raises.
                if (found == NULL) {
                    end_path(e, s, kSvRaiseNew); /* NameError */
                    return;
                }
                v = sv_object(found);
            }
            if (!push(s, v))
                goto unknown;
            continue;
        }
        case STORE_NAME:
        case STORE_GLOBAL:
        case DELETE_NAME:
        case DELETE_GLOBAL: {
            PyObject *name = code_tuple_item(co->co_names, arg);
            bool del = op == DELETE_NAME || op == DELETE_GLOBAL;
            if (name == NULL || (!del && s->sp < 1))
                goto unknown;
            // A deletion is remembered as an unknown value, which hides the one that the
            // dictionary still holds.
            sv_value v = del ? sv_unknown() : s->stack[--s->sp];
            if (!add_store(s, kStoreName, 0, NULL, name, v))
                goto unknown;
            s->stored = true;
            continue;
        }
        case LOAD_DEREF: {
            const sv_store *st = find_store(s, kStoreDeref, arg, NULL, NULL);
            sv_value v = sv_unknown();
            if (st != NULL) {
                v = st->v;
            } else if (!s->world_changed && co->co_cellvars != NULL && PyTuple_Check(co->co_cellvars) &&
                       co->co_freevars != NULL && PyTuple_Check(co->co_freevars) &&
                       arg < PyTuple_GET_SIZE(co->co_cellvars) + PyTuple_GET_SIZE(co->co_freevars)) {
                // The argument counts cell variables first and free variables after them. A frame
                // keeps both behind its locals, while a closure holds the free ones alone: with
                // one cell variable and two free ones, argument 2 is item 1 of the closure.
                int ncells = (int)PyTuple_GET_SIZE(co->co_cellvars);
                PyObject *cell = NULL;
                if (sc->frame_fast != NULL)
                    cell = sc->frame_fast[co->co_nlocals + arg];
                else if (arg >= ncells)
                    cell = code_tuple_item(sc->closure, arg - ncells);
                // An empty cell gives null, which sv_object() turns into unknown.
                if (cell != NULL && PyCell_Check(cell))
                    v = sv_object(PyCell_GET(cell));
            }
            if (!push(s, v))
                goto unknown;
            continue;
        }
        case STORE_DEREF:
            if (s->sp < 1 || !add_store(s, kStoreDeref, arg, NULL, NULL, s->stack[--s->sp]))
                goto unknown;
            s->stored = true;
            continue;
        case LOAD_ATTR: {
            PyObject *name = code_tuple_item(co->co_names, arg);
            if (top == NULL || name == NULL)
                goto unknown;
            // An attribute stored on this path is known even when the world has changed since the
            // last reading of the object. Only a real object can be the owner of such a store.
            const sv_store *st = top->kind == kSvObject ? find_store(s, kStoreAttr, 0, top->obj, name) : NULL;
            if (st != NULL) {
                *top = st->v;
                continue;
            }
            if (s->world_changed) {
                *top = sv_unknown();
                continue;
            }
            sv_value v;
            attr_result r = value_attr(sh, *top, name, &v);
            // The attribute is known to be absent, so the read raises. That differs from
            // kAttrCannot below, where code of the object may run and supply any value.
            if (r == kAttrMissing) {
                end_path(e, s, kSvRaiseNew); /* AttributeError */
                return;
            }
            if (r == kAttrCannot) {
                s->world_changed = true;
                v = sv_unknown();
            }
            *top = v;
            continue;
        }
        case STORE_ATTR: {
            PyObject *name = code_tuple_item(co->co_names, arg);
            if (s->sp < 2 || name == NULL)
                goto unknown;
            // The owner lies on top and the value below it.
            sv_value owner = s->stack[s->sp - 1], value = s->stack[s->sp - 2];
            s->sp -= 2;
            // A store that may run code, such as a __setattr__ or a property, or one that cannot
            // be remembered, does not end the path. It blinds the later reads, which has the same
            // effect as a call that was not read.
            if (owner.kind != kSvObject || !plain_store_target(owner.obj, name) ||
                !add_store(s, kStoreAttr, 0, owner.obj, name, value))
                s->world_changed = true;
            s->attr_stored = true;
            continue;
        }
        case DELETE_ATTR:
            if (s->sp < 1)
                goto unknown;
            // The overlay has no entry for an attribute that is gone, so all later reads are
            // blinded instead.
            s->sp--;
            s->world_changed = true;
            continue;
        case BINARY_SUBSCR: {
            if (s->sp < 2)
                goto unknown;
            sv_value index = s->stack[--s->sp];
            sv_value *seq = &s->stack[s->sp - 1];
            long i;
            sv_value item;
            // Tuples and lists with a known integer index are answered item by item. Other
            // containers, such as dictionaries, give an unknown value below.
            if (as_long(index, &i) && value_length(*seq) >= 0) {
                if (!value_item(sh, *seq, i, &item)) {
                    end_path(e, s, kSvRaiseNew); /* IndexError */
                    return;
                }
                *seq = item;
                continue;
            }
            // A __getitem__ or a __hash__ written in Python may run here; with plain operands just
            // the result is unknown.
            if (!is_plain_object(*seq) || !is_plain_object(index))
                s->world_changed = true;
            *seq = sv_unknown();
            continue;
        }
        case COMPARE_OP: {
            if (s->sp < 2)
                goto unknown;
            sv_value b = s->stack[--s->sp];
            sv_value *a = &s->stack[s->sp - 1];
            int r = compare_values(sh, arg, *a, b);
            // `is` compares addresses and runs no code. The other operators may call methods of
            // either operand when neither answer is known and one of them is not plain.
            if (r < 0 && !(arg == PyCmp_IS || arg == PyCmp_IS_NOT) && !(is_plain_object(*a) && is_plain_object(b)))
                s->world_changed = true;
            *a = sv_bool(r);
            continue;
        }
        case UNARY_NOT: {
            if (top == NULL)
                goto unknown;
            int truth = value_truth(*top);
            // Telling the truth of such an object may call its __nonzero__ or __len__.
            if (truth < 0 && !is_plain_object(*top))
                s->world_changed = true;
            *top = sv_bool(truth < 0 ? -1 : !truth);
            continue;
        }
        case UNARY_POSITIVE:
        case UNARY_NEGATIVE:
        case UNARY_INVERT:
        case UNARY_CONVERT:
        case GET_ITER:
            if (top == NULL)
                goto unknown;
            // The result is not computed. What matters is whether the operator may run Python
            // code, in which case the world counts as changed.
            if (!is_plain_object(*top))
                s->world_changed = true;
            *top = sv_unknown();
            continue;
        case SLICE + 0:
        case SLICE + 1:
        case SLICE + 2:
        case SLICE + 3: {
            // SLICE + 0 takes the sequence alone, bit 0 adds a lower bound and bit 1 an upper one.
            // SLICE + 3 gives k = 3 and SLICE + 2 gives k = 2. The sequence lies deepest, at sp -
            // k, and its slot takes the result.
            int k = 1 + ((op - SLICE) & 1) + (((op - SLICE) >> 1) & 1);
            if (s->sp < k)
                goto unknown;
            if (!is_plain_object(s->stack[s->sp - k]))
                s->world_changed = true;
            s->sp -= k - 1;
            s->stack[s->sp - 1] = sv_unknown();
            continue;
        }
        case STORE_SUBSCR:
        case DELETE_SUBSCR: {
            int k = op == STORE_SUBSCR ? 3 : 2;
            if (s->sp < k)
                goto unknown;
            s->sp -= k;
            // Items of containers have no kind in the overlay, so a store into one blinds all
            // later reads instead of being remembered.
            s->world_changed = true;
            continue;
        }
        case PRINT_ITEM:
        case PRINT_EXPR:
            if (s->sp < 1)
                goto unknown;
            s->sp--;
            // Printing may call the __str__ of the value and the write() of whatever object stands
            // as sys.stdout.
            s->world_changed = true;
            continue;
        case PRINT_NEWLINE:
            s->world_changed = true;
            continue;
        case UNPACK_SEQUENCE: {
            // One value goes and arg values come, so the room needed is sp - 1 + arg.
            if (top == NULL || arg < 0 || s->sp - 1 + arg > kSvStack)
                goto unknown;
            sv_value seq = *top;
            if (value_length(seq) != arg) {
                if (!is_plain_object(seq))
                    s->world_changed = true;
                s->sp--;
                for (int i = 0; i < arg; i++)
                    s->stack[s->sp++] = sv_unknown();
                continue;
            }
            s->sp--;
            // Pushed from the last item to the first, so that the first ends on top and is stored
            // first: for `a, b = 1, 2` the 2 is pushed, then the 1.
            for (int i = arg - 1; i >= 0; i--) {
                sv_value item;
                value_item(sh, seq, i, &item);
                s->stack[s->sp++] = item;
            }
            continue;
        }
        case BUILD_TUPLE:
        case BUILD_LIST: {
            if (arg < 0 || arg > s->sp)
                goto unknown;
            // A list is kept in the same form as a tuple. sv_tuple() copies the items into the
            // pool, so their slots on the stack can be used again. With a full pool the value is
            // unknown and the path goes on.
            s->sp -= arg;
            sv_value t = sv_tuple(sh, &s->stack[s->sp], arg);
            s->stack[s->sp++] = t;
            continue;
        }
        case BUILD_MAP:
        case LOAD_LOCALS:
        case LOAD_CLOSURE:
            // These run no Python code, so it is enough to keep the height of the stack right.
            if (!push(s, sv_unknown()))
                goto unknown;
            continue;
        case MAKE_FUNCTION:
            // The code object lies on top of the arg default values; all of them make way for one
            // function, whose value is not followed.
            if (arg < 0 || s->sp < arg + 1)
                goto unknown;
            s->sp -= arg;
            s->stack[s->sp - 1] = sv_unknown();
            continue;
        case CALL_FUNCTION:
        case CALL_FUNCTION_VAR:
        case CALL_FUNCTION_KW:
        case CALL_FUNCTION_VAR_KW: {
            // The low byte counts positional arguments, the next one keywords, each of which takes
            // two slots (name and value). An argument of 0x0102 means two positional and one
            // keyword: 2 + 2 + 1 for the callee = 5 slots, or 6 with CALL_FUNCTION_VAR.
            int positional = arg & 0xff, keywords = (arg >> 8) & 0xff;
            int extra = (op == CALL_FUNCTION_VAR || op == CALL_FUNCTION_VAR_KW) +
                        (op == CALL_FUNCTION_KW || op == CALL_FUNCTION_VAR_KW);
            int pops = positional + 2 * keywords + extra + 1;
            if (s->sp < pops)
                goto unknown;
            // The callee and its arguments stay readable above the lowered top until the result is
            // written over the callee's slot.
            s->sp -= pops;
            sv_value result = sv_unknown();
            call_result r = kCallUnknown;
            if (op == CALL_FUNCTION && keywords == 0)
                r = call_value(e, s, s->stack[s->sp], &s->stack[s->sp + 1], positional, &result);
            if (r == kCallEnded)
                return;
            // A C function that changes nothing, such as time.sleep(5), costs the path just the
            // value of the call. Calls with keywords or unpacked arguments are not examined and
            // blind it.
            if (r == kCallUnknown) {
                const sv_value &callee = s->stack[s->sp];
                if (!(op == CALL_FUNCTION && keywords == 0 && callee.kind == kSvObject &&
                      call_changes_nothing(sh, callee.obj, &s->stack[s->sp + 1], positional)))
                    s->world_changed = true;
                result = sv_unknown();
            }
            s->stack[s->sp++] = result;
            continue;
        }
#if TV_JUMPS_27
        case POP_JUMP_IF_FALSE:
        case POP_JUMP_IF_TRUE:
        case JUMP_IF_FALSE_OR_POP:
        case JUMP_IF_TRUE_OR_POP: {
            if (top == NULL)
                goto unknown;
            // When the truth is not known both branches are read. Marking the change of the world
            // comes before the fork, so that both of them see it.
            int truth = value_truth(*top);
            bool on_true = op == POP_JUMP_IF_TRUE || op == JUMP_IF_TRUE_OR_POP;
            bool pops = op == POP_JUMP_IF_FALSE || op == POP_JUMP_IF_TRUE;
            pyc_pos target = sc->start + arg;
            if (truth < 0 && !is_plain_object(*top))
                s->world_changed = true;
            // The popping forms drop the value on both branches, so this comes before the fork
            // copies the state.
            if (pops)
                s->sp--;
            if (truth < 0) {
                /* The jump keeps the value; the way on pops it. */
                fork_path(e, s, target);
                if (!pops)
                    s->sp--;
                continue;
            }
            // The value is known, so one way is read. An `or` whose left side is true jumps with
            // JUMP_IF_TRUE_OR_POP and keeps that value; if it is false, the value is popped and
            // the right side read.
            if ((truth != 0) == on_true)
                s->pc = target;
            else if (!pops)
                s->sp--;
            continue;
        }
#else
        case JUMP_IF_FALSE:
        case JUMP_IF_TRUE: {
            if (top == NULL)
                goto unknown;
            int truth = value_truth(*top);
            if (truth < 0 && !is_plain_object(*top))
                s->world_changed = true;
            if (truth < 0) {
                // These older jumps are relative to the next instruction and leave the value on
                // the stack in both branches, where the code read pops it itself.
                fork_path(e, s, next + arg);
                continue;
            }
            if ((truth != 0) == (op == JUMP_IF_TRUE))
                s->pc = next + arg;
            continue;
        }
#endif
        case JUMP_FORWARD:
            s->pc = next + arg;
            continue;
        case JUMP_ABSOLUTE:
        case CONTINUE_LOOP:
            // A finally block inside the loop would run before the loop goes on.
            if (op == CONTINUE_LOOP && block_stack_has(s, SETUP_FINALLY))
                goto unknown;
            s->pc = sc->start + arg;
            continue;
        case SETUP_LOOP:
        case SETUP_EXCEPT:
        case SETUP_FINALLY:
            // The body of a try block is read as one that raises nothing by itself; the block is
            // kept to know what an explicit raise, a return or a break would pass through.
            if (s->nblocks >= kSvBlocks)
                goto unknown;
            s->blocks[s->nblocks].type = op;
            s->blocks[s->nblocks].handler = next + arg;
            s->blocks[s->nblocks].level = s->sp;
            s->nblocks++;
            continue;
        case POP_BLOCK:
            if (s->nblocks < 1)
                goto unknown;
            s->nblocks--;
            // Drops what the block left above its starting height. The test keeps a lower stack
            // from being raised to slots that hold old values.
            if (s->sp > s->blocks[s->nblocks].level)
                s->sp = s->blocks[s->nblocks].level;
            continue;
        case BREAK_LOOP:
            /* Out of the innermost loop, through except blocks (which then
             * catch nothing) but not through finally blocks, which run. */
            while (s->nblocks > 0 && s->blocks[s->nblocks - 1].type == SETUP_EXCEPT)
                s->nblocks--;
            // No loop was opened within the code read, so the one being left lies around it.
            if (s->nblocks == 0) {
                end_path(e, s, kSvBreak);
                return;
            }
            if (s->blocks[s->nblocks - 1].type != SETUP_LOOP)
                goto unknown;
            s->nblocks--;
            s->sp = s->blocks[s->nblocks].level;
            s->pc = s->blocks[s->nblocks].handler;
            continue;
        case END_FINALLY:
            if (top == NULL)
                goto unknown;
            // None is what the code pushes before a finally block that is entered without an
            // exception: there is nothing to raise again and the path goes on.
            if (top->kind == kSvObject && top->obj == Py_None) {
                s->sp--;
                continue;
            }
            // With no block open, what lies here is taken for the exception pushed before the
            // reading began, which now travels on. Inside an open block it might be caught again,
            // so that is not followed.
            if (s->nblocks == 0) {
                end_path(e, s, kSvEndFinally);
                return;
            }
            goto unknown;
        case RETURN_VALUE: {
            // A finally block around the return would run first and could put another end in its
            // place.
            if (top == NULL || block_stack_has(s, SETUP_FINALLY))
                goto unknown;
            sv_value v = *top;
            int truth = value_truth(v);
            // The value is kept for read_call(), while its truth goes into the outcome, which is
            // what read_exit_swallows() asks for.
            if (!e->has_ret) {
                e->has_ret = true;
                e->ret = v;
            } else if (!same_value(e->ret, v)) {
                e->ret_varies = true;
            }
            end_path(e, s, truth > 0 ? kSvReturnTrue : truth == 0 ? kSvReturnFalse : kSvReturnUnknown);
            return;
        }
        case RAISE_VARARGS: {
            /* A raise inside a try block of the code read may be caught
             * there. A raise with the traceback of the exception being
             * handled hands it on as a bare raise does (the interpreter
             * sends no exception event for either); one with None for a
             * traceback raises anew. */
            if (s->nblocks > 0 && (block_stack_has(s, SETUP_EXCEPT) || block_stack_has(s, SETUP_FINALLY)))
                goto unknown;
            // Holds for a raise with one or two arguments, even when it names the exception being
            // handled.
            int outcome = kSvRaiseNew;
            if (arg == 0) {
                outcome = kSvReraise;
            } else if (arg == 3) {
                if (s->sp < 3)
                    goto unknown;
                const sv_value &tb = s->stack[s->sp - 1];
                if (tb.kind == kSvCaughtTb)
                    outcome = kSvReraise;
                else if (tb.kind != kSvObject || tb.obj != Py_None)
                    goto unknown;
            }
            end_path(e, s, outcome);
            return;
        }
        default:
            // An instruction that is neither listed above nor a binary operator has an effect on
            // the stack that is not known here, so the path cannot go on.
            if (!is_binary_operator(op))
                goto unknown;
            if (s->sp < 2)
                goto unknown;
            if (!is_plain_object(s->stack[s->sp - 1]) || !is_plain_object(s->stack[s->sp - 2]))
                s->world_changed = true;
            s->sp--;
            s->stack[s->sp - 1] = sv_unknown();
            continue;
        }
    }
// Reached by goto and also by leaving the loop when the budget is used up.
unknown:
    end_path(e, s, kSvUnknownPath);
}

// Starts a reading from the outside, at depth 0 and with a fresh pool and budget. Values of an
// earlier reading that point into the same pool lose their meaning. A caller reading a handler has
// to set e->handler afterwards.
void init_eval(sv_eval *e, const sv_scope *scope, sv_shared *sh, const exc_query *q, pyc_pos from, pyc_pos to)
{
    sh->npool = 0;
    sh->budget = kSvBudget;
    sh->forks = kSvForks;
    e->scope = scope;
    e->shared = sh;
    e->q = q;
    e->region_start = from;
    e->region_end = to;
    e->depth = 0;
    e->handler = false;
    e->outcomes = 0;
    e->has_ret = false;
    e->ret_varies = false;
    e->ret = sv_unknown();
    e->changed = false;
    e->call_changed = false;
    e->fast_changed = false;
}

// The third argument carries over what earlier readings for the same query found: once code may
// have run, a new path begins without trust in globals and attributes.
void init_state(sv_state *s, pyc_pos pc, bool world_changed)
{
    s->pc = pc;
    s->sp = 0;
    s->nblocks = 0;
    s->nstores = 0;
    s->world_changed = world_changed;
    s->stored = false;
    s->attr_stored = false;
    s->fast_stored = false;
}

/* What the code read may change for the handlers read after it, should it
 * run: everything when a path was not followed to its end. */
void note_changes(const sv_eval &e, const exc_query *q, bool same_frame)
{
    bool unfollowed = (e.outcomes & kSvUnknownPath) != 0;
    if (e.changed || unfollowed)
        q->code_ran = true;
    if (same_frame && (e.fast_changed || unfollowed))
        q->frame_code_ran = true;
}

/* The scope of a running frame. */
void frame_scope(sv_scope *sc, PyFrameObject *f, const exc_query *q)
{
    sc->co = f->f_code;
    code_range(f->f_code, &sc->start, &sc->end);
    sc->globals = f->f_globals;
    sc->builtins = f->f_builtins;
    sc->locals = f->f_locals;
    sc->frame_fast = f->f_localsplus;
    sc->fast_unknown = q->frame_code_ran;
    sc->args = NULL;
    sc->nargs = 0;
    sc->closure = NULL;
}

/* The answer from the outcomes: yes when every path ends in one of `yes`,
 * no when every one ends in one of `no`. */
int answer(int outcomes, int yes, int no)
{
    // Without this test an empty set of outcomes would fit the first mask and answer yes.
    if (outcomes == 0 || (outcomes & kSvUnknownPath))
        return kReadUnknown;
    if ((outcomes & ~yes) == 0)
        return kReadYes;
    if ((outcomes & ~no) == 0)
        return kReadNo;
    return kReadUnknown;
}

/* The exception as a handler's code finds it on the stack: traceback,
 * value, class (on top). */
bool push_exception(sv_state *s, const sv_value &value, PyObject *type)
{
    return push(s, sv_caught_tb()) && push(s, value) && push(s, sv_object(type));
}

} // namespace

// Reads the expression of an except clause up to its comparison, in a straight line with no jumps,
// calls or stores. The position must lie past the DUP_TOP that opens the clause, as that is not
// among the instructions handled. After an answer it lies behind the COMPARE_OP; when the reading
// fails it is set to `end`.
int read_clause_class(PyFrameObject *f, pyc_pos *position, pyc_pos end, const exc_query *q)
{
    sv_shared sh;
    sh.npool = 0;
    PyCodeObject *co = f->f_code;
    sv_value stack[kSvStack];
    int sp = 0;
    // The reason for giving up. Inside the switch a `break` leaves just the switch, so this is
    // what carries the failure to the test below it.
    const char *why = NULL;
    int op = -1, arg = 0;
    while (*position < end) {
        op = next_op(position, end, &arg);
        if (op == COMPARE_OP)
            break;
        if (sp >= kSvStack) {
            why = "too deep";
            break;
        }
        sv_value v = sv_unknown();
        switch (op) {
        case LOAD_CONST:
            v = sv_object(code_tuple_item(co->co_consts, arg));
            break;
        case LOAD_FAST:
            // An empty slot is a local not assigned yet. Reading it raises, so it counts as a name
            // found nowhere and not as an unknown value.
            if (arg < co->co_nlocals)
                v = f->f_localsplus[arg] != NULL ? sv_object(f->f_localsplus[arg]) : sv_nothing();
            break;
        case LOAD_DEREF: {
            PyObject *cell = co->co_cellvars != NULL && PyTuple_Check(co->co_cellvars) &&
                                     co->co_freevars != NULL && PyTuple_Check(co->co_freevars) &&
                                     arg < PyTuple_GET_SIZE(co->co_cellvars) + PyTuple_GET_SIZE(co->co_freevars)
                                 ? f->f_localsplus[co->co_nlocals + arg]
                                 : NULL;
            if (cell != NULL && PyCell_Check(cell))
                v = PyCell_GET(cell) != NULL ? sv_object(PyCell_GET(cell)) : sv_nothing();
            else
                why = "no cell";
            break;
        }
        case LOAD_NAME:
        case LOAD_GLOBAL: {
            PyObject *name = code_tuple_item(co->co_names, arg);
            if (name == NULL || !PyString_CheckExact(name)) {
                why = "no name";
                break;
            }
            PyObject *found = NULL;
            if (op == LOAD_NAME && f->f_locals != NULL) {
                // A lookup in any other mapping could run code.
                if (!PyDict_CheckExact(f->f_locals)) {
                    why = "locals are no dictionary";
                    break;
                }
                found = PyDict_GetItem(f->f_locals, name);
            }
            if (found == NULL)
                found = dict_lookup(f->f_globals, name);
            if (found == NULL)
                found = dict_lookup(f->f_builtins, name);
            // Unlike run_path(), which ends the path here, a missing name is kept as a value, so
            // that the answer can be given once the layout of the clause has been checked.
            v = found != NULL ? sv_object(found) : sv_nothing();
            break;
        }
        case LOAD_ATTR: {
            if (sp < 1) {
                why = "no base";
                break;
            }
            sv_value base = stack[--sp];
            attr_result r = value_attr(&sh, base, code_tuple_item(co->co_names, arg), &v);
            if (r == kAttrMissing)
                v = sv_nothing();
            else if (r == kAttrCannot)
                why = "attribute read runs code";
            break;
        }
        case BINARY_SUBSCR: {
            long index;
            if (sp < 2 || !as_long(stack[sp - 1], &index) || !value_item(&sh, stack[sp - 2], index, &v)) {
                why = "subscript";
                break;
            }
            // Popped after success, as both operands are needed until then; the item is pushed at
            // the end of the loop.
            sp -= 2;
            break;
        }
        case BUILD_TUPLE:
        case BUILD_LIST:
            if (arg < 0 || arg > sp) {
                why = "tuple";
                break;
            }
            sp -= arg;
            v = sv_tuple(&sh, &stack[sp], arg);
            if (v.kind == kSvUnknown)
                why = "tuple too long";
            break;
        default:
            why = "instruction";
            break;
        }
        if (why != NULL)
            break;
        stack[sp++] = v;
    }
    // The loop may also end because `end` was reached or another comparison was met. Exactly one
    // value must be left, the class or tuple to match, since the copy of the exception class is
    // not on this stack.
    if (why == NULL && (op != COMPARE_OP || arg != PyCmp_EXC_MATCH || sp != 1))
        why = "clause layout";
    if (why != NULL) {
        DPRINTF(kDPrintfExceptions, "  except clause not evaluated (%s, opcode %d)\n", why, op);
        *position = end;
        return kReadUnknown;
    }
    /* Each class of a literal tuple is tested on its own, as the plain
     * reading does. A name or attribute that is not there raises when the
     * clause is tried: that exception takes the place of this one, which
     * goes no further. */
    sv_value cls = stack[0];
    if (cls.kind == kSvNothing)
        return kReadYes;
    // This also covers a tuple that was read from a name, which is handed on as a single object.
    if (cls.kind == kSvObject)
        return tv_exc_matches(q->type, cls.obj) ? kReadYes : kReadNo;
    if (cls.kind != kSvTuple) {
        DPRINTF(kDPrintfExceptions, "  except clause not evaluated (value, opcode %d)\n", op);
        *position = end;
        return kReadUnknown;
    }
    // Items are taken in order and the first match answers. With `except (A, (B, C))` an exception
    // of class A is answered yes, and any other stops at the nested tuple as unknown.
    for (int i = 0; i < cls.count; i++) {
        sv_value item = sh.pool[cls.n + i];
        if (item.kind == kSvNothing || (item.kind == kSvObject && tv_exc_matches(q->type, item.obj)))
            return kReadYes;
        if (item.kind == kSvTuple) {
            DPRINTF(kDPrintfExceptions, "  except clause not evaluated (nested tuple, opcode %d)\n", op);
            *position = end;
            return kReadUnknown;
        }
    }
    return kReadNo;
}

// Answers yes when each path through the clause body ends in a bare raise or its equal, and no
// when the exception stops there: the body is left, returns, breaks, or raises another exception
// in its place.
int read_clause_passes_on(PyFrameObject *f, pyc_pos body, pyc_pos body_end, bool bare, const exc_query *q)
{
    sv_scope sc;
    frame_scope(&sc, f, q);
    // The body cannot be placed in the code, so nothing is known of what it does; the later
    // readings are told to trust neither the world nor the locals.
    if (sc.start == NULL || body < sc.start || body_end > sc.end || body >= body_end) {
        q->code_ran = q->frame_code_ran = true;
        return kReadUnknown;
    }
    sv_shared sh;
    sv_eval e;
    init_eval(&e, &sc, &sh, q, body, body_end);
    // Lets sys.exc_info() in the body give the exception of the query.
    e.handler = true;
    sv_state s;
    init_state(&s, body, q->code_ran);
    // The three values lie on the stack as the interpreter leaves them, because the body starts by
    // popping or storing them.
    if (!push_exception(&s, caught_value(q), caught_type(q)))
        return kReadUnknown;
#if !TV_EXCEPT_LAYOUT_27
    /* Before 2.7 the clause's test stays on the stack until its body pops
     * it. */
    if (!bare && !push(&s, sv_object(Py_True)))
        return kReadUnknown;
#else
    (void)bare;
#endif
    run_path(&e, &s);
    note_changes(e, q, true);
    // kSvEndFinally is in neither set, so a body that reaches such an end gives unknown.
    int r = answer(e.outcomes, kSvReraise, kSvLeave | kSvReturns | kSvBreak | kSvRaiseNew);
    DPRINTF(kDPrintfExceptions, "  clause body read: outcomes 0x%x\n", e.outcomes);
    return r;
}

// Answers yes when each path through the finally block loses the exception by a return, a break or
// a new raise, and no when each one reaches the END_FINALLY that raises it again.
int read_finally_swallows(PyFrameObject *f, PyTryBlock *b, const exc_query *q)
{
    sv_scope sc;
    frame_scope(&sc, f, q);
    // The handler is an offset from the start of the bytecode and must lie within it.
    if (sc.start == NULL || b->b_handler < 0 || b->b_handler >= sc.end - sc.start) {
        q->code_ran = q->frame_code_ran = true;
        return kReadUnknown;
    }
    sv_shared sh;
    sv_eval e;
    // Where the finally block ends is not known beforehand, so the region is the whole code; the
    // path stops by itself at the END_FINALLY. Blocks opened before the handler are not on the
    // path's block stack, so a break to a loop around it ends as kSvBreak.
    init_eval(&e, &sc, &sh, q, sc.start, sc.end);
    sv_state s;
    init_state(&s, sc.start + b->b_handler, q->code_ran);
    // The value is taken as it was raised: the interpreter makes an instance of it for an except
    // clause but not on entry to a finally block.
    sv_value raw = q->value != NULL ? sv_object(q->value) : sv_unknown();
    if (!push_exception(&s, raw, q->type))
        return kReadUnknown;
    run_path(&e, &s);
    note_changes(e, q, true);
    int r = answer(e.outcomes, kSvReturns | kSvBreak | kSvRaiseNew, kSvEndFinally);
    DPRINTF(kDPrintfExceptions, "  finally block read: outcomes 0x%x\n", e.outcomes);
    return r;
}

// Answers whether an __exit__ method keeps the exception from going on. `func` is the plain
// function and `self` is passed beside it. A true return or a new raise means yes, a false return
// or a bare raise no.
int read_exit_swallows(PyObject *self, PyObject *func, const exc_query *q)
{
    if (!PyFunction_Check(func))
        return kReadUnknown;
    PyCodeObject *co = (PyCodeObject *)PyFunction_GET_CODE(func);
    // Unlike in read_call(), a function that takes extra positional arguments is let through, as
    // `*exc_info` is a common form and is handled below.
    if (co == NULL || !PyCode_Check(co) || (co->co_flags & (CO_GENERATOR | CO_VARKEYWORDS)))
        return kReadUnknown;
    sv_scope sc;
    sc.co = co;
    code_range(co, &sc.start, &sc.end);
    if (sc.start == NULL)
        return kReadUnknown;
    sc.globals = PyFunction_GET_GLOBALS(func);
    sc.builtins = builtins_of(sc.globals);
    sc.locals = NULL;
    sc.frame_fast = NULL;
    sc.fast_unknown = false;
    sc.closure = PyFunction_GET_CLOSURE(func);
#if TV_WITH_EXIT_GETS_NORMALIZED
    sv_value value = caught_value(q);
#else
    sv_value value = q->value != NULL ? sv_object(q->value) : sv_unknown();
#endif
    /* __exit__(self, type, value, traceback), or __exit__(self, *exc_info),
     * whose tuple is not made: unknown. */
    sv_value args[4] = {sv_object(self), sv_object(caught_type(q)), value, sv_unknown()};
    int nargs = 4;
    // The slot after self is then the tuple of the other three, at local index 1, so two locals
    // are described and the second is unknown. A function with more named parameters before the
    // star is not read.
    if (co->co_flags & CO_VARARGS) {
        if (co->co_argcount != 1)
            return kReadUnknown;
        args[1] = sv_unknown();
        nargs = 2;
    } else if (co->co_argcount != 4) {
        return kReadUnknown;
    }
    sc.args = args;
    sc.nargs = nargs;
    sv_shared sh;
    sv_eval e;
    init_eval(&e, &sc, &sh, q, sc.start, sc.end);
    /* The exception being handled is the one the with statement passes in
     * from 2.7 on. */
    e.handler = TV_WITH_EXIT_GETS_NORMALIZED != 0;
    sv_state s;
    init_state(&s, sc.start, q->code_ran);
    run_path(&e, &s);
    // The function has a frame of its own, so what it stores to its locals does not concern the
    // frame of the with statement.
    note_changes(e, q, false);
    // A return whose truth is not known is in neither set and leaves the answer unknown.
    int r = answer(e.outcomes, kSvReturnTrue | kSvRaiseNew, kSvReturnFalse | kSvReraise);
    DPRINTF(kDPrintfExceptions, "  __exit__ read: outcomes 0x%x\n", e.outcomes);
    return r;
}
