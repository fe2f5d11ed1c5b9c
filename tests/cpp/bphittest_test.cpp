// The breakpoint hit test on a real frame, with conditions that change the
// store while the walk stands on its records, and with an exception pending
// in the program when the line event comes.
#include "fileops_helpers.h"
#include "breakpoints/bpops.h"
#include "common/dprintf.h"
#include "common/pyref.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Conditions call the helpers below without arguments, so the store, file and line reach them
// through these globals. SetUp points them at the current fixture before a test body runs.
bp_ops_data *gStore = nullptr;
std::string gFile;
int gLine = 0;

// Returns True, so the condition itself counts as met. When the hit test still answers 0, that
// comes from the breakpoint having been cleared, not from the condition.
PyObject *clear_all(PyObject *, PyObject *)
{
    tracer_clear_all_breaks(gStore);
    return PyBool_FromLong(1);
}

PyObject *clear_mine(PyObject *, PyObject *)
{
    tracer_clear_breaks(gStore, gFile.c_str(), gLine);
    return PyBool_FromLong(1);
}

// Hands the new tuple straight to Python, which drops it after the comparison, so what was
// collected here is not reported to the test again.
PyObject *collect(PyObject *, PyObject *)
{
    return tracer_get_changed_bps_lists(gStore);
}

// Has to outlive the function objects: PyCFunction_New keeps a pointer to its PyMethodDef and does
// not copy it.
PyMethodDef gHelpers[] = {
    {TV_CHARP("clear_all"), clear_all, METH_NOARGS, NULL},
    {TV_CHARP("clear_mine"), clear_mine, METH_NOARGS, NULL},
    {TV_CHARP("collect"), collect, METH_NOARGS, NULL},
};

class HitTest : public testing::Test {
protected:
    // The order follows the dependencies: the registry is set up with the file caches, and the
    // breakpoint store with the registry.
    void SetUp() override
    {
        gStore = store = (bp_ops_data *)calloc(1, sizeof(bp_ops_data));
        fo = create_file_ops_data();
        reg = (co_registry_data *)calloc(1, sizeof(co_registry_data));
        InitCOPathnameTable(reg, fo);
        tracer_init_bp_ops_data(store, reg);

        globals = PyRef::steal(PyDict_New());
        // Without this entry Python 2 gives a frame a minimal builtins dict that lacks __import__,
        // and the "import sys" below would fail.
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
        for (PyMethodDef &def : gHelpers) {
            PyRef fn = PyRef::steal(PyCFunction_New(&def, NULL));
            PyDict_SetItemString(globals.get(), def.ml_name, fn.get());
        }
        // f returns its own frame, so the frame outlives the call with x still 41 in its locals,
        // which is what the conditions read.
        PyRef done = PyRef::steal(PyRun_String("import sys\n"
                                               "def f(x):\n"
                                               "    return sys._getframe()\n"
                                               "frame = f(41)\n",
                                               Py_file_input, globals.get(), globals.get()));
        ASSERT_TRUE(done);
        frame = PyDict_GetItemString(globals.get(), "frame");
        ASSERT_NE(frame, nullptr);
        // The frame has finished running, so nothing else moves its line. Writing this field is
        // how the tests step from line to line, and 7 is also the number the debug output test
        // searches for.
        gLine = ((PyFrameObject *)frame)->f_lineno = 7;
        // Taken from the registry the store was given, so that breakpoints are set under the name
        // the frame resolves to. The string keeps its own copy.
        gFile = tracer_get_full_path(reg, frame);
    }

    void TearDown() override
    {
        // A test must consume an exception it raises. The clear after the check keeps a leftover
        // one from reaching the next test.
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_Clear();
        // Comes before the frees because it still uses both the store and the registry; the file
        // caches go last.
        tracer_clear_bp_ops_data(store, reg);
        CU_DeleteHashTable(&store->userbps);
        CU_DeleteHashTable(&store->loaded_modules);
        Py_CLEAR(store->file_attr_name);
        free(store);
        free(reg);
        free_file_ops_data(fo);
    }

    uint32_t set(const char *cond, int temporary = 0, int ignore = 0)
    {
        // A null condition becomes None. The comma expression takes a reference first, since steal
        // will later release one.
        PyRef c = PyRef::steal(cond != NULL ? PyString_FromString(cond) : (Py_INCREF(Py_None), Py_None));
        return tracer_set_break(store, gFile.c_str(), gLine, 1, temporary, c.get(), ignore);
    }

    int hit() { return tracer_break_here(store, 1, NULL, frame, 1); }

    // The temporary PyRef lives to the end of the full expression, so the list is measured before
    // it is released.
    Py_ssize_t listed() { return PyList_Size(PyRef::steal(tracer_get_breaks(store, gFile.c_str(), gLine)).get()); }

    bp_ops_data *store = nullptr;
    file_ops_data *fo = nullptr;
    co_registry_data *reg = nullptr;
    PyRef globals;
    PyObject *frame = nullptr; /* borrowed from globals */
};

TEST_F(HitTest, LineWithoutBreakpointsDoesNotStop)
{
    set(NULL);
    ((PyFrameObject *)frame)->f_lineno = gLine + 1;
    EXPECT_EQ(hit(), 0);
    ((PyFrameObject *)frame)->f_lineno = gLine;
    EXPECT_EQ(hit(), 1);
}

TEST_F(HitTest, ConditionSeesTheFrameLocals)
{
    set("x == 41");
    EXPECT_EQ(hit(), 1);
    // Replaces the condition of the existing breakpoint: x is 41, so "x == 40" is false and the
    // next event passes.
    tracer_set_breaks_cond(store, gFile.c_str(), gLine, PyRef::steal(PyString_FromString("x == 40")).get());
    EXPECT_EQ(hit(), 0);
}

TEST_F(HitTest, ConditionClearingEveryBreakpointLeavesTheWalkSafe)
{
    set(NULL, 0, 5); // older, walked after the one that clears
    set("clear_all()");
    // The newest breakpoint is visited first, so clear_all() removes both records while the walk
    // still has the older one ahead of it.
    EXPECT_EQ(hit(), 0);
    EXPECT_EQ(listed(), 0);
    PyRef lists = PyRef::steal(tracer_get_changed_bps_lists(store));
    // Breakpoints that were cleared by request appear in neither of the two lists.
    EXPECT_EQ(PyList_Size(PyTuple_GET_ITEM(lists.get(), 0)), 0);
    EXPECT_EQ(PyList_Size(PyTuple_GET_ITEM(lists.get(), 1)), 0);
    EXPECT_EQ(store->deferred, nullptr);
    // The line's emptied entry is gone once the walk has ended.
    int32_t key = gLine;
    // The table is searched by the address of a 32-bit line number, hence the local copy of gLine.
    EXPECT_EQ(CU_FindHashEntry(&store->userbps, &key), nullptr);
}

TEST_F(HitTest, ConditionClearingItsOwnLineLeavesTheWalkSafe)
{
    set(NULL);
    set("clear_mine()");
    set(NULL, 1); // newest: fires and is deleted before the clear runs
    // The stop comes from the temporary breakpoint, which fired before clear_mine() emptied the
    // line.
    EXPECT_EQ(hit(), 1);
    EXPECT_EQ(listed(), 0);
    // The fired temporary breakpoint is still reported once.
    PyRef lists = PyRef::steal(tracer_get_changed_bps_lists(store));
    EXPECT_EQ(PyList_Size(PyTuple_GET_ITEM(lists.get(), 0)), 1);
    EXPECT_EQ(hit(), 0);
}

TEST_F(HitTest, ChangedListCollectedByAConditionDuringTheWalk)
{
    set("collect() is not None");
    set(NULL, 1);
    // The temporary breakpoint fires first and is waiting to be reported when the older one's
    // condition collects the changes.
    EXPECT_EQ(hit(), 1);
    // The temporary one is gone; the one with the condition remains.
    EXPECT_EQ(listed(), 1);
    PyRef lists = PyRef::steal(tracer_get_changed_bps_lists(store));
    // Both went with the collect made by the condition, the fired one
    // released while its chain still held it.
    EXPECT_EQ(PyList_Size(PyTuple_GET_ITEM(lists.get(), 0)), 0);
    EXPECT_EQ(PyList_Size(PyTuple_GET_ITEM(lists.get(), 1)), 0);
}

TEST_F(HitTest, PendingExceptionOfTheProgramSurvivesARaisingCondition)
{
    set("undefined_name");
    set("1 / 0 == 0");
    PyErr_SetString(PyExc_KeyError, "pending");
    // Both conditions raise, one a NameError and one a ZeroDivisionError, and the answer is still
    // a stop: a condition that fails to evaluate counts as met.
    EXPECT_EQ(hit(), 1);
    PyObject *type, *value, *tb;
    // Fetching also clears the error indicator, which TearDown requires, and passes three
    // references to the test.
    PyErr_Fetch(&type, &value, &tb);
    EXPECT_EQ(type, PyExc_KeyError);
    // Python 2 leaves the value as the plain string given to PyErr_SetString until it is
    // normalised, so a string here shows the exception came back as it was.
    ASSERT_TRUE(value != NULL && PyString_Check(value));
    EXPECT_STREQ(PyString_AS_STRING(value), "pending");
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
}

TEST_F(HitTest, EveryStepIsWrittenWhileBreakpointOutputIsOn)
{
    PyRef io = PyRef::steal(PyImport_ImportModule(TV_CHARP("StringIO")));
    ASSERT_TRUE(io);
    PyRef out = PyRef::steal(PyObject_CallMethod(io.get(), TV_CHARP("StringIO"), NULL));
    int saved_mask = gDPrintfMask;
    set_dprintf_file(out.get());
    gDPrintfMask = kDPrintfBreakpoints;
    set("x == 41");
    set(NULL, 0, 0);
    // EXPECT rather than ASSERT while output is on: an early return would leave the mask and the
    // output file set for later tests.
    EXPECT_EQ(hit(), 1);
    EXPECT_EQ(hit(), 1);
    gDPrintfMask = saved_mask;
    set_dprintf_file(NULL);
    PyRef text = PyRef::steal(PyObject_CallMethod(out.get(), TV_CHARP("getvalue"), NULL));
    ASSERT_TRUE(text && PyString_Check(text.get()));
    std::string log = PyString_AS_STRING(text.get());
    for (const char *message : {"Found bp table entry for lineno 7\n", "CODE FILE ", "files_match = 1\n",
                                "Added bp ", "__tracer_resolve_bp_filenames(module_filename = "}) {
        EXPECT_NE(log.find(message), std::string::npos) << message;
    }
    // The second event finds the file by its code object, yet still writes it.
    EXPECT_NE(log.find("CODE FILE "), log.rfind("CODE FILE "));
}

} // namespace
