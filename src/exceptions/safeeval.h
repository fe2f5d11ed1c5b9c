/* Reading what a piece of bytecode would do, without running it, for the
 * precise handler prediction: an except clause's class expression, the body
 * of an except clause or a finally block, a manager's __exit__. The reading
 * follows the code's paths with the values it can know: constants, the
 * frame's fast locals and cells, dictionary entries of namespaces, modules
 * and classes, instance attributes that no descriptor or __getattr__ stands
 * in front of, items of tuples and lists, the exception being handled, and
 * what a few builtins (isinstance, issubclass, len, getattr, hasattr, type,
 * sys.exc_info) answer for such values. A condition it cannot know splits the
 * path in two; a Python function called with known arguments is read too, a
 * level or two deep. No Python code runs, no object is made and no reference
 * is taken: every value is borrowed from where it was read, which nothing
 * changes while the reading lasts. What cannot be read so leaves the answer
 * unknown, and the caller keeps the answer it had without the reading. */
#ifndef TVELKOR_SAFEEVAL_H
#define TVELKOR_SAFEEVAL_H

#include "exceptions/prediction.h"

/* The three answers of a reading. */
enum { kReadNo = 0, kReadYes = 1, kReadUnknown = -1 };

/* The class expression of an except clause, from just after its DUP_TOP to
 * its COMPARE_OP: does it name a class (or a tuple holding one) that the
 * exception matches, or a name or attribute that is not there (whose error
 * replaces the exception)? The position moves past the COMPARE_OP. Matching
 * runs what the plain reading's does (a metaclass's __subclasscheck__), the
 * evaluation of the expression nothing. */
int read_clause_class(PyFrameObject *f, pyc_pos *position, pyc_pos end, const exc_query *q);

/* The body of a matching except clause, from `body` (for the bare clause its
 * handler start) to `body_end` (the END_FINALLY closing the try statement for
 * the bare clause): does every path through it end in a bare raise, which
 * hands the exception on (yes), or none (no)? */
int read_clause_passes_on(PyFrameObject *f, pyc_pos body, pyc_pos body_end, bool bare, const exc_query *q);

/* A finally block of the frame: does every path through it leave by a
 * return, a break or a raise of its own, so that the exception goes no
 * further (yes), or reach its END_FINALLY, which re-raises it (no)? */
int read_finally_swallows(PyFrameObject *f, PyTryBlock *b, const exc_query *q);

/* A manager's __exit__, a Python function bound to `self`: does every path
 * through it return a true value or raise an exception of its own (yes), or
 * does every one return a false value or re-raise (no)? */
int read_exit_swallows(PyObject *self, PyObject *func, const exc_query *q);

#endif
