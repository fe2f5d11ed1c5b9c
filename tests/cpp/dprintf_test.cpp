// Debug output: the mask, the pending exception kept across a message, the
// tracing counter and the interpreter lock, the exception log.
#include "common/dprintf.h"
#include "py_helpers.h"
#include <climits>
#include <string>

namespace {

// Checks what reaches the debug output file and what a message leaves untouched in the
// interpreter. SetUp installs a recording Python object as that file, the tests send messages
// through do_dprintf or DLOGEXCEPTION under varied conditions, and text() and flushes() read back
// what the object received. The file, the mask and the pending exception outlive a single test, so
// TearDown resets all three. Reading back runs Python code, so a test that leaves an exception
// pending clears it first.
class DPrintf : public testing::Test {
protected:
    void SetUp() override
    {
        pyt::define_recording_file();
        file = pyt::eval("RecordingFile()");
        ASSERT_TRUE(file);
        set_dprintf_file(file.get());
    }
    void TearDown() override
    {
        set_dprintf_file(NULL);
        gDPrintfMask = kDPrintfCore | kDPrintfExceptions;
        PyErr_Clear();
    }
    std::string text()
    {
        PyRef t = PyRef::steal(PyObject_CallMethod(file.get(), TV_CHARP("text"), NULL));
        return pyt::str(t.get());
    }
    long flushes()
    {
        PyRef n = PyRef::steal(PyObject_GetAttrString(file.get(), TV_CHARP("flushes")));
        return PyInt_AsLong(n.get());
    }
    void set_attr(const char *name, PyObject *value) { PyObject_SetAttrString(file.get(), TV_CHARP(name), value); }

    // Raises ValueError('boom') through Python code, so that it has a
    // traceback, and leaves it pending.
    void raise_with_traceback()
    {
        PyRef r = PyRef::steal(PyRun_String("def boom():\n    raise ValueError('boom')\nboom()\n", Py_file_input,
                                            pyt::main_dict(), pyt::main_dict()));
        ASSERT_FALSE(r);
        ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    }

    // Runs `action` with the pending exception in place and checks that
    // the very same type, value and traceback are pending afterwards; then
    // clears it.
    template <typename F> void expect_kept_exactly(F action)
    {
        // Fetch takes the three references out of the indicator and Restore gives them back, so
        // the pointers kept here own nothing while the action runs. They serve for the identity
        // checks afterwards.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        ASSERT_NE(type, nullptr);
        // Read while this function owns the fetched reference, and read again while `after` owns
        // it, so the two counts match unless the action gained or lost one.
        Py_ssize_t value_refs = value != NULL ? Py_REFCNT(value) : 0;
        PyErr_Restore(type, value, tb);
        action();
        pyt::Pending after;
        EXPECT_EQ(after.type, type);
        EXPECT_EQ(after.value, value);
        EXPECT_EQ(after.tb, tb);
        if (value != NULL) {
            EXPECT_EQ(Py_REFCNT(value), value_refs);
        }
    }

    PyRef file;
};

TEST_F(DPrintf, WritesEnabledCategoriesOnlyAndFlushesEach)
{
    // The mask lets through core, 4, and exceptions, 16; the other four categories are dropped,
    // hence two messages and two flushes.
    const int categories[] = {kDPrintfCallHelpers, kDPrintfNames, kDPrintfCore, kDPrintfBreakpoints,
                              kDPrintfExceptions, kDPrintfInput};
    for (int c : categories)
        do_dprintf(c, "[%d]", c);
    EXPECT_EQ(text(), "[4][16]");
    EXPECT_EQ(flushes(), 2);
    EXPECT_FALSE(dprintf_enabled(kDPrintfBreakpoints));
    EXPECT_TRUE(dprintf_enabled(kDPrintfExceptions));
}

TEST_F(DPrintf, FormatsTheConversionsTheMessagesUse)
{
    // LONG_MIN: the whole width of a long, 4 or 8 bytes by build.
    do_dprintf(kDPrintfCore, "%s|%d|%i|%ld|%p|no newline", "text", -3, 7, LONG_MIN, (void *)0x10);
    EXPECT_EQ(text(), "text|-3|7|" + std::to_string(LONG_MIN) + "|0x10|no newline");
}

TEST_F(DPrintf, NothingWithoutAFile)
{
    set_dprintf_file(Py_None);
    EXPECT_EQ(gDPrintfFile, nullptr);
    EXPECT_FALSE(dprintf_enabled(kDPrintfCore));
    do_dprintf(kDPrintfCore, "dropped");
    set_dprintf_file(file.get());
    EXPECT_EQ(text(), "");
}

TEST_F(DPrintf, TheFileIsHeldOnceAndReleasedWhenReplaced)
{
    // Includes the fixture's reference and the one taken when SetUp installed the file. Setting
    // the same file again must leave the total alone, and NULL must give back exactly one.
    Py_ssize_t held = Py_REFCNT(file.get());
    set_dprintf_file(file.get());
    EXPECT_EQ(Py_REFCNT(file.get()), held);
    set_dprintf_file(NULL);
    EXPECT_EQ(Py_REFCNT(file.get()), held - 1);
}

TEST_F(DPrintf, PendingExceptionIsKeptExactly)
{
    raise_with_traceback();
    expect_kept_exactly([this] {
        do_dprintf(kDPrintfCore, "while pending\n");
        set_attr("fail_write", Py_True);
        do_dprintf(kDPrintfCore, "write raises while pending\n");
        set_attr("fail_write", Py_False);
    });
    EXPECT_EQ(text(), "while pending\n");
    // Two flushes for one recorded message: the flush is tried even after a write that raised.
    EXPECT_EQ(flushes(), 2);
}

TEST_F(DPrintf, AFailingWriteLeavesNoErrorAndTheNextMessageIsTried)
{
    set_attr("fail_write", Py_True);
    do_dprintf(kDPrintfCore, "lost\n");
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    set_attr("fail_write", Py_False);
    do_dprintf(kDPrintfCore, "next\n");
    EXPECT_EQ(text(), "next\n");
}

TEST_F(DPrintf, DroppedAboveTheTraceFunctionsOwnLevel)
{
    PyThreadState *ts = PyThreadState_GET();
    int saved = ts->tracing;
    // The interpreter raises this counter to 1 while a trace function runs, so the test sets it by
    // hand: 1 lets the message out, 2 stands for a deeper level and drops it.
    ts->tracing = 1;
    do_dprintf(kDPrintfCore, "from the trace function\n");
    ts->tracing = 2;
    do_dprintf(kDPrintfCore, "nested\n");
    ts->tracing = saved;
    EXPECT_EQ(text(), "from the trace function\n");
}

TEST_F(DPrintf, DroppedWithoutTheInterpreterLock)
{
    // Gives up the lock and leaves the thread without a current state. text() runs Python code, so
    // it has to wait for the restore.
    PyThreadState *ts = PyEval_SaveThread();
    do_dprintf(kDPrintfCore, "no lock\n");
    PyEval_RestoreThread(ts);
    EXPECT_EQ(text(), "");
}

TEST_F(DPrintf, WriteThatIssuesOutputHasItDropped)
{
    // The write runs untraced code that reports again: dropped, not nested.
    ASSERT_TRUE(pyt::exec("class Echo(RecordingFile):\n"
                          "    def write(self, text):\n"
                          "        RecordingFile.write(self, text)\n"
                          "        echo_cb()\n"));
    // Static because the function object keeps a pointer to this definition, and the main
    // namespace still holds that object after the test ends.
    static PyMethodDef echo_def = {TV_CHARP("echo_cb"),
                                   [](PyObject *, PyObject *) -> PyObject * {
                                       do_dprintf(kDPrintfCore, "echo\n");
                                       Py_RETURN_NONE;
                                   },
                                   METH_NOARGS, NULL};
    PyRef echo = PyRef::steal(PyCFunction_New(&echo_def, NULL));
    PyDict_SetItemString(pyt::main_dict(), "echo_cb", echo.get());
    file = pyt::eval("Echo()");
    set_dprintf_file(file.get());
    do_dprintf(kDPrintfCore, "outer\n");
    EXPECT_EQ(text(), "outer\n");
}

TEST_F(DPrintf, CheckHelpersNeverGiveNull)
{
    EXPECT_STREQ(dprint_check_str(NULL), "(NULL)");
    EXPECT_STREQ(dprint_check_str("x"), "x");
    EXPECT_STREQ(dprint_check_pystr(NULL), "(NULL PyObject*)");
    PyRef i = PyRef::steal(PyInt_FromLong(3));
    EXPECT_STREQ(dprint_check_pystr(i.get()), "(non-PyString PyObject*)");
    PyRef u = pyt::eval("u'abc'");
    EXPECT_STREQ(dprint_check_pystr(u.get()), "(non-PyString PyObject*)");
    PyRef s = pyt::eval("type('S', (str,), {})('sub')");
    EXPECT_STREQ(dprint_check_pystr(s.get()), "sub");
}

TEST_F(DPrintf, ExceptionLogWritesNothingWithoutAnException)
{
    DLOGEXCEPTION();
    EXPECT_EQ(text(), "");
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(DPrintf, ExceptionLogWritesHeaderAndTracebackAndKeepsTheException)
{
    raise_with_traceback();
    // PySys_GetObject lends its reference; holding one of our own keeps the address from being
    // reused, so equal pointers below mean the same object.
    PyRef stderr_before = PyRef::incref(PySys_GetObject(TV_CHARP("stderr")));
    expect_kept_exactly([] { DLOGEXCEPTION(); });
    EXPECT_EQ(PySys_GetObject(TV_CHARP("stderr")), stderr_before.get());
    std::string t = text();
    EXPECT_EQ(t.find("EXCEPTION IN DEBUG TRACER:\nTraceback (most recent call last):\n"), 0u) << t;
    EXPECT_NE(t.find("in boom\n"), std::string::npos) << t;
    // The last line is 17 characters long, newline included.
    EXPECT_EQ(t.substr(t.size() - 17), "ValueError: boom\n") << t;
}

TEST_F(DPrintf, ExceptionLogFromTheTraceFunctionWritesTheHeaderToo)
{
    PyThreadState *ts = PyThreadState_GET();
    int saved = ts->tracing;
    ts->tracing = 1;
    raise_with_traceback();
    DLOGEXCEPTION();
    ts->tracing = saved;
    PyErr_Clear();
    EXPECT_EQ(text().find("EXCEPTION IN DEBUG TRACER:\nTraceback (most recent call last):\n"), 0u) << text();
}

TEST_F(DPrintf, ExceptionLogKeepsAnUnnormalisedException)
{
    // The value pending here is the bare string, not a KeyError instance, and there is no
    // traceback. Printing normally turns it into an instance, so the check fails if that instance
    // ends up in the indicator. KeyError shows the repr of its argument, hence the quotes.
    PyErr_SetString(PyExc_KeyError, "raw");
    expect_kept_exactly([] { DLOGEXCEPTION(); });
    EXPECT_NE(text().find("KeyError: 'raw'\n"), std::string::npos) << text();
}

TEST_F(DPrintf, ExceptionLogDoesNotNeedStderr)
{
    // Our own reference keeps the old stream alive while sys.stderr is None.
    PyRef saved = PyRef::incref(PySys_GetObject(TV_CHARP("stderr")));
    PySys_SetObject(TV_CHARP("stderr"), Py_None);
    raise_with_traceback();
    DLOGEXCEPTION();
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
    PyErr_Clear();
    EXPECT_EQ(PySys_GetObject(TV_CHARP("stderr")), Py_None);
    PySys_SetObject(TV_CHARP("stderr"), saved.get());
    std::string t = text();
    EXPECT_EQ(t.find("EXCEPTION IN DEBUG TRACER:\nTraceback (most recent call last):\n"), 0u) << t;
    EXPECT_EQ(t.substr(t.size() - 17), "ValueError: boom\n") << t;
}

TEST_F(DPrintf, ExceptionLogHeaderFollowsTheMaskTheTracebackDoesNot)
{
    // The header goes out under the core bit, which this mask leaves off, so the text starts with
    // the traceback.
    gDPrintfMask = kDPrintfExceptions;
    raise_with_traceback();
    DLOGEXCEPTION();
    PyErr_Clear();
    EXPECT_EQ(text().find("Traceback (most recent call last):\n"), 0u) << text();
}

TEST_F(DPrintf, ExceptionLogOfSystemExitDoesNotExit)
{
    // The standard PyErr_Print ends the process on SystemExit. Here the text is written, the
    // process goes on and the exception stays pending.
    PyErr_SetObject(PyExc_SystemExit, PyInt_FromLong(3));
    DLOGEXCEPTION();
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_SystemExit));
    PyErr_Clear();
    EXPECT_NE(text().find("SystemExit: 3\n"), std::string::npos) << text();
}

} // namespace
