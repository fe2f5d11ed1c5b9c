/* Every difference between the interpreter builds that the module is built
 * against (CPython 2.4 to 2.7, release or debug, 32- or 64-bit, and
 * Stackless 2.5) is settled here, so the rest of the code reads the same for
 * all of them. Decisions are made on PY_VERSION_HEX, Py_DEBUG, STACKLESS and
 * the pointer size only. */
#ifndef TVELKOR_COMPAT_H
#define TVELKOR_COMPAT_H

/* '#' lengths are read as int in every build. */
#undef PY_SSIZE_T_CLEAN

/* 2.6's configure may detect a PyArg_ParseTuple format attribute that only a
 * patched gcc understands; today's gcc warns at each declaration that uses it
 * (-Wformat). The attribute checks nothing here, so it is left out. */
#include <pyconfig.h>
#undef HAVE_ATTRIBUTE_FORMAT_PARSETUPLE

#include <Python.h>
#include <frameobject.h>
#include <compile.h> /* PyCodeObject: compile.h in 2.4, code.h (included here) later */
#include <pythread.h>
#include <opcode.h>

#ifdef STACKLESS
#include <core/stackless_structs.h>
#endif

/* Py_ssize_t arrived in 2.5. */
#if PY_VERSION_HEX < 0x02050000
typedef int Py_ssize_t;
#define PY_SSIZE_T_MAX INT_MAX
#define PY_SSIZE_T_MIN INT_MIN
#define PyInt_AsSsize_t PyInt_AsLong
#define PyInt_FromSsize_t PyInt_FromLong
#endif

/* Py_TYPE and Py_REFCNT arrived in 2.6. */
#ifndef Py_TYPE
#define Py_TYPE(ob) (((PyObject *)(ob))->ob_type)
#endif
#ifndef Py_REFCNT
#define Py_REFCNT(ob) (((PyObject *)(ob))->ob_refcnt)
#endif

/* A new-style class: from 2.6 PyType_Check tests the type-subclass flag;
 * before it tests the type itself, which answers the same question. */
#define TV_IS_TYPE_OBJECT(o) PyType_Check(o)

/* Exception classes are new-style classes, with PyExceptionClass_Check, from
 * 2.5 on; 2.4 has classic-class exceptions only. */
#if PY_VERSION_HEX >= 0x02050000
#define TV_NEW_STYLE_EXCEPTIONS 1
#else
#define TV_NEW_STYLE_EXCEPTIONS 0
#endif

/* Name of module-level code: "?" in 2.4, "<module>" from 2.5 on. */
#if PY_VERSION_HEX < 0x02050000
#define TV_ONLY_QMARK_MODULE_NAME 1
#else
#define TV_ONLY_QMARK_MODULE_NAME 0
#endif

/* The statement 'return self.data[index]' of SubPattern.__getitem__ in
 * sre_parse.py, an exception location that the standard library raises and
 * catches on its own on every regular-expression compile. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_SRE_PARSE_IGNORED_LINE 145
#elif PY_VERSION_HEX >= 0x02060000
#define TV_SRE_PARSE_IGNORED_LINE 139
#elif PY_VERSION_HEX >= 0x02050000
#define TV_SRE_PARSE_IGNORED_LINE 137
#else
#define TV_SRE_PARSE_IGNORED_LINE 131
#endif

/* Bytecode: the except-clause layout changed in 2.7 (POP_JUMP_IF_FALSE with an
 * absolute target and no POP_TOP at the target, instead of JUMP_IF_FALSE). The
 * opcode numbers themselves always come from the interpreter's opcode.h. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_EXCEPT_LAYOUT_27 1
#else
#define TV_EXCEPT_LAYOUT_27 0
#endif

/* The with statement arrived in 2.5. Its cleanup code starts with
 * WITH_CLEANUP; the bound __exit__ waits in a hidden local in 2.5 and on the
 * value stack right below the block's level from 2.6 on; 2.7 opens the block
 * with SETUP_WITH. An opcode a build lacks is -1, which no instruction has. */
#if PY_VERSION_HEX >= 0x02050000
#define TV_WITH_CLEANUP_OP WITH_CLEANUP
#else
#define TV_WITH_CLEANUP_OP (-1)
#endif
#if PY_VERSION_HEX >= 0x02060000
#define TV_WITH_EXIT_ON_STACK 1
#else
#define TV_WITH_EXIT_ON_STACK 0
#endif
#if PY_VERSION_HEX >= 0x02070000
#define TV_SETUP_WITH_OP SETUP_WITH
#else
#define TV_SETUP_WITH_OP (-1)
#endif

/* 2.7's conditional jumps (POP_JUMP_IF_*, JUMP_IF_*_OR_POP: absolute
 * targets) replaced JUMP_IF_FALSE and JUMP_IF_TRUE (relative, the test left
 * on the stack). */
#if PY_VERSION_HEX >= 0x02070000
#define TV_JUMPS_27 1
#else
#define TV_JUMPS_27 0
#endif

/* A list comprehension's LIST_APPEND pops the item alone from 2.7 on (the
 * list stays deep in the stack), before that the item and the list. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_LIST_APPEND_POPS 1
#else
#define TV_LIST_APPEND_POPS 2
#endif

/* From 2.7 on a with statement hands its __exit__ the exception's instance
 * (made when the block is left) and makes it the exception being handled;
 * before, the raw value, and sys.exc_info() as it was. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_WITH_EXIT_GETS_NORMALIZED 1
#else
#define TV_WITH_EXIT_GETS_NORMALIZED 0
#endif

/* hasattr() swallows whatever the attribute read raises before 2.6, and
 * only what Exception covers from 2.6 on. */
#if PY_VERSION_HEX >= 0x02060000
#define TV_HASATTR_CATCHES_ALL 0
#else
#define TV_HASATTR_CATCHES_ALL 1
#endif

/* 2.7's struct.pack falls back to __int__ when __index__ raises TypeError. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_STRUCT_INDEX_FALLBACK 1
#else
#define TV_STRUCT_INDEX_FALLBACK 0
#endif

/* 2.7's string formatting of an integer (%d, %x) tries __long__ when
 * __int__ raises, whatever it raises. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_FORMAT_INT_FALLBACK 1
#else
#define TV_FORMAT_INT_FALLBACK 0
#endif

/* From 2.6 on, an except clause's class test prints an error that a
 * __subclasscheck__ raises and counts as no match. */
#if PY_VERSION_HEX >= 0x02060000
#define TV_EXC_MATCH_HIDES_CHECK_ERRORS 1
#else
#define TV_EXC_MATCH_HIDES_CHECK_ERRORS 0
#endif

/* Jumps, by how their argument gives the target: 2.7 replaced JUMP_IF_FALSE
 * and JUMP_IF_TRUE (relative, the test left on the stack) by POP_JUMP_IF_*
 * and JUMP_IF_*_OR_POP (absolute), and added SETUP_WITH. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_IS_ABS_JUMP(op)                                                                       \
    ((op) == JUMP_ABSOLUTE || (op) == CONTINUE_LOOP || (op) == POP_JUMP_IF_FALSE ||             \
     (op) == POP_JUMP_IF_TRUE || (op) == JUMP_IF_FALSE_OR_POP || (op) == JUMP_IF_TRUE_OR_POP)
#define TV_IS_REL_JUMP(op)                                                                       \
    ((op) == JUMP_FORWARD || (op) == FOR_ITER || (op) == SETUP_LOOP || (op) == SETUP_EXCEPT ||  \
     (op) == SETUP_FINALLY || (op) == SETUP_WITH)
#else
#define TV_IS_ABS_JUMP(op) ((op) == JUMP_ABSOLUTE || (op) == CONTINUE_LOOP)
#define TV_IS_REL_JUMP(op)                                                                       \
    ((op) == JUMP_FORWARD || (op) == JUMP_IF_FALSE || (op) == JUMP_IF_TRUE || (op) == FOR_ITER || \
     (op) == SETUP_LOOP || (op) == SETUP_EXCEPT || (op) == SETUP_FINALLY)
#endif

/* The conditional jumps of 2.7 pop the test or keep it by their names
 * (POP_JUMP_IF_*, JUMP_IF_*_OR_POP) and take absolute targets; before,
 * JUMP_IF_FALSE and JUMP_IF_TRUE keep it and take relative ones. */
#if PY_VERSION_HEX >= 0x02070000
#define TV_POP_JUMPS 1
#else
#define TV_POP_JUMPS 0
#endif

/* close() and the deallocation of a suspended generator throw GeneratorExit
 * into it from 2.5 on. */
#if PY_VERSION_HEX >= 0x02050000
#define TV_GENERATOR_EXIT PyExc_GeneratorExit
#else
#define TV_GENERATOR_EXIT NULL
#endif

/* Stackless records a frame that made a call by soft switching at the last
 * byte of its call instruction (the next instruction's offset less one)
 * rather than at the call's own offset. */
#ifdef STACKLESS
#define TV_CALL_MAY_SHOW_LAST_BYTE 1
#else
#define TV_CALL_MAY_SHOW_LAST_BYTE 0
#endif

/* Before 2.7, and in Stackless, GET_ITER goes straight into the FOR_ITER
 * after it without recording that instruction as the frame's last one
 * (opcode prediction), and a Stackless frame waiting on a generator that it
 * resumed by soft switching records the byte before its FOR_ITER: a for
 * loop's step may show as the GET_ITER just before the FOR_ITER. */
#if PY_VERSION_HEX < 0x02070000 || defined(STACKLESS)
#define TV_LOOP_STEP_MAY_SHOW_GET_ITER 1
#else
#define TV_LOOP_STEP_MAY_SHOW_GET_ITER 0
#endif

/* A Python frame is an object whose type is exactly the frame type; under
 * Stackless the frames of native calls (PyCFrame_Type) are not. */
static inline bool tv_is_py_frame(PyObject *o)
{
    return o != NULL && Py_TYPE(o) == &PyFrame_Type;
}

/* Stackless runs tasklets: the tracer follows them from one to the next. */
#ifdef STACKLESS
#define TV_TASKLETS 1
#else
#define TV_TASKLETS 0
#endif

#ifdef STACKLESS
static inline bool tv_is_cframe(PyObject *o)
{
    return o != NULL && PyCFrame_Check(o);
}
#else
static inline bool tv_is_cframe(PyObject *) { return false; }
#endif

/* Fast running takes every change of the running frame for a call or a
 * return event; Stackless switches tasklets without them, so it always
 * traces fully. */
#ifdef STACKLESS
#define TV_FAST_RUNNING 0
#else
#define TV_FAST_RUNNING 1
#endif

/* Keys of tables keyed by an address or a thread ident are the raw bytes of
 * a pointer: 8 on 64-bit builds, 4 on the i386 build. */
#define TV_POINTER_KEY ((int)sizeof(void *))

/* Build name, checked at compile time against what the build system chose
 * from the interpreter, so a mismatch cannot load under the wrong name. */
#define TV_STR2(x) #x
#define TV_STR(x) TV_STR2(x)
#define TV_CAT2(a, b) a##b
#define TV_CAT(a, b) TV_CAT2(a, b)
#define TV_MODULE_NAME_STR TV_STR(TVELKOR_MODULE_NAME)

#ifdef Py_DEBUG
#define TV_NAME_DEBUG "pydebug"
#else
#define TV_NAME_DEBUG ""
#endif
#ifdef STACKLESS
#define TV_NAME_STACKLESS "stackless"
#else
#define TV_NAME_STACKLESS ""
#endif
#define TV_EXPECTED_MODULE_NAME \
    "tvelkor" TV_STR(PY_MAJOR_VERSION) TV_STR(PY_MINOR_VERSION) TV_NAME_DEBUG TV_NAME_STACKLESS

/* Before 2.5.6 the interpreter leaves the thread-local storage of the
 * parent's other threads in the child of a fork (later ones drop it after
 * the fork): a thread the child starts may get one of their idents, and with
 * it their thread state. */
#if PY_VERSION_HEX < 0x02050600
#define TV_FORK_KEEPS_THREAD_STORAGE 1
#else
#define TV_FORK_KEEPS_THREAD_STORAGE 0
#endif

/* The calling thread's state if that thread holds the interpreter lock, else
 * null. PyThreadState_GET is PyThreadState_Get in debug builds, which aborts
 * when no thread state is current; and while this thread has released the
 * lock, the current state may be another thread's. */
static inline PyThreadState *tv_tstate_if_lock_held(void)
{
    PyThreadState *ts = _PyThreadState_Current;
#ifdef WITH_THREAD
    if (ts != NULL && ts->thread_id != PyThread_get_thread_ident())
        return NULL;
#endif
    return ts;
}

/* Python 2.4's headers take char * where later ones take const char *. */
#define TV_CHARP(s) const_cast<char *>(s)

/* The argument parser and value builder took their format as char * until
 * 2.5: a literal format would draw a warning from every call. */
#if PY_VERSION_HEX < 0x02050000
#define PyArg_ParseTuple(args, format, ...) (PyArg_ParseTuple)((args), TV_CHARP(format), ##__VA_ARGS__)
#define Py_BuildValue(format, ...) (Py_BuildValue)(TV_CHARP(format), ##__VA_ARGS__)
#endif

/* The file name of an internal-call error was char * until 2.7. */
#if PY_VERSION_HEX < 0x02070000
#undef PyErr_BadInternalCall
#define PyErr_BadInternalCall() _PyErr_BadInternalCall(TV_CHARP(__FILE__), __LINE__)
#endif

#endif
