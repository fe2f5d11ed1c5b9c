/* The input wait and the host I/O wrappers.
 *
 * WaitForInput lets the debug server serve its own connection while the
 * program reads its input: it answers at once when the stdio stream has read
 * ahead, and otherwise waits, with the interpreter lock released, until the
 * stream's descriptor or one of the server's descriptors is readable. The
 * wait uses poll() rather than select(): a select() set cannot hold
 * descriptors at or above FD_SETSIZE, which a long-running program reaches.
 *
 * Everything that touches Python objects happens with the lock held. The
 * wait's own messages (input category) are written with the lock taken back
 * around each one, and only when that category was on as the wait began. */
#include "common/ioops.h"
#include "common/dprintf.h"
#include "common/pyref.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

int GetFileBufferCount(FILE *stream)
{
    if (stream == NULL)
        return 0;
    /* Another thread may be inside a read of this stream with the
     * interpreter lock released; its fields are read only under the
     * stream's own lock, and a busy stream counts as having nothing. */
    if (ftrylockfile(stream) != 0)
        return 0;
    long count = 0;
#if defined(__GLIBC__)
    count = (long)(stream->_IO_read_end - stream->_IO_read_ptr);
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__) || \
    defined(__DragonFly__)
    count = (long)stream->_r;
#endif
    funlockfile(stream);
    if (count < 0)
        return 0;
    return count > INT_MAX ? INT_MAX : (int)count;
}

int *CreateFDArray(PyObject *list, int *count)
{
    *count = 0;
    if (list == NULL || !PyList_CheckExact(list)) {
        PyErr_BadInternalCall();
        return NULL;
    }
    Py_ssize_t n = PyList_GET_SIZE(list);
    if (n >= INT_MAX) {
        PyErr_SetString(PyExc_MemoryError, "Out of memory");
        return NULL;
    }
    int slots = n > 0 ? (int)n : 1;
    int *fds = (int *)malloc(sizeof(int) * (size_t)slots);
    if (fds == NULL) {
        PyErr_SetString(PyExc_MemoryError, "Out of memory");
        return NULL;
    }
    for (int i = 0; i < slots; i++)
        fds[i] = -1;

    for (int i = 0; i < (int)n; i++) {
        /* fileno() is Python code and may shrink the list: items that are
         * gone keep the -1 of a skipped slot. */
        if (i >= PyList_GET_SIZE(list))
            break;
        PyRef item = PyRef::incref(PyList_GET_ITEM(list, i));
        PyRef result = PyRef::steal(PyObject_CallMethod(item.get(), TV_CHARP("fileno"), NULL));
        if (!result) {
            free(fds);
            return NULL;
        }
        if (!PyInt_Check(result.get()) && !PyLong_Check(result.get())) {
            PyErr_SetString(PyExc_TypeError, "fileno() returned a non-integer");
            free(fds);
            return NULL;
        }
        long fd = PyInt_AsLong(result.get());
        if (fd == -1 && PyErr_Occurred()) {
            free(fds);
            return NULL;
        }
        if (fd > INT_MAX || fd < INT_MIN) {
            PyErr_SetString(PyExc_OverflowError, "file descriptor out of range");
            free(fds);
            return NULL;
        }
        fds[i] = (int)fd;
    }
    *count = slots;
    return fds;
}

/* Writes one input-wait message with the interpreter lock taken back on the
 * saved thread state; no-op without one. errno survives the write. */
static void wait_log(PyThreadState *log_state, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

static void wait_log(PyThreadState *log_state, const char *format, ...)
{
    if (log_state == NULL)
        return;
    ErrnoGuard keep_errno;
    PyEval_RestoreThread(log_state);
    va_list args;
    va_start(args, format);
    do_dprintfv(kDPrintfInput, format, args);
    va_end(args);
    PyEval_SaveThread();
}

static const short kReadableEvents = POLLIN | POLLHUP | POLLERR;

int WaitOnDescriptors(int stream_fd, const int *fds, int count, PyThreadState *log_state)
{
    wait_log(log_state, "Starting WaitOnStdin (posix version)\n");
    if (stream_fd < 0) {
        wait_log(log_state, "Invalid fp_fileno in WaitOnStdin: %d\n", stream_fd);
        return 1;
    }
    if (count < 0 || fds == NULL)
        count = 0;

    enum { kSmallSet = 16 };
    struct pollfd small[kSmallSet];
    struct pollfd *set = small;
    if (count + 1 > kSmallSet) {
        set = (struct pollfd *)malloc(sizeof(struct pollfd) * ((size_t)count + 1));
        if (set == NULL) {
            wait_log(log_state, "Failure occurred in WaitOnStdin\n");
            return 1;
        }
    }

    int answer = 1;
    for (;;) {
        nfds_t n = 0;
        wait_log(log_state, "Adding fd %d (fp_fileno) to read_set\n", stream_fd);
        set[n].fd = stream_fd;
        set[n].events = POLLIN;
        set[n].revents = 0;
        n++;
        for (int i = 0; i < count; i++) {
            if (fds[i] < 0)
                continue;
            wait_log(log_state, "Adding fd %d to read_set\n", fds[i]);
            set[n].fd = fds[i];
            set[n].events = POLLIN;
            set[n].revents = 0;
            n++;
        }

        wait_log(log_state, "Starting select\n");
        int ready = poll(set, n, -1);
        if (ready > 0) {
            /* A descriptor that is not open fails the whole wait, as it
             * does for select(). */
            bool invalid = false;
            for (nfds_t i = 0; i < n; i++)
                invalid = invalid || (set[i].revents & POLLNVAL) != 0;
            if (invalid) {
                wait_log(log_state, "Failure occurred in WaitOnStdin\n");
                answer = 1;
            } else if ((set[0].revents & kReadableEvents) != 0) {
                wait_log(log_state, "File pointer (stdin) is readable\n");
                answer = 2;
            } else {
                wait_log(log_state, "Debug connection is readable\n");
                answer = 3;
            }
            break;
        }
        if (ready < 0 && errno == EINTR) {
            wait_log(log_state, "Select was interrupted; reseting errno to 0");
            errno = 0;
            continue;
        }
        if (ready < 0) {
            wait_log(log_state, "Failure occurred in WaitOnStdin\n");
            answer = 1;
            break;
        }
    }
    if (set != small)
        free(set);
    return answer;
}

PyObject *tracer_wait_for_input(PyObject *file, PyObject *list)
{
    /* The file object must outlive the fileno() calls below, which may
     * close or drop it. */
    PyRef file_ref = PyRef::incref(file);
    FILE *stream = PyFile_Check(file) ? PyFile_AsFile(file) : NULL;
    if (stream == NULL) {
        PyErr_Clear();
        return PyInt_FromLong(-1);
    }

    int buffered = GetFileBufferCount(stream);
    DPRINTF(kDPrintfCore, "Current file buffer count = %d\n", buffered);
    if (buffered != 0)
        return PyInt_FromLong(buffered);

    DPRINTF(kDPrintfCore, "Calling WaitOnStdin(fp = %p, socket_list length = %d\n", (void *)stream,
            (int)PyList_GET_SIZE(list));

    int count = 0;
    int *fds = CreateFDArray(list, &count);
    if (fds == NULL)
        return NULL;

    /* fileno() of an item may have closed the file. */
    stream = PyFile_AsFile(file);
    if (stream == NULL) {
        free(fds);
        return PyInt_FromLong(-1);
    }
    int stream_fd = fileno(stream);
    bool log = dprintf_enabled(kDPrintfInput);

    PyThreadState *saved = PyEval_SaveThread();
    int status = WaitOnDescriptors(stream_fd, fds, count, log ? saved : NULL);
    PyEval_RestoreThread(saved);
    free(fds);

    if (status == 2)
        return PyInt_FromLong(1);
    if (status == 3)
        return PyInt_FromLong(0);
    return PyInt_FromLong(-1);
}

/* Interpreter calls that report failure by status alone must not return
 * null without an exception. */
static PyObject *failed_call(const char *what)
{
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_SystemError, "%s failed", what);
    return NULL;
}

PyObject *tracer_file_set_encoding(PyObject *file, const char *encoding)
{
    /* The interpreter function assumes a file object without checking. */
    if (!PyFile_Check(file)) {
        PyErr_Format(PyExc_TypeError, "PyFile_SetEncoding() argument 1 must be file, not %.200s",
                     Py_TYPE(file)->tp_name);
        return NULL;
    }
    if (!PyFile_SetEncoding(file, TV_CHARP(encoding)))
        return failed_call("PyFile_SetEncoding");
    Py_INCREF(Py_None);
    return Py_None;
}

PyObject *tracer_file_write_object(PyObject *object, PyObject *file, int flags)
{
    if (PyFile_WriteObject(object, file, flags) != 0)
        return failed_call("PyFile_WriteObject");
    Py_INCREF(Py_None);
    return Py_None;
}

PyObject *tracer_copy_into_buffer(char *buffer, int buffer_len, int offset, const char *data, int data_len)
{
    if (buffer == NULL || data == NULL || offset < 0 || buffer_len < 0 || data_len < 0 || offset >= buffer_len)
        return PyInt_FromLong(0);
    int space = buffer_len - offset;
    int n = data_len < space ? data_len : space;
    /* The data may be a read view of the same buffer. */
    memmove(buffer + offset, data, (size_t)n);
    return PyInt_FromLong(n);
}

PyObject *tracer_frame_locals_to_fast(PyObject *frame, int clear)
{
    PyFrame_LocalsToFast((PyFrameObject *)frame, clear);
    Py_INCREF(Py_None);
    return Py_None;
}
