/* Handler prediction: will some handler on the stack catch an exception,
 * decided before the stack unwinds by reading the handler code of the active
 * SETUP_EXCEPT blocks of each frame. Nothing is executed except the attribute
 * reads of class expressions, nothing is cached, and the only objects touched
 * are references taken on looked-up values.
 *
 * The reading leans towards "not caught": code that does not fit the layout
 * the compiler emits for an except clause makes the whole try statement count
 * as not catching. Blocks other than SETUP_EXCEPT are never handlers: a
 * try/finally re-raises at its END_FINALLY, and a with statement (a
 * SETUP_FINALLY block before 2.7, a SETUP_WITH block in 2.7) re-raises
 * unless its __exit__ says otherwise.
 *
 * The precise reading (option precise_handlers) reads further: a matching
 * clause whose body ends in a bare raise hands the exception on, a with
 * block is a handler when its manager is known to swallow the exception, and
 * some C code between two frames is known to catch what the callee raises. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "core/tasklets.h"
#include "exceptions/exceptops.h"
#include "exceptions/prediction.h"
#include "exceptions/safeeval.h"

#include <string.h>
#include <utility>

enum {
    kMaxExcTupleNesting = 100, /* tuples of classes inside tuples */
    kMaxTracebackObjects = 1000 /* traceback-like objects, read through attributes */
};

/* PyErr_GivenExceptionMatches, answered without running code when the
 * class tested against has the plain metaclass: the interpreter's own test
 * looks up and calls type.__subclasscheck__ there, which comes down to the
 * subtype test but makes a bound method each time. Everything else goes to
 * the interpreter's test. Hot path. */
static int exc_matches_nested(PyObject *err, PyObject *exc, int depth)
{
    if (err == NULL || exc == NULL)
        return 0;
    if (PyTuple_Check(exc)) {
        /* Tuples nested deeper than any real except clause would exhaust
         * the native stack: what lies deeper matches nothing. */
        if (depth >= kMaxExcTupleNesting)
            return 0;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(exc); i++) {
            if (exc_matches_nested(err, PyTuple_GET_ITEM(exc, i), depth + 1))
                return 1;
        }
        return 0;
    }
#if TV_NEW_STYLE_EXCEPTIONS
    if (PyExceptionInstance_Check(err))
        err = PyExceptionInstance_Class(err);
    if (err == exc)
        return 1;
    if (Py_TYPE(exc) == &PyType_Type && PyType_Check(err) && PyExceptionClass_Check(exc) &&
        PyExceptionClass_Check(err))
        return PyType_IsSubtype((PyTypeObject *)err, (PyTypeObject *)exc);
#endif
    return PyErr_GivenExceptionMatches(err, exc);
}

int tv_exc_matches(PyObject *err, PyObject *exc)
{
    return exc_matches_nested(err, exc, 0);
}

/* The frame's bytecode range; both null when there is none to read. */
void get_frame_pyc(PyObject *frame, pyc_pos *start, pyc_pos *end)
{
    *start = NULL;
    *end = NULL;
    if (!tv_is_py_frame(frame))
        return;
    PyObject *code = (PyObject *)((PyFrameObject *)frame)->f_code->co_code; /* borrowed */
    if (code == NULL || Py_TYPE(code) != &PyString_Type)
        return;
    *start = (pyc_pos)PyString_AS_STRING(code);
    *end = *start + PyString_GET_SIZE(code);
}

/* A name's value in a namespace, as a new reference or null. A dict is read
 * without running code; another mapping (exec with custom locals) is asked
 * through its item access, which may run Python code. */
static PyObject *mapping_lookup(PyObject *ns, PyObject *name)
{
    ExcGuard keep;
    PyObject *v = PyObject_GetItem(ns, name);
    if (v == NULL)
        PyErr_Clear();
    return v;
}

static inline PyObject *namespace_lookup(PyObject *ns, PyObject *name)
{
    if (ns == NULL)
        return NULL;
    if (PyDict_Check(ns)) {
        PyObject *v = PyDict_GetItem(ns, name); /* borrowed */
        Py_XINCREF(v);
        return v;
    }
    return mapping_lookup(ns, name);
}

static inline PyObject *lookup_name(PyFrameObject *f, PyObject *name, bool use_locals)
{
    PyObject *v = NULL;
    if (use_locals)
        v = namespace_lookup(f->f_locals, name);
    if (v == NULL)
        v = namespace_lookup(f->f_globals, name);
    if (v == NULL)
        v = namespace_lookup(f->f_builtins, name);
    return v;
}

/* May run Python code (a property or __getattr__ of the base). */
static PyObject *lookup_attr(PyObject *base, PyObject *name)
{
    if (name == NULL || !PyString_Check(name))
        return NULL;
    ExcGuard keep;
    PyObject *v = PyObject_GetAttr(base, name);
    if (v == NULL)
        PyErr_Clear();
    return v;
}

/* The class test of an except clause of another form than the commonest,
 * read up to its COMPARE_OP: whether the exception matches, or -1 when the
 * clause cannot be read. Kept out of line: the commonest form is read in the
 * caller, at every exception event. */
__attribute__((noinline)) static int read_clause_class_of(PyFrameObject *f, PyObject *exc_type,
                                                         pyc_pos *position, pyc_pos end, const exc_query *q)
{
    PyCodeObject *co = f->f_code;
    bool matched = false;
    int op = -1, arg = 0;
    if (q != NULL) {
        int read = read_clause_class(f, position, end, q);
        if (read == kReadUnknown)
            return -1;
        matched = read == kReadYes;
    } else {
        PyRef current, base;
        while (*position < end) {
            op = next_op(position, end, &arg);
            if (op == COMPARE_OP)
                break;
            switch (op) {
            case LOAD_CONST:
                if (!matched)
                    current = PyRef::incref(code_tuple_item(co->co_consts, arg));
                break;
            case LOAD_NAME:
            case LOAD_GLOBAL:
                if (!matched) {
                    PyObject *name = code_tuple_item(co->co_names, arg);
                    if (name != NULL)
                        current = PyRef::steal(lookup_name(f, name, op == LOAD_NAME));
                }
                break;
            case LOAD_FAST:
                if (!matched && co->co_varnames != NULL && PyTuple_CheckExact(co->co_varnames) &&
                    arg < PyTuple_GET_SIZE(co->co_varnames))
                    current = PyRef::incref(f->f_localsplus[arg]);
                break;
            case LOAD_ATTR:
                if (base) {
                    if (!matched)
                        current = PyRef::steal(lookup_attr(base.get(), code_tuple_item(co->co_names, arg)));
                    base.reset();
                }
                break;
            case BUILD_TUPLE:
                break;
            default:
                /* A call, subscript, closure variable or anything else: the
                 * class cannot be known without running code. */
                *position = end;
                return -1;
            }
            if (*position < end && peek_op(*position, end) == LOAD_ATTR) {
                base = std::move(current);
                continue;
            }
            if (current) {
                matched = tv_exc_matches(exc_type, current.get()) != 0;
                current.reset();
            }
        }
        if (op != COMPARE_OP || arg != PyCmp_EXC_MATCH) {
            *position = end;
            return -1;
        }
    }
    return matched;
}

/* Reads one except clause from just after its DUP_TOP. Moves the position to
 * the start of the next clause when the clause had the expected form, to
 * `end` when it did not; a clause of the expected form also gives the range
 * of its body, which ends where the test's no-match jump lands. The plain
 * reading (no query) may run Python code (attribute reads); the precise one
 * evaluates the class expression without running any. */
static inline int read_except_clause(PyObject *frame, PyObject *exc_type, pyc_pos *position, pyc_pos start,
                                     pyc_pos end, pyc_pos *body, pyc_pos *body_end, const exc_query *q)
{
    if (!tv_is_py_frame(frame)) {
        *position = end;
        return 0;
    }
    PyFrameObject *f = (PyFrameObject *)frame;
#if TV_EXCEPT_LAYOUT_27
    {
        PyCodeObject *co = f->f_code;
        /* The commonest clause, a single name tested and the jump to the
         * next clause, read in one step; same reading, same messages. */
        pyc_pos p = *position;
        /* A namespace other than a dictionary would run code to read: not
         * in the precise reading. */
        bool plain_locals = q == NULL || p[0] != LOAD_NAME || f->f_locals == NULL || PyDict_CheckExact(f->f_locals);
        if (end - p >= 9 && (p[0] == LOAD_GLOBAL || p[0] == LOAD_NAME) && p[3] == COMPARE_OP &&
            p[4] == PyCmp_EXC_MATCH && p[5] == 0 && p[6] == POP_JUMP_IF_FALSE && plain_locals) {
            DPRINTF(kDPrintfExceptions, "Returning opcode of %d\n", (int)p[0]);
            bool found = false;
            PyObject *name = code_tuple_item(co->co_names, p[1] | (p[2] << 8));
            if (name != NULL) {
                /* The precise reading: a name found nowhere raises when the
                 * clause is tried, in place of the exception. */
                PyRef cls = PyRef::steal(lookup_name(f, name, p[0] == LOAD_NAME));
                found = cls ? tv_exc_matches(exc_type, cls.get()) != 0 : q != NULL;
            }
            DPRINTF(kDPrintfExceptions, "Returning opcode of %d\n", (int)COMPARE_OP);
            DPRINTF(kDPrintfExceptions, "Returning opcode of %d\n", (int)POP_JUMP_IF_FALSE);
            pyc_pos target = start + (p[7] | (p[8] << 8));
            if (target <= p + 6 || target >= end) {
                *position = end;
                return 0;
            }
            *body = p + 9;
            *body_end = target;
            *position = target;
            return found;
        }
    }
#endif
    int matched = read_clause_class_of(f, exc_type, position, end, q);
    if (matched < 0)
        return 0;
    int arg = 0;
    if (*position >= end) {
        *position = end;
        return 0;
    }
    pyc_pos jump_at = *position;
#if TV_EXCEPT_LAYOUT_27
    /* POP_JUMP_IF_FALSE with a target counted from the start of the code; the
     * next clause begins right there. Only a forward target is accepted, so
     * that odd code cannot make the reading loop. */
    if (next_op(position, end, &arg) != POP_JUMP_IF_FALSE || arg < 0 || start + arg <= jump_at ||
        start + arg >= end) {
        *position = end;
        return 0;
    }
    *body = *position;
    *body_end = start + arg;
    *position = start + arg;
#else
    /* JUMP_IF_FALSE relative to the next instruction; the target pops the
     * comparison result before the next clause. */
    (void)jump_at;
    (void)start;
    if (next_op(position, end, &arg) != JUMP_IF_FALSE || arg < 0 || arg >= end - *position) {
        *position = end;
        return 0;
    }
    *body = *position;
    *position += arg;
    *body_end = *position;
    if (next_op(position, end, &arg) != POP_TOP) {
        *position = end;
        return 0;
    }
#endif
    return matched;
}

/* Instructions read at most in one clause body before the bare-raise rule
 * gives up (and the clause counts as a handler, as it would without it). */
enum { kMaxBodyOps = 2000 };

/* Where the body of a bare except clause ends: the END_FINALLY that closes
 * its try statement, found by counting the blocks the body opens, each
 * closed by an END_FINALLY of its own. Null when not found within bounds. */
__attribute__((noinline)) static pyc_pos bare_clause_end(pyc_pos body, pyc_pos end)
{
    int nested = 0;
    pyc_pos p = body;
    for (int n = 0; n < kMaxBodyOps && p < end; n++) {
        pyc_pos at = p;
        int arg = -1;
        int op = decode_op(&p, end, &arg);
        if (op < 0)
            return NULL;
        if (op == SETUP_EXCEPT || op == SETUP_FINALLY || op == TV_SETUP_WITH_OP)
            nested++;
        else if (op == END_FINALLY && nested-- == 0)
            return at;
    }
    return NULL;
}

/* Where an except clause's body ends in a bare raise, which hands the
 * exception on unchanged: its last instructions are RAISE_VARARGS 0 and the
 * jump (or the return a jump to a return became) that closes every clause.
 * Answers the position of that raise, or null. */
static pyc_pos final_reraise(pyc_pos body, pyc_pos body_end, pyc_pos end)
{
    int last = -1, before_last = -1, before_last_arg = -1, last_arg = -1;
    pyc_pos last_at = NULL, before_last_at = NULL;
    pyc_pos p = body;
    for (int n = 0; n < kMaxBodyOps && p < body_end; n++) {
        pyc_pos at = p;
        int arg = -1;
        int op = decode_op(&p, end, &arg);
        if (op < 0)
            return NULL;
        if (op == NOP)
            continue;
        before_last = last;
        before_last_arg = last_arg;
        before_last_at = last_at;
        last = op;
        last_arg = arg;
        last_at = at;
    }
    if (p != body_end || before_last != RAISE_VARARGS || before_last_arg != 0 ||
        (last != JUMP_FORWARD && last != JUMP_ABSOLUTE && last != RETURN_VALUE))
        return NULL;
    return before_last_at;
}

/* A way out of a clause body other than its end: a return, the raise of
 * another exception, a break out of a loop around the try statement, or a
 * jump (a continue) that lands outside the body. */
static bool body_has_other_exit(pyc_pos start, pyc_pos body, pyc_pos stop, pyc_pos end)
{
    bool in_loop = false;
    for (pyc_pos p = body; p < stop;) {
        int arg = 0;
        int op = decode_op(&p, end, &arg);
        if (op < 0 || op == RETURN_VALUE || (op == RAISE_VARARGS && arg != 0) || (op == BREAK_LOOP && !in_loop))
            return true;
        if (op == SETUP_LOOP)
            in_loop = true;
        long target = TV_IS_ABS_JUMP(op) ? arg : TV_IS_REL_JUMP(op) ? (long)(p - start) + arg : -1;
        if (target >= 0 && (start + target < body || start + target > stop))
            return true;
    }
    return false;
}

/* A clause with a known end is first tested where the raise and the
 * closing jump would be, which settles most. */
bool except_clause_reraises(pyc_pos start, pyc_pos body, pyc_pos body_end, pyc_pos end)
{
    if (body_end != NULL &&
        (body_end - body < 6 || body_end[-6] != RAISE_VARARGS || body_end[-5] != 0 || body_end[-4] != 0 ||
         (body_end[-3] != JUMP_FORWARD && body_end[-3] != JUMP_ABSOLUTE && body_end[-3] != RETURN_VALUE)))
        return false;
    if (body_end == NULL)
        body_end = bare_clause_end(body, end);
    pyc_pos reraise = body_end != NULL ? final_reraise(body, body_end, end) : NULL;
    return reraise != NULL && !body_has_other_exit(start, body, reraise, end);
}

/* Whether a clause body holds a byte of RAISE_VARARGS that looks like a bare
 * or a three-argument raise. Most bodies hold no byte of the opcode at all.
 * Hot path: asked of every matching clause, and inlined in the block reader
 * so that the answer "no" costs no call of its own. */
static inline bool body_has_raise_byte(pyc_pos body, pyc_pos stop)
{
    for (pyc_pos p = body; p + 2 < stop; p++) {
        p = (pyc_pos)memchr(p, RAISE_VARARGS, stop - 2 - p);
        if (p == NULL)
            return false;
        if ((p[1] == 0 || p[1] == 3) && p[2] == 0)
            return true;
    }
    return false;
}

/* Whether a clause body with such a byte holds a raise that may hand the
 * exception on: a bare one, or one with three arguments, which may give its
 * traceback; the instructions are decoded to tell. */
static bool body_may_reraise(pyc_pos body, pyc_pos stop, pyc_pos end)
{
    pyc_pos p = body;
    for (int n = 0; n < kMaxBodyOps && p < stop; n++) {
        int arg = 0;
        int op = decode_op(&p, end, &arg);
        if (op < 0)
            return false;
        if (op == RAISE_VARARGS && (arg == 0 || arg == 3))
            return true;
    }
    return false;
}

/* The reading of a body that may re-raise (see clause_passes_on); out of
 * line, as few bodies need it. */
__attribute__((noinline)) static bool raising_clause_passes_on(PyFrameObject *f, pyc_pos start, pyc_pos body,
                                                              pyc_pos body_end, pyc_pos stop, pyc_pos end,
                                                              const exc_query *q)
{
    if (!body_may_reraise(body, stop, end))
        return false;
    bool bare = body_end == NULL;
    /* The bare clause is read from its first instruction, with the
     * exception on the stack as the handler finds it. */
    int read = read_clause_passes_on(f, bare ? body - 1 : body, stop, bare, q);
    return read != kReadUnknown ? read == kReadYes : except_clause_reraises(start, body, body_end, end);
}

/* Whether a matching clause hands its exception on, in the precise reading:
 * when its body holds a bare raise, or a raise with three arguments (which
 * hands it on when it gives the traceback of sys.exc_info()), the reading of
 * the body's paths decides (a raise taken only on a condition, a call that
 * always raises something else), and where it cannot, the shape of the
 * body: a final bare raise and no other way out. The reading notes what the
 * body may change for the handlers read after it. */
static inline bool clause_passes_on(PyFrameObject *f, pyc_pos start, pyc_pos body, pyc_pos body_end, pyc_pos end,
                                    const exc_query *q)
{
    pyc_pos stop = body_end != NULL ? body_end : bare_clause_end(body, end);
    return stop != NULL && body_has_raise_byte(body, stop) &&
           raising_clause_passes_on(f, start, body, body_end, stop, end, q);
}

/* One SETUP_EXCEPT block. The precise reading passes over a matching clause
 * that re-raises: the exception then leaves the try statement, whose later
 * clauses never see it. The plain reading may run Python code (attribute
 * reads). */
static inline int tryblock_handles(PyObject *frame, PyTryBlock *block, PyObject *exc_type, pyc_pos start,
                                   pyc_pos end, int strict, const exc_query *q)
{
    if (block->b_handler < 0 || block->b_handler >= end - start)
        return 0;
    pyc_pos position = start + block->b_handler;
    PyFrameObject *f = (PyFrameObject *)frame;
    int arg = 0;
    while (position < end) {
        int op = next_op(&position, end, &arg);
        if (op == POP_TOP)
            return strict == 0 && !(q != NULL && clause_passes_on(f, start, position, NULL, end, q));
        if (op != DUP_TOP)
            return 0;
        pyc_pos body = NULL, body_end = NULL;
        if (read_except_clause(frame, exc_type, &position, start, end, &body, &body_end, q))
            return !(q != NULL && clause_passes_on(f, start, body, body_end, end, q));
    }
    return 0;
}

/* Whether the last instruction of a frame may be a for loop's step: a
 * FOR_ITER, or on the builds where a step may show so, the GET_ITER just
 * before one. Hot path. */
static inline bool lasti_may_be_loop_step(pyc_pos start, pyc_pos end, int lasti)
{
    if (lasti < 0 || lasti >= end - start)
        return false;
    if (start[lasti] == FOR_ITER)
        return true;
#if TV_LOOP_STEP_MAY_SHOW_GET_ITER
    return start[lasti] == GET_ITER && lasti + 1 < end - start && start[lasti + 1] == FOR_ITER;
#else
    return false;
#endif
}

#if TV_LOOP_STEP_MAY_SHOW_GET_ITER
/* A last instruction GET_ITER is the loop's first step unless the exception
 * comes from GET_ITER itself: raised in the loop frame, or under the call of
 * __iter__, which is then the function that the loop frame called (a
 * generator __iter__ runs its body only in the loop's steps). */
static bool raised_by_get_iter(PyObject *loop_frame)
{
    PyObject *callee = NULL;
    PyObject *f = (PyObject *)PyThreadState_GET()->frame;
    for (; f != NULL && f != loop_frame; f = frame_back(f))
        callee = f;
    if (f == NULL)
        return false; /* not on this thread's stack: nothing tells */
    if (callee == NULL)
        return true; /* raised in the loop frame itself */
    if (!tv_is_py_frame(callee))
        return false;
    PyCodeObject *code = ((PyFrameObject *)callee)->f_code;
    return !(code->co_flags & CO_GENERATOR) && PyString_Check(code->co_name) &&
           strcmp(PyString_AS_STRING(code->co_name), "__iter__") == 0;
}
#endif

/* A frame stepping a for loop ends the loop quietly on StopIteration, or on
 * IndexError from the old sequence protocol, raised by the iterator. */
int exc_stop_iter_handled(PyObject *frame, PyObject *exc_type, pyc_pos start, pyc_pos end)
{
    if (!tv_is_py_frame(frame))
        return 0;
    int lasti = ((PyFrameObject *)frame)->f_lasti;
    if (!lasti_may_be_loop_step(start, end, lasti))
        return 0;
    if (!tv_exc_matches(exc_type, PyExc_StopIteration) && !tv_exc_matches(exc_type, PyExc_IndexError))
        return 0;
#if TV_LOOP_STEP_MAY_SHOW_GET_ITER
    if (start[lasti] == GET_ITER && raised_by_get_iter(frame))
        return 0;
#endif
    return 1;
}

/* The active blocks of a frame, innermost first. The plain reading (no
 * query), only the except clauses of SETUP_EXCEPT blocks; the precise one,
 * also with blocks whose manager swallows the exception and finally blocks
 * that leave by a return or a break, each noting what it may change,
 * running before the outer ones. The plain reading may run Python code
 * (attribute reads of class expressions). Compiled once for each reading,
 * so that the plain one pays for none of the precise one's tests. */
template <bool precise>
static inline int blocks_handle(PyFrameObject *f, pyc_pos start, pyc_pos end, PyObject *exc_type, int strict,
                                const exc_query *q, int depth)
{
    if (!precise)
        q = NULL;
    for (int i = f->f_iblock - 1; i >= 0; i--) {
        PyTryBlock *b = &f->f_blockstack[i];
        if (b->b_type == SETUP_EXCEPT) {
            if (tryblock_handles((PyObject *)f, b, exc_type, start, end, strict, q))
                return 1;
        } else if (q != NULL && (b->b_type == SETUP_FINALLY || b->b_type == TV_SETUP_WITH_OP)) {
            int with = with_block_handles(f, b, start, end, q, depth);
            if (with == kWithSwallows)
                return 1;
            if (with == kNotWithBlock && read_finally_swallows(f, b, q) == kReadYes)
                return 1;
        }
    }
    return 0;
}

int frame_blocks_handle(PyFrameObject *f, const exc_query *q, int depth)
{
    pyc_pos start, end;
    if (q->ignored != NULL && frame_handlers_ignored((PyObject *)f, q->ignored))
        return 0;
    get_frame_pyc((PyObject *)f, &start, &end);
    q->frame_code_ran = false;
    return start != NULL && blocks_handle<true>(f, start, end, q->type, q->strict, q, depth);
}

/* Where the exception goes from a frame: its caller, or past the last frame
 * of a tasklet, where the tasklet passes it on. */
static inline PyObject *exception_goes_to(PyObject *f, PyObject *exc_type, int *handled)
{
    PyObject *back = frame_back(f);
    return back != NULL ? back : tasklet_exception_successor(f, exc_type, handled);
}

/* Hot path in the unhandled mode: runs at every exception event. With a
 * query, the precise reading. May run Python code (attribute reads of class
 * expressions). */
template <bool precise>
static int exc_handled(PyObject *frame, PyObject *ignored, PyObject *exc_type, int strict, int this_frame_only,
                       const exc_query *q)
{
    if (!precise)
        q = NULL;
    int handled = 0;
    for (PyObject *f = frame; f != NULL && !handled; f = exception_goes_to(f, exc_type, &handled)) {
        pyc_pos start, end;
        if (q != NULL)
            q->frame_code_ran = false;
        if (tv_is_py_frame(f) && (ignored == NULL || !frame_handlers_ignored(f, ignored))) {
            get_frame_pyc(f, &start, &end);
            if (start != NULL) {
                PyFrameObject *pf = (PyFrameObject *)f;
                /* The argument count first: the test is asked of every frame. */
                int frame_strict =
                    q != NULL && pf->f_code->co_argcount == 4 && generator_exit_passes_on(pf, q) ? 1 : strict;
                handled = blocks_handle<precise>(pf, start, end, exc_type, frame_strict, q, 0);
                /* The rule's own test of the last instruction first: most
                 * frames are not stepping a loop. */
                if (!handled && lasti_may_be_loop_step(start, end, pf->f_lasti) &&
                    exc_stop_iter_handled(f, exc_type, start, end))
                    handled = 1;
                if (!handled && q != NULL && !this_frame_only && !caller_surely_quiet(pf, q) &&
                    c_caller_catches(pf, frame_back(f), q, f == frame))
                    handled = 1;
            }
        }
        if (this_frame_only)
            break;
    }
    return handled;
}

int tracer_exc_handled(PyObject *frame, PyObject *ignored, PyObject *exc_type, int strict, int this_frame_only)
{
    /* Held: the attribute reads may let the server replace it meanwhile. */
    PyRef keep_ignored = PyRef::incref(ignored);
    return exc_handled<false>(frame, ignored, exc_type, strict, this_frame_only, NULL);
}

int tracer_exc_handled_precise(PyObject *frame, PyObject *ignored, PyObject *exc_tuple, int strict,
                               int this_frame_only)
{
    if (exc_tuple == NULL || !PyTuple_Check(exc_tuple) || PyTuple_GET_SIZE(exc_tuple) == 0)
        return 0;
    PyRef keep_ignored = PyRef::incref(ignored);
    Py_ssize_t n = PyTuple_GET_SIZE(exc_tuple);
    exc_query q;
    q.type = PyTuple_GET_ITEM(exc_tuple, 0);
    q.value = n > 1 ? PyTuple_GET_ITEM(exc_tuple, 1) : NULL;
    q.tb = n > 2 ? PyTuple_GET_ITEM(exc_tuple, 2) : NULL;
    q.ignored = ignored;
    q.strict = strict;
    q.kinds_known = 0;
    q.kinds = 0;
    q.plain_callers_quiet = false;
    q.code_ran = false;
    q.frame_code_ran = false;
    return exc_handled<true>(frame, ignored, q.type, strict, this_frame_only, &q);
}

/* Walks to the last entry of a traceback chain. Real tracebacks are read
 * through their fields, and their chains end; anything else is read through
 * its attributes, and a chain of such objects that does not end within a
 * bound, as a cycle never does, has no inner frame. */
PyObject *find_inner_frame(PyObject *traceback)
{
    if (traceback == NULL)
        return NULL;
    if (traceback == Py_None) {
        Py_INCREF(Py_None);
        return Py_None;
    }
    PyRef tb = PyRef::incref(traceback);
    int objects = 0;
    for (;;) {
        PyRef next;
        if (PyTraceBack_Check(tb.get())) {
            next = PyRef::incref((PyObject *)((PyTracebackObject *)tb.get())->tb_next);
            if (!next)
                break;
        } else {
            if (++objects > kMaxTracebackObjects) {
                PyErr_SetString(PyExc_ValueError, "traceback chain does not end");
                return NULL;
            }
            next = PyRef::steal(PyObject_GetAttrString(tb.get(), TV_CHARP("tb_next")));
            if (!next)
                return NULL;
        }
        if (next.get() == Py_None)
            break;
        tb = std::move(next);
    }
    if (PyTraceBack_Check(tb.get())) {
        PyObject *fr = (PyObject *)((PyTracebackObject *)tb.get())->tb_frame;
        Py_XINCREF(fr);
        return fr;
    }
    return PyObject_GetAttrString(tb.get(), TV_CHARP("tb_frame"));
}
