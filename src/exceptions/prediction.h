/* What the parts of handler prediction share: the exception as the precise
 * reading sees it, and the rules it adds to the reading of except clauses
 * (handlers.cpp): with blocks (withblocks.cpp) and callers that are C code
 * (ccallers.cpp). */
#ifndef TVELKOR_PREDICTION_H
#define TVELKOR_PREDICTION_H

#include "exceptions/bytecode.h"

/* The exception event being predicted, for the rules that need more than
 * its type. */
struct exc_query {
    PyObject *type;    /* borrowed */
    PyObject *value;   /* borrowed; None while the exception is not normalized */
    PyObject *tb;      /* borrowed; None or the traceback, whose head is the event frame */
    PyObject *ignored; /* borrowed ignored-handlers object, or null */
    int strict;        /* 1: a bare except clause does not count */
    /* The classes the rules of C callers test the type for (bits of
     * ccallers.cpp), found when first asked: the walk asks at every
     * caller. */
    mutable int kinds_known;
    mutable int kinds;
    /* Set with the kinds: no rule of C callers applies to a frame whose
     * code has no role by its name (see caller_surely_quiet). */
    mutable bool plain_callers_quiet;
    /* Code runs before the handler being read does: finally blocks and
     * exits passed over on the way, anywhere (what it may change: globals,
     * attributes, cells), or in the frame being read (its locals too). */
    mutable bool code_ran;
    mutable bool frame_code_ran;
};

/* Generators reached through with blocks are read to this depth. */
enum { kMaxManagerDepth = 4 };

/* Whether a matching except clause hands its exception on unchanged: its
 * body ends in a bare raise and has no other way out (a return, the raise of
 * another exception, a break or a jump out of it). The body runs from `body`
 * to `body_end`, or for the bare clause (body_end null) to the END_FINALLY
 * that closes its try statement. `start` is the code's first byte; nothing
 * outside [start, end) is read. */
bool except_clause_reraises(pyc_pos start, pyc_pos body, pyc_pos body_end, pyc_pos end);

/* The active blocks of a frame: does one catch the exception? `depth`
 * counts the generator frames entered on the way. May run Python code
 * (attribute reads of class expressions). */
int frame_blocks_handle(PyFrameObject *f, const exc_query *q, int depth);

/* A SETUP_FINALLY or SETUP_WITH block: is it a with statement's, and does
 * its manager swallow the exception? May run Python code (matching the
 * expected classes of assertRaises). */
enum with_answer { kNotWithBlock, kWithPasses, kWithSwallows };
with_answer with_block_handles(PyFrameObject *f, PyTryBlock *b, pyc_pos start, pyc_pos end, const exc_query *q,
                               int depth);

/* A frame running the __exit__ of contextlib's generator manager, which the
 * exception comes out of the generator into, when it is not the exception
 * __exit__ threw in: its bare except clause re-raises that, and only its
 * clauses that name a class count. (The thrown one it swallows, to be
 * re-raised by the with statement from its own, shorter traceback.) Runs no
 * Python code. */
int generator_exit_passes_on(PyFrameObject *f, const exc_query *q);

/* Whether C code between a frame and its caller catches what leaves the
 * frame. `first` is the event frame. Runs no Python code. */
int c_caller_catches(PyFrameObject *f, PyObject *caller, const exc_query *q, bool first);

/* Finds the exception's kinds (the classes the rules of C callers test its
 * type for) and sets plain_callers_quiet. Runs no Python code. */
void find_exc_kinds(const exc_query *q);

/* A step of the walk that c_caller_catches surely answers "no" to, told
 * without calling it: a frame whose code's name gives it no role (not a
 * generator, a name not starting with "n" or "_": see role_of), when the
 * exception is of none of the kinds its rules for such a frame, or a
 * thread's end, test for, nor GeneratorExit. Hot path: asked at every
 * step. */
static inline bool caller_surely_quiet(PyFrameObject *f, const exc_query *q)
{
    PyCodeObject *co = f->f_code;
    PyObject *name = co->co_name; /* borrowed */
    if ((co->co_flags & CO_GENERATOR) || name == NULL || !PyString_Check(name))
        return false;
    char c = PyString_AS_STRING(name)[0];
    if (c == 'n' || c == '_')
        return false;
    if (!q->kinds_known)
        find_exc_kinds(q);
    return q->plain_callers_quiet;
}

#endif
