// The input wait without the interpreter lock: an interrupted wait goes on,
// and its messages are written with the lock taken back for each one.
#include "common/dprintf.h"
#include "common/ioops.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Runs the input wait against pipes, so that readiness is decided by which of them has a byte
// written. In the first test the main thread waits in tracer_wait_for_input while a helper thread
// takes the interpreter lock, reads the recorded log and sends SIGUSR2 until the interruption
// message shows, then writes the byte that ends the wait. The signal handler counts its runs here.
// The other tests call WaitOnDescriptors directly and check its result: 1 for failure, 2 for a
// readable stream, 3 for a ready descriptor from the list.
std::atomic<int> gSignals(0);

void count_signal(int) { gSignals++; }

// A debug-output file that keeps what is written, made in Python.
PyObject *make_recording_file()
{
    PyObject *globals = PyDict_New();
    // Code run with globals that lack __builtins__ gets a namespace without object, and the class
    // statement would fail.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject *r = PyRun_String("class Rec(object):\n"
                               "    def __init__(self): self.parts = []\n"
                               "    def write(self, s): self.parts.append(s)\n"
                               "    def flush(self): pass\n"
                               "rec = Rec()\n",
                               Py_file_input, globals, globals);
    Py_XDECREF(r);
    PyObject *rec = PyDict_GetItemString(globals, "rec");
    // The lookup only borrows, so a reference is taken before the dictionary goes.
    Py_XINCREF(rec);
    Py_DECREF(globals);
    return rec;
}

// Joins the written parts into one text, empty if the join fails. The caller must hold the
// interpreter lock.
std::string recorded(PyObject *rec)
{
    PyObject *parts = PyObject_GetAttrString(rec, TV_CHARP("parts"));
    PyObject *sep = PyString_FromString("");
    PyObject *joined = _PyString_Join(sep, parts);
    std::string text = joined != NULL ? PyString_AsString(joined) : "";
    Py_XDECREF(joined);
    Py_XDECREF(sep);
    Py_XDECREF(parts);
    return text;
}

TEST(WaitForInput, InterruptedWaitGoesOnAndLogsUnderTheLock)
{
    PyEval_InitThreads();
    PyObject *rec = make_recording_file();
    ASSERT_NE(rec, nullptr);
    int saved_mask = gDPrintfMask;
    set_dprintf_file(rec);
    gDPrintfMask = kDPrintfInput;

    struct sigaction action, old_action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: poll() fails with EINTR
    sigaction(SIGUSR2, &action, &old_action);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    PyObject *file = PyFile_FromFile(fdopen(p[0], "r"), const_cast<char *>("<pipe>"),
                                     const_cast<char *>("r"), fclose);
    PyObject *list = PyList_New(0);

    // The signal is aimed at this one thread; sent to the process, it could be delivered to the
    // helper and leave the wait undisturbed.
    pthread_t waiter = pthread_self();
    bool interrupted = false;
    std::thread helper([&] {
        // The lock is free only while the waiter waits; the waiter cannot
        // write its message until we let the lock go again.
        for (int i = 0; i < 5000 && !interrupted; i++) {
            PyGILState_STATE g = PyGILState_Ensure();
            interrupted = recorded(rec).find("Select was interrupted; reseting errno to 0") != std::string::npos;
            if (!interrupted)
                pthread_kill(waiter, SIGUSR2);
            PyGILState_Release(g);
            usleep(1000);
        }
        // Written even when the loop gave up after 5000 tries, since otherwise the wait would have
        // no input to return for.
        ssize_t w = write(p[1], "x", 1);
        (void)w;
    });

    PyObject *result = tracer_wait_for_input(file, list);
    helper.join();

    ASSERT_NE(result, nullptr);
    EXPECT_EQ(PyInt_AsLong(result), 1);
    EXPECT_TRUE(interrupted);
    EXPECT_GT(gSignals.load(), 0);
    std::string text = recorded(rec);
    EXPECT_EQ(text.find("Starting WaitOnStdin (posix version)\n"), 0u) << text;
    char adding[64];
    snprintf(adding, sizeof(adding), "Adding fd %d (fp_fileno) to read_set\nStarting select\n", p[0]);
    EXPECT_NE(text.find(adding), std::string::npos) << text;
    EXPECT_NE(text.find("File pointer (stdin) is readable\n"), std::string::npos) << text;
    EXPECT_FALSE(PyErr_Occurred());

    Py_XDECREF(result);
    Py_DECREF(list);
    // This closes the read end too, through the fclose given to PyFile_FromFile, so just the write
    // end is left to close.
    Py_DECREF(file);
    close(p[1]);
    sigaction(SIGUSR2, &old_action, NULL);
    gDPrintfMask = saved_mask;
    set_dprintf_file(NULL);
    Py_DECREF(rec);
}

TEST(WaitOnDescriptors, InvalidStreamAndBadDescriptorsFail)
{
    EXPECT_EQ(WaitOnDescriptors(-1, NULL, 0, NULL), 1);
    int q[2];
    ASSERT_EQ(pipe(q), 0);
    ASSERT_EQ(write(q[1], "x", 1), 1);
    FILE *stream = fdopen(q[0], "r");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    close(p[1]);
    int fds[1] = {p[0]};
    // The stream has a byte waiting, yet the closed descriptor in the list makes the call fail;
    // without the list the same stream gives 2.
    EXPECT_EQ(WaitOnDescriptors(fileno(stream), fds, 1, NULL), 1);
    EXPECT_EQ(WaitOnDescriptors(fileno(stream), NULL, 0, NULL), 2);
    fclose(stream);
    close(q[1]);
}

TEST(WaitOnDescriptors, ManyDescriptorsNeedNoFixedSet)
{
    int q[2], s[2];
    ASSERT_EQ(pipe(q), 0);
    ASSERT_EQ(pipe(s), 0);
    ASSERT_EQ(write(s[1], "x", 1), 1);
    FILE *stream = fdopen(q[0], "r");
    int fds[40];
    // The 39 entries of -1 are passed over, unlike a closed descriptor. The last entry is readable
    // while the stream is empty, hence 3.
    for (int i = 0; i < 40; i++)
        fds[i] = i == 39 ? s[0] : -1;
    EXPECT_EQ(WaitOnDescriptors(fileno(stream), fds, 40, NULL), 3);
    fclose(stream);
    close(q[1]);
    close(s[0]);
    close(s[1]);
}

} // namespace
