/* Ownership and restore-on-exit helpers.
 *
 * A raw PyObject * is always borrowed. A PyRef owns exactly one reference:
 * PyRef::steal() takes over a new reference, PyRef::incref() takes a new one
 * to a borrowed object. The guards put back, on every path out of a scope,
 * what the tracer must never change for the traced program: errno, the
 * pending exception, and the thread state's tracing counter. */
#ifndef TVELKOR_PYREF_H
#define TVELKOR_PYREF_H

#include "common/compat.h"
#include <errno.h>

class PyRef {
public:
    PyRef() noexcept : obj_(NULL) {}
    ~PyRef() { Py_XDECREF(obj_); }
    PyRef(PyRef &&other) noexcept : obj_(other.obj_) { other.obj_ = NULL; }
    PyRef &operator=(PyRef &&other) noexcept
    {
        if (this != &other) {
            PyObject *old = obj_;
            obj_ = other.obj_;
            other.obj_ = NULL;
            Py_XDECREF(old);
        }
        return *this;
    }
    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;

    static PyRef steal(PyObject *newref) noexcept { return PyRef(newref); }
    static PyRef incref(PyObject *borrowed) noexcept
    {
        Py_XINCREF(borrowed);
        return PyRef(borrowed);
    }

    PyObject *get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != NULL; }
    /* Hands the reference to the caller. */
    PyObject *release() noexcept
    {
        PyObject *o = obj_;
        obj_ = NULL;
        return o;
    }
    void reset(PyObject *newref = NULL) noexcept
    {
        PyObject *old = obj_;
        obj_ = newref;
        Py_XDECREF(old);
    }

private:
    explicit PyRef(PyObject *o) noexcept : obj_(o) {}
    PyObject *obj_;
};

/* Stores a new reference to `value` (may be NULL) in `*slot`, releasing the
 * old one afterwards, so that a destructor run by the release sees the slot
 * already updated. */
static inline void tv_replace_ref(PyObject **slot, PyObject *value)
{
    PyObject *old = *slot;
    Py_XINCREF(value);
    *slot = value;
    Py_XDECREF(old);
}

/* Clears `*slot` before releasing what it held. */
static inline void tv_clear_ref(PyObject **slot)
{
    PyObject *old = *slot;
    *slot = NULL;
    Py_XDECREF(old);
}

class ErrnoGuard {
public:
    ErrnoGuard() noexcept : saved_(errno) {}
    ~ErrnoGuard() { errno = saved_; }
    ErrnoGuard(const ErrnoGuard &) = delete;
    ErrnoGuard &operator=(const ErrnoGuard &) = delete;

private:
    int saved_;
};

/* Fetches the pending exception on entry and restores it on exit; whatever
 * the guarded code raised is discarded. */
class ExcGuard {
public:
    ExcGuard() noexcept { PyErr_Fetch(&type_, &value_, &tb_); }
    ~ExcGuard() { PyErr_Restore(type_, value_, tb_); }
    ExcGuard(const ExcGuard &) = delete;
    ExcGuard &operator=(const ExcGuard &) = delete;
    bool had_exception() const noexcept { return type_ != NULL; }
    PyObject *type() const noexcept { return type_; }

private:
    PyObject *type_, *value_, *tb_;
};

/* Raises the thread state's tracing counter for the scope, so that the
 * interpreter calls no trace function for Python code run on the tracer's
 * own behalf. */
class TracingGuard {
public:
    explicit TracingGuard(PyThreadState *ts) noexcept : ts_(ts)
    {
        if (ts_ != NULL)
            ts_->tracing++;
    }
    ~TracingGuard()
    {
        if (ts_ != NULL)
            ts_->tracing--;
    }
    TracingGuard(const TracingGuard &) = delete;
    TracingGuard &operator=(const TracingGuard &) = delete;

private:
    PyThreadState *ts_;
};

#endif
