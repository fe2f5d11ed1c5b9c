// The method table in order, and the tracer state that init, reset and a
// repeated init leave behind, read directly from gSelf.
#include "core/tracercore.h"
#include "py_helpers.h"

#include <string>
#include <vector>

// Checks the method table entry by entry, then drives the module from Python snippets and reads
// the resulting fields of gSelf in C++. The Lifecycle tests share one interpreter, one gSelf and
// the names defined in __main__: set-up runs init once, and a later test starts from what the
// earlier ones left. Their order matters, because the first looks for the exit function that init
// saved and the last calls tracer.exitfunc, which gives it up.
extern PyMethodDef TracerMethods[];

namespace {

// Expected names by position: entry i here is compared with entry i of the table, so an insertion
// or a swap in the table shows up at its index.
const char *const kMethods[] = {
    "init", "reset", "destroy", "set_autoquit", "set_idle_period", "set_debug_all_threads",
    "set_debug_thread_cb", "start_trace", "stop_trace", "step_into", "step_over", "step_out",
    "continue_run", "stop", "get_threads", "get_curr_frame", "get_thread_name", "is_botframe",
    "get_tracing", "set_break", "clear_breaks", "enable_breaks", "ignore_breaks", "set_breaks_cond",
    "clear_all_breaks", "get_breaks", "get_file_breaks", "set_exception_mode", "get_exception_mode",
    "ignore_exception_loc", "exception_loc_ignored", "clear_exception_ignores", "exiting_on_exception",
    "set_always_stop_excepts", "get_always_stop_excepts", "set_never_stop_excepts",
    "get_never_stop_excepts", "set_ignored_exception_handlers", "set_exc_catch_info_list",
    "get_new_imports", "set_import_cb", "register_module", "register_sub_language_hook",
    "sub_language_get_active_hook", "sub_language_get_frame_category", "locals_to_fast",
    "get_frame_file", "get_current_tstate_id", "get_thread_ident_for_tstate_id", "is_internal_frame",
    "add_to_tstate_tracing", "get_changed_bps_lists", "PyFile_SetEncoding", "PyFile_WriteObject",
    "WaitForInput", "CopyIntoBuffer", "PyFrame_LocalsToFast", "trace_dispatch", "bootstrap_new_thread",
    "thread_exiting", "quillon_import_hook", "exitfunc",
};

TEST(MethodTable, SixtyTwoEntriesInOrderThenOursThenTheTerminator)
{
    const size_t n = sizeof(kMethods) / sizeof(kMethods[0]);
    ASSERT_EQ(n, 62u);
    for (size_t i = 0; i < n; i++) {
        const PyMethodDef &m = TracerMethods[i];
        ASSERT_NE(m.ml_name, nullptr) << i;
        EXPECT_STREQ(m.ml_name, kMethods[i]) << i;
        EXPECT_NE(m.ml_meth, nullptr) << kMethods[i];
        bool hook = std::string(kMethods[i]) == "quillon_import_hook";
        EXPECT_EQ(m.ml_flags, hook ? (METH_VARARGS | METH_KEYWORDS) : METH_VARARGS) << kMethods[i];
        bool undocumented = hook || std::string(kMethods[i]) == "trace_dispatch" ||
                            std::string(kMethods[i]) == "bootstrap_new_thread" ||
                            std::string(kMethods[i]) == "thread_exiting" ||
                            std::string(kMethods[i]) == "exitfunc";
        EXPECT_EQ(m.ml_doc == NULL, undocumented) << kMethods[i];
    }
    const char *const ours[] = {"stop_thread", "set_options", "start_trace_everywhere",
                                "stop_trace_everywhere", "thread_frames", "change_break",
                                "clear_break"};
    const size_t kOurs = sizeof(ours) / sizeof(ours[0]);
    for (size_t i = 0; i < kOurs; i++) {
        const PyMethodDef &m = TracerMethods[n + i];
        ASSERT_NE(m.ml_name, nullptr) << i;
        EXPECT_STREQ(m.ml_name, ours[i]);
        EXPECT_EQ(m.ml_flags, METH_VARARGS) << ours[i];
        EXPECT_NE(m.ml_doc, nullptr) << ours[i];
    }
    const PyMethodDef &end = TracerMethods[n + kOurs];
    EXPECT_EQ(end.ml_name, nullptr);
    EXPECT_EQ(end.ml_meth, nullptr);
    EXPECT_EQ(end.ml_flags, 0);
    EXPECT_EQ(end.ml_doc, nullptr);
}

class Lifecycle : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Must come before the snippet, since module() is what binds the name tracer that the
        // snippet uses.
        ASSERT_NE(pyt::module(), nullptr);
        // old_exit is put in place before init runs, so that init finds an exit function to save.
        // The dictionary internal has a name so that a test can compare its identity with the
        // stored pointer.
        ASSERT_TRUE(pyt::exec("import sys, __builtin__\n"
                              "calls = []\n"
                              "def cb(*args):\n"
                              "    calls.append(args)\n"
                              "def old_exit():\n"
                              "    calls.append('old exit')\n"
                              "sys.exitfunc = old_exit\n"
                              "internal = {}\n"
                              "def init(exc_mode=0, period=0.0, quit=cb):\n"
                              "    tracer.init(period, exc_mode, cb, cb, cb, cb, cb, quit, None,\n"
                              "                __builtin__.__import__, None, internal)\n"
                              "init()\n"));
    }
};

TEST_F(Lifecycle, InitFillsTheRecord)
{
    EXPECT_EQ(gSelf.tracing_on, 0u);
    EXPECT_EQ(gSelf.autoquit, 1);
    EXPECT_EQ(gSelf.debug_all_threads, 1);
    EXPECT_EQ(gSelf.debug_thread_cb, nullptr);
    EXPECT_EQ(gSelf.mutex_owner, -1);
    EXPECT_NE(gSelf.thread_mutex, nullptr);
    EXPECT_EQ(gSelf.module, pyt::module());
    // None is stored as the object itself, so a null test would not tell that no callback is set.
    EXPECT_EQ(gSelf.import_cb, Py_None);
    EXPECT_EQ(gSelf.idle_check_every, 10);
    EXPECT_EQ(gSelf.in_import_cb, 0);
    ASSERT_NE(gSelf.new_imports, nullptr);
    EXPECT_TRUE(PyList_CheckExact(gSelf.new_imports));
    EXPECT_EQ(PyList_GET_SIZE(gSelf.new_imports), 0);
    PyRef sys = PyRef::steal(PyImport_ImportModule(TV_CHARP("sys")));
    EXPECT_EQ(gSelf.sys_module, sys.get());
    PyRef internal = pyt::eval("internal");
    EXPECT_EQ(gSelf.internal_modules_map, internal.get());
    PyRef td = pyt::eval("tracer.trace_dispatch");
    ASSERT_NE(gSelf.trace_dispatch_obj, nullptr);
    // The two may be different function objects around one C function, so the C pointers are
    // compared.
    EXPECT_EQ(PyCFunction_GET_FUNCTION(gSelf.trace_dispatch_obj), PyCFunction_GET_FUNCTION(td.get()));
    PyRef old = pyt::eval("old_exit");
    EXPECT_EQ(gSelf.saved_exitfunc, old.get());
    // Built-in functions compare equal when they share the C function and self, so == holds even
    // between two separate function objects.
    PyRef ours_installed = pyt::eval("sys.exitfunc == tracer.exitfunc");
    EXPECT_EQ(ours_installed.get(), Py_True);
}

TEST_F(Lifecycle, ResetRestoresTheDefaultsAndKeepsTheSettings)
{
    ASSERT_TRUE(pyt::exec("tracer.set_autoquit(0)\n"
                          "tracer.set_debug_all_threads(0)\n"
                          "tracer.set_exception_mode(2)\n"
                          "tracer.set_idle_period(5.0)\n"));
    EXPECT_EQ(gSelf.autoquit, 0);
    EXPECT_EQ(gSelf.debug_all_threads, 0);
    PyObject *line_cb = gSelf.line_cb, *quit_cb = gSelf.quit_cb, *saved = gSelf.saved_exitfunc;
    // Holding the old list keeps its address from being reused by the new one, and the count of 1
    // further down then proves that gSelf let go of it.
    PyRef imports_before = PyRef::incref(gSelf.new_imports);
    ASSERT_TRUE(pyt::exec("tracer.reset()\n"));
    EXPECT_EQ(gSelf.autoquit, 1);
    EXPECT_EQ(gSelf.debug_all_threads, 1);
    EXPECT_EQ(gSelf.exc_mode, 2);
    EXPECT_EQ(gSelf.idle_period, 5.0f);
    EXPECT_EQ(gSelf.line_cb, line_cb);
    EXPECT_EQ(gSelf.quit_cb, quit_cb);
    EXPECT_EQ(gSelf.saved_exitfunc, saved);
    EXPECT_NE(gSelf.new_imports, imports_before.get());
    EXPECT_EQ(Py_REFCNT(imports_before.get()), 1); // only ours is left
    EXPECT_EQ(PyList_GET_SIZE(gSelf.new_imports), 0);
    // A negative period is stored as given, neither rejected nor clamped.
    ASSERT_TRUE(pyt::exec("tracer.set_idle_period(-1.0)\n"));
    EXPECT_EQ(gSelf.idle_period, -1.0f);
}

TEST_F(Lifecycle, GetTracingFollowsTheThreadTable)
{
    PyRef zero = pyt::eval("tracer.get_tracing()");
    EXPECT_EQ(PyInt_AsLong(zero.get()), 0);
    // The entry is put in by hand and no trace is started, so the answer of 1 comes from the table
    // alone.
    ASSERT_NE(insert_thread_data(&gSelf.thread_table, PyThreadState_GET()), nullptr);
    PyRef one = pyt::eval("tracer.get_tracing()");
    EXPECT_EQ(PyInt_AsLong(one.get()), 1);
    ASSERT_TRUE(pyt::exec("tracer.reset()\n"));
    PyRef again = pyt::eval("tracer.get_tracing()");
    EXPECT_EQ(PyInt_AsLong(again.get()), 0);
    EXPECT_EQ(gSelf.thread_table.numEntries, 0);
}

TEST_F(Lifecycle, RepeatedInitReplacesFieldsAndFreesRecords)
{
    PyRef obj = pyt::eval("object()");
    Py_ssize_t before = Py_REFCNT(obj.get());
    // The keys 4096 to 204800 are invented addresses, not thread states, so neither the insertion
    // nor the clearing in init may look through them. Each record holds a reference to obj, and
    // the count back at its old value after init shows that the fifty were released.
    for (long i = 1; i <= 50; i++) // grows the table's buckets
        tv_replace_ref(&insert_thread_data(&gSelf.thread_table, (PyThreadState *)(i * 4096))->curr_frame,
                       obj.get());
    ASSERT_TRUE(pyt::exec("tracer.set_autoquit(0)\n"
                          "def quit2():\n"
                          "    calls.append('quit2')\n"
                          "init(exc_mode=1, period=2.5, quit=quit2)\n"));
    EXPECT_EQ(Py_REFCNT(obj.get()), before);
    EXPECT_EQ(gSelf.thread_table.numEntries, 0);
    EXPECT_EQ(gSelf.thread_table.numBuckets, CU_SMALL_HASH_TABLE);
    EXPECT_EQ(gSelf.autoquit, 1);
    EXPECT_EQ(gSelf.exc_mode, 1);
    EXPECT_EQ(gSelf.idle_period, 2.5f);
    PyRef quit2 = pyt::eval("quit2");
    EXPECT_EQ(gSelf.quit_cb, quit2.get());
    // The exit function saved by the first init stays: not our own.
    PyRef old = pyt::eval("old_exit");
    // At the second init sys.exitfunc was already the tracer's own function; saving that would
    // have made exitfunc call itself.
    EXPECT_EQ(gSelf.saved_exitfunc, old.get());
    // The first call runs quit2 and then the saved function, and drops it; the second finds
    // nothing saved and runs quit2 alone.
    ASSERT_TRUE(pyt::exec("calls[:] = []\n"
                          "tracer.exitfunc()\n"
                          "tracer.exitfunc()\n"));
    PyRef calls = pyt::eval("calls == ['quit2', 'old exit', 'quit2']");
    EXPECT_EQ(calls.get(), Py_True);
    EXPECT_EQ(gSelf.saved_exitfunc, nullptr);
}

} // namespace
