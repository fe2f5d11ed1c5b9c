// Sub-language hooks below the dispatcher: lazy loading with its retry list,
// hooks that fail or answer in the wrong shape, the outermost marker frame,
// the step actions, key frames found by identity, and the stop test's
// handling of a failing _StopHere. Frames come from generators that have not
// started, which are real frames of known code.
#include "common/pyref.h"
#include "core/tracercore.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the sub-language functions against a scripted Python hook, without a traced program. A test
// registers hooks, passes frames to the call and return dispatchers, then compares the hook's log
// with the thread record and the lists in gSelf. The first three arguments of Hook set its
// answers: an exception is raised, a callable is called, and other values are returned as they
// are, so one class can play a good, failing or late hook. gSelf outlives a test, so the fixture
// clears what registration and loading put there. A hook has to be registered and loaded by a call
// event before a marker frame can make it active.
const char *kHookSource =
    "class Hook(object):\n"
    "    def __init__(self, markers, paths, keys, stop=True):\n"
    "        self.markers, self.paths, self.keys, self.stop = markers, paths, keys, stop\n"
    "        self.log = []\n"
    "    def _answer(self, what):\n"
    "        if isinstance(what, Exception): raise what\n"
    "        if callable(what): return what()\n"
    "        return what\n"
    "    def _GetMarkerFrames(self):\n"
    "        self.log.append('M'); return self._answer(self.markers)\n"
    "    def _GetModulePaths(self):\n"
    "        self.log.append('P'); return self._answer(self.paths)\n"
    "    def _GetSubLanguageFrames(self):\n"
    "        self.log.append('S'); return self._answer(self.keys)\n"
    "    def _StopHere(self, frame, event, action):\n"
    "        self.log.append(('stop', frame.f_code.co_name, event, action))\n"
    "        return self._answer(self.stop)\n"
    "class BadBool(object):\n"
    "    def __nonzero__(self): raise ValueError('no truth')\n"
    "def marker():\n"
    "    yield 1\n"
    "def key():\n"
    "    yield 1\n"
    "def other():\n"
    "    yield 1\n"
    "def frame_of(f): return f().gi_frame\n"
    "twin = {}\n"
    "exec compile('\\n' * (key.func_code.co_firstlineno - 1) + 'def key():\\n    yield 1\\n',\n"
    "             '/elsewhere/twin.py', 'exec') in twin\n";

class SubLanguage : public testing::Test {
protected:
    void SetUp() override
    {
        // The cache belongs to gSelf and lives as long as the process, so it is initialised for
        // the first test and kept. TearDown does not empty it.
        static bool once = false;
        if (!once) {
            CU_InitHashTable(&gSelf.sub_language_impl_cache, TV_POINTER_KEY);
            once = true;
        }
        ns = PyDict_New();
        // A dict run as globals without this entry gets almost no builtins, and names such as
        // object and isinstance in the hook source would not resolve.
        PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins());
        // One dict serves as globals and locals, so that the functions defined here find each
        // other and later expressions find them too.
        PyRef r = PyRef::steal(PyRun_String(kHookSource, Py_file_input, ns, ns));
        // The comma expression runs on failure alone: it prints the Python traceback and then
        // yields the text. A failed assertion here also skips the test body, while TearDown still
        // runs.
        ASSERT_TRUE(r) << (PyErr_Print(), "hook source");
        // This record is not entered in a thread table, so TearDown has to free it itself.
        td = new_thread_data(PyThreadState_GET());
        // The stop test answers 0 while this is off, whatever the hook would say.
        gSelf.tracing_on = 1;
    }
    void TearDown() override
    {
        free_thread_data(td);
        tv_clear_ref(&gSelf.pending_sub_language_hooks);
        tv_clear_ref(&gSelf.sub_language_marker_codes);
        tv_clear_ref(&gSelf.sub_language_module_paths);
        tv_clear_ref(&gSelf.sub_language_key_codes);
        gSelf.sub_language_enabled = 0;
        gSelf.tracing_on = 0;
        Py_DECREF(ns);
        // A test that leaves an exception set fails here. It is cleared afterwards so that the
        // next test does not inherit it.
        EXPECT_FALSE(PyErr_Occurred());
        PyErr_Clear();
    }

    // Gives a new reference for the caller to own, or NULL once the error has been printed and
    // thereby cleared.
    PyObject *eval(const char *expr)
    {
        PyObject *v = PyRun_String(expr, Py_eval_input, ns, ns);
        if (v == NULL)
            PyErr_Print();
        return v;
    }
    // The arguments are Python source: "[], [], []" becomes the expression Hook([], [], []), and
    // stop keeps its default of True.
    PyRef hook(const char *args) { return PyRef::steal(eval((std::string("Hook(") + args + ")").c_str())); }
    // Each call starts a new generator, so two frames of the same name are different objects
    // sharing one code object. The reference keeps the frame alive after its generator is gone.
    PyRef frame(const char *name) { return PyRef::steal(eval((std::string("frame_of(") + name + ")").c_str())); }
    // The log is compared as its repr, so the order of the questions and their number are checked
    // together.
    std::string log_of(PyObject *h)
    {
        PyRef log = PyRef::steal(PyObject_GetAttrString(h, TV_CHARP("log")));
        PyRef text = PyRef::steal(PyObject_Repr(log.get()));
        return PyString_AsString(text.get());
    }
    // The assertion leaves this helper and not the calling test, which goes on with a failure
    // recorded.
    void reg(PyObject *h)
    {
        PyRef r = PyRef::steal(tracer_register_sub_language_hook(h));
        ASSERT_TRUE(r);
    }
    int pending_count()
    {
        // No list at all counts as zero, because the list is dropped when its last hook has
        // loaded.
        return gSelf.pending_sub_language_hooks ? (int)PyList_GET_SIZE(gSelf.pending_sub_language_hooks) : 0;
    }

    PyObject *ns = NULL;
    thread_data *td = NULL;
};

const char *kGood = "[marker.func_code], [('/nowhere/impl', 1)], [key.func_code]";

TEST_F(SubLanguage, RegistrationAsksNothingAndCallEventsLoad)
{
    PyRef h = hook(kGood);
    reg(h.get());
    EXPECT_EQ(gSelf.sub_language_enabled, 1);
    EXPECT_EQ(pending_count(), 1);
    EXPECT_EQ(log_of(h.get()), "[]");

    // This frame is neither a marker nor a key, which shows that a call event of unrelated code is
    // enough to load a hook, and that loading does not make it active.
    PyRef f = frame("other");
    tracer_sub_language_dispatch_call(td, f.get());
    EXPECT_EQ(log_of(h.get()), "['M', 'P', 'S']");
    // The list itself is gone, not merely empty.
    EXPECT_EQ(gSelf.pending_sub_language_hooks, nullptr);
    EXPECT_EQ(td->sub_language_hook, nullptr);
    tracer_sub_language_dispatch_call(td, f.get());
    EXPECT_EQ(log_of(h.get()), "['M', 'P', 'S']") << "a loaded hook is not asked again";
}

TEST_F(SubLanguage, FailedOrMisshapenAnswersLeaveTheHookPending)
{
    // Each hook fails at one step; the log shows how far it got.
    struct Case {
        const char *args;
        const char *log;
    } cases[] = {
        {"[], [('/p', 1)], [key.func_code]", "['M']"},
        {"KeyError('m'), [('/p', 1)], [key.func_code]", "['M']"},
        {"(marker.func_code,), [('/p', 1)], [key.func_code]", "['M']"},
        {"[marker.func_code, 'not code'], [('/p', 1)], [key.func_code]", "['M']"},
        {"[marker.func_code], [], [key.func_code]", "['M', 'P']"},
        {"[marker.func_code], RuntimeError('p'), [key.func_code]", "['M', 'P']"},
        {"[marker.func_code], 'not a list', [key.func_code]", "['M', 'P']"},
        {"[marker.func_code], [('/p', 1)], []", "['M', 'P', 'S']"},
        {"[marker.func_code], [('/p', 1)], [key.func_code, 3]", "['M', 'P', 'S']"},
        {"[marker.func_code], [('/p', 1)], SystemExit(1)", "['M', 'P', 'S']"},
    };
    PyRef f = frame("other");
    // In most cases the marker answer is good and a later step fails. This frame shows that
    // markers from such a partial answer are not put to use.
    PyRef mf = frame("marker");
    for (const Case &c : cases) {
        PyRef h = hook(c.args);
        reg(h.get());
        tracer_sub_language_dispatch_call(td, f.get());
        // An incomplete hook is never entered.
        tracer_sub_language_dispatch_call(td, mf.get());
        EXPECT_EQ(td->sub_language_hook, nullptr) << c.args;
        // Asked once per call event, from the start each time.
        std::string once(c.log);
        // Two call events must give the log twice in one list. For "['M', 'P']" the first part
        // loses its closing bracket and the second its opening one, which gives "['M', 'P', 'M',
        // 'P']".
        EXPECT_EQ(log_of(h.get()), once.substr(0, once.size() - 1) + ", " + once.substr(1)) << c.args;
        EXPECT_EQ(pending_count(), 1) << c.args;
        EXPECT_FALSE(PyErr_Occurred()) << c.args;
        // Without this the failed hook would stay in the list, and the count of one would be wrong
        // from the second case on.
        tv_clear_ref(&gSelf.pending_sub_language_hooks);
    }
}

TEST_F(SubLanguage, OddModulePathEntriesArePassedOverAndTheHookLoads)
{
    // The odd entries are a tuple that is too short, a string for the number, a number for the
    // path, a list for the tuple, a number beyond 32 bits and None. Unlike a bad marker or key,
    // they do not fail the whole answer.
    PyRef h = hook("[marker.func_code], [('/p',), ('/a', 0), ('/p', 'one'), (1, 1), ['/p', 1], "
                   "('/p', 2 ** 40), None, ('/b', 1)], [key.func_code]");
    reg(h.get());
    PyRef f = frame("other");
    tracer_sub_language_dispatch_call(td, f.get());
    EXPECT_EQ(log_of(h.get()), "['M', 'P', 'S']");
    EXPECT_EQ(pending_count(), 0);
    // The valid entries, in their order.
    PyObject *stored = PyDict_GetItem(gSelf.sub_language_module_paths, h.get());
    ASSERT_NE(stored, nullptr);
    PyRef text = PyRef::steal(PyObject_Repr(stored));
    EXPECT_STREQ(PyString_AsString(text.get()), "(('/a', 0), ('/b', 1))");
}

TEST_F(SubLanguage, PendingHookIsRetriedFromTheStartUntilReady)
{
    // The lambda is callable, so the hook calls it and answers with an empty list: the first two
    // steps succeed and the last one fails.
    PyRef h = hook("[marker.func_code], [('/p', 1)], lambda: []");
    reg(h.get());
    PyRef f = frame("other");
    tracer_sub_language_dispatch_call(td, f.get());
    tracer_sub_language_dispatch_call(td, f.get());
    EXPECT_EQ(log_of(h.get()), "['M', 'P', 'S', 'M', 'P', 'S']");
    EXPECT_EQ(pending_count(), 1);

    PyRef keys = PyRef::steal(eval("[key.func_code]"));
    // The hook object stays the same and only its answer changes, as when an implementation is
    // imported later. The next call event finds it ready.
    PyObject_SetAttrString(h.get(), TV_CHARP("keys"), keys.get());
    tracer_sub_language_dispatch_call(td, f.get());
    EXPECT_EQ(pending_count(), 0);
    PyRef kf = frame("key");
    PyRef mf = frame("marker");
    // The hook is loaded by now, and this marker frame makes it active. Without an active hook the
    // key frame would get -1 below.
    tracer_sub_language_dispatch_call(td, mf.get());
    EXPECT_EQ(td->sub_language_hook, h.get());
    EXPECT_EQ(tracer_sub_language_get_frame_category(td, kf.get()), 1);
}

TEST_F(SubLanguage, OrderOfPendingHooksIsKept)
{
    // The first and third hooks have no markers and stay pending, while the second loads and
    // leaves from between them.
    PyRef a = hook("[], [('/p', 1)], [key.func_code]");
    PyRef b = hook(kGood);
    PyRef c = hook("[], [('/p', 1)], [key.func_code]");
    reg(a.get());
    reg(b.get());
    reg(c.get());
    PyRef f = frame("other");
    tracer_sub_language_dispatch_call(td, f.get());
    // This must stop the test when it fails, since PyList_GET_ITEM does not check its index.
    ASSERT_EQ(pending_count(), 2);
    EXPECT_EQ(PyList_GET_ITEM(gSelf.pending_sub_language_hooks, 0), a.get());
    EXPECT_EQ(PyList_GET_ITEM(gSelf.pending_sub_language_hooks, 1), c.get());
}

TEST_F(SubLanguage, OutermostMarkerFrameCounts)
{
    PyRef h = hook(kGood);
    // This hook's marker is the first hook's key, and its key is the unrelated function, so the
    // two can be told apart by which frame has which effect.
    PyRef g = hook("[key.func_code], [('/q', 1)], [other.func_code]");
    reg(h.get());
    reg(g.get());
    PyRef outer = frame("marker");
    PyRef inner = frame("marker");
    PyRef other_marker = frame("key");
    // Both hooks are still pending here. One call event loads them and then recognises its own
    // frame as a marker.
    tracer_sub_language_dispatch_call(td, outer.get());
    EXPECT_EQ(td->sub_language_marker_frame, outer.get());
    EXPECT_EQ(td->sub_language_hook, h.get());
    tracer_sub_language_dispatch_call(td, inner.get());
    // A marker of another hook does not take over either while the outer frame is active.
    tracer_sub_language_dispatch_call(td, other_marker.get());
    EXPECT_EQ(td->sub_language_marker_frame, outer.get());
    EXPECT_EQ(td->sub_language_hook, h.get());
    // Returns are matched by frame and not by code: the inner frame shares the outer one's code,
    // yet its return leaves the hook active.
    tracer_sub_language_dispatch_return(td, other_marker.get());
    tracer_sub_language_dispatch_return(td, inner.get());
    EXPECT_EQ(td->sub_language_hook, h.get());
    // A key code of the other hook is a key frame under this active hook.
    PyRef g_key = frame("other");
    EXPECT_EQ(tracer_sub_language_get_frame_category(td, g_key.get()), 1);
    tracer_sub_language_dispatch_return(td, outer.get());
    EXPECT_EQ(td->sub_language_marker_frame, nullptr);
    EXPECT_EQ(td->sub_language_hook, nullptr);
    // The same frame was a key a moment ago. The key codes are still loaded, but without an active
    // hook they do not count.
    EXPECT_EQ(tracer_sub_language_get_frame_category(td, g_key.get()), -1);
}

TEST_F(SubLanguage, EqualCodeOfAnotherFileIsNoMarkerOrKey)
{
    PyRef h = hook("[key.func_code], [('/p', 1)], [key.func_code]");
    reg(h.get());
    PyRef twin = PyRef::steal(eval("twin['key']().gi_frame"));
    PyRef same = PyRef::steal(eval("cmp(twin['key'].func_code, key.func_code)"));
    ASSERT_EQ(PyInt_AsLong(same.get()), 0) << "the twin's code must compare equal";
    // This call loads the hook, and a lookup by equality would also make it active.
    tracer_sub_language_dispatch_call(td, twin.get());
    EXPECT_EQ(td->sub_language_hook, nullptr);
    PyRef real = frame("key");
    tracer_sub_language_dispatch_call(td, real.get());
    EXPECT_EQ(td->sub_language_hook, h.get());
    // Checked again with the hook active, because the first check could not tell a missing key
    // from a missing hook.
    EXPECT_EQ(tracer_sub_language_get_frame_category(td, twin.get()), -1);
    EXPECT_EQ(tracer_sub_language_get_frame_category(td, real.get()), 1);
}

TEST_F(SubLanguage, StepActionsFollowTheSteppingState)
{
    PyRef f = frame("other");
    // A NULL stop_frame means run, None means step into and a frame means step over. A
    // step_out_frame other than None takes precedence, as the last two rows show with different
    // stop frames.
    struct Case {
        PyObject *stop_frame, *step_out_frame;
        int action;
    } cases[] = {
        {NULL, Py_None, kActionRun},
        {Py_None, Py_None, kActionStepInto},
        {f.get(), Py_None, kActionStepOver},
        {f.get(), f.get(), kActionStepOut},
        {Py_None, f.get(), kActionStepOut},
    };
    for (const Case &c : cases) {
        tv_replace_ref(&td->stop_frame, c.stop_frame);
        tv_replace_ref(&td->step_out_frame, c.step_out_frame);
        EXPECT_EQ(tracer_sub_language_get_action(td, f.get()), c.action);
    }
    EXPECT_EQ(tracer_sub_language_get_action(NULL, f.get()), kActionRun);
}

TEST_F(SubLanguage, StopTestAsksTheKeyFramesHookAndSurvivesFailures)
{
    PyRef h = hook(kGood);
    reg(h.get());
    PyRef mf = frame("marker");
    PyRef kf = frame("key");
    PyRef of = frame("other");
    tracer_sub_language_dispatch_call(td, mf.get());
    ASSERT_EQ(td->sub_language_hook, h.get());
    // Puts the thread in the step-into state, whose action the hook is handed as its last
    // argument.
    tv_replace_ref(&td->stop_frame, Py_None);

    EXPECT_EQ(tracer_sub_language_stop_here(td, of.get(), 1), 0) << "not a key frame";
    EXPECT_EQ(tracer_sub_language_stop_here(td, kf.get(), 0), 1);
    // The numbers are the event given to the stop test, here 0, and the action worked out from the
    // stepping state.
    EXPECT_NE(log_of(h.get()).find("('stop', 'key', 0, 0)"), std::string::npos) << log_of(h.get());

    // The first makes _StopHere raise. The second is returned normally and raises when its truth
    // is tested, which is a separate place to fail.
    PyRef failures[] = {PyRef::steal(eval("ValueError('stop fails')")), PyRef::steal(eval("BadBool()"))};
    for (PyRef &failure : failures) {
        PyObject_SetAttrString(h.get(), TV_CHARP("stop"), failure.get());
        // A pending exception of the program survives the hook's failure.
        PyErr_SetString(PyExc_KeyError, "program's own");
        EXPECT_EQ(tracer_sub_language_stop_here(td, kf.get(), 1), 0);
        ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
        PyErr_Clear();
    }
    gSelf.tracing_on = 0;
    // The hook would now say stop, so the 0 below comes from the tracing flag and not from the
    // failing answer left by the loop.
    PyObject_SetAttrString(h.get(), TV_CHARP("stop"), Py_True);
    EXPECT_EQ(tracer_sub_language_stop_here(td, kf.get(), 1), 0) << "tracing off";
}

TEST_F(SubLanguage, NoActiveHookMeansOtherAndNoImplementation)
{
    PyRef kf = frame("key");
    EXPECT_EQ(tracer_sub_language_get_frame_category(td, kf.get()), -1);
    EXPECT_EQ(tracer_sub_language_get_frame_category(NULL, kf.get()), -1);
    EXPECT_EQ(tracer_sub_language_in_impl(td, kf.get()), 0);
    EXPECT_EQ(tracer_sub_language_stop_here(td, kf.get(), 1), 0);
    // None offers none of the hook methods. The load reports 0, and TearDown checks that no
    // exception is left behind.
    EXPECT_EQ(tracer_load_sub_language_frames(Py_None), 0);
}

TEST_F(SubLanguage, CachedImplementationCategoryIsAskedAgainAfterASweepDroppedCode)
{
    // A sweep that drops code lets other code live at a freed address: a
    // category cached before it must not be taken for the new code's.
    static file_ops_data *fo = NULL;
    // The registry is part of gSelf, so it is set up once per process, like the cache in SetUp.
    if (fo == NULL) {
        fo = create_file_ops_data();
        InitCOPathnameTable(&gSelf.co_registry, fo);
    }
    PyRef h = hook("[marker.func_code], [('/impl/', 1)], [key.func_code]");
    reg(h.get());
    PyRef outer = frame("marker");
    tracer_sub_language_dispatch_call(td, outer.get());
    ASSERT_EQ(td->sub_language_hook, h.get());
    PyRef f = frame("other");
    // Borrowed from the frame, which has to stay alive while the code is used.
    PyObject *code = (PyObject *)((PyFrameObject *)f.get())->f_code;
    // The path lies under the hook's '/impl/' entry, which makes this code part of the
    // implementation.
    ASSERT_EQ(RegisterCOPathname(&gSelf.co_registry, code, "/impl/engine.py", 1), 0);
    EXPECT_EQ(tracer_sub_language_in_impl(td, f.get()), 1);
    // The category of a code object is decided once...
    ASSERT_EQ(RegisterCOPathname(&gSelf.co_registry, code, "/app/page.py", 1), 0);
    EXPECT_EQ(tracer_sub_language_in_impl(td, f.get()), 1);
    // ...until a sweep has dropped registry entries.
    gSelf.co_registry.removals++;
    EXPECT_EQ(tracer_sub_language_in_impl(td, f.get()), 0);
    EXPECT_EQ(tracer_sub_language_get_frame_category(td, f.get()), -1);
    tracer_sub_language_dispatch_return(td, outer.get());
}

} // namespace
