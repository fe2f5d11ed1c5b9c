// The pathname registry (registration with nested code, replacement, the
// sweep, the module walk), the rules for a code object's file name, and the
// containing-class lookup, on code compiled in the test's interpreter.
#include "fileops_helpers.h"
#include "common/compat.h"
#include "common/dprintf.h"
#include "names/conames.h"

#include "tempdir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

namespace {

// Owns one new reference.
struct Ref {
    // Takes over the reference it is given. Null is allowed, so the result of a failed call can be
    // wrapped before it is checked.
    explicit Ref(PyObject *o = NULL) : obj(o) {}
    ~Ref() { Py_XDECREF(obj); }
    // A copy would release the same reference a second time.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    PyObject *get() const { return obj; }
    PyObject *obj;
};

// Owns a registry and the file caches it points to. The destructor empties the registry first and
// frees the caches last, the reverse of the order they were made in.
struct Registry {
    Registry()
    {
        fo = create_file_ops_data();
        reg = (co_registry_data *)calloc(1, sizeof(co_registry_data));
        InitCOPathnameTable(reg, fo);
    }
    ~Registry()
    {
        ClearCOPathnameTable(reg);
        free(reg);
        free_file_ops_data(fo);
    }
    // The map does not exist until something has been registered, so a null map counts as size 0.
    Py_ssize_t size() const { return reg->code_map != NULL ? PyDict_Size(reg->code_map) : 0; }
    // A std::string cannot be made from a null pointer, so a missing entry is turned into the text
    // "(null)", which the tests compare with.
    std::string lookup(PyObject *code)
    {
        const char *p = LookupCOPathname(reg, code);
        return p != NULL ? p : "(null)";
    }
    file_ops_data *fo;
    co_registry_data *reg;
};

// A namespace with the builtins, in which the test runs Python source.
struct Namespace {
    Namespace() : globals(PyDict_New())
    {
        // Python 2 would otherwise run the source with a minimal builtins dict, in which import
        // and names such as object are missing.
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    }
    // Definitions stay in globals for later calls. A failing ASSERT here returns from exec alone,
    // and the calling test goes on.
    void exec(const std::string &src)
    {
        Ref r(PyRun_String(src.c_str(), Py_file_input, globals.get(), globals.get()));
        if (r.get() == NULL)
            PyErr_Print();
        ASSERT_NE(r.get(), nullptr) << src;
    }
    // A new reference to the value of `expr`.
    PyObject *eval(const std::string &expr)
    {
        PyObject *r = PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get());
        if (r == NULL)
            PyErr_Print();
        // EXPECT, because ASSERT cannot be used in a function that returns a value. On failure the
        // caller receives null.
        EXPECT_NE(r, nullptr) << expr;
        return r;
    }
    Ref globals;
};

// Lists a code object before the code nested in it, following the order of the constants, so tests
// can pick an entry by index. The pointers are borrowed and stay valid while something keeps the
// code alive, normally the outermost object.
void collect_codes(PyObject *code, std::vector<PyObject *> *out)
{
    out->push_back(code);
    PyObject *consts = ((PyCodeObject *)code)->co_consts;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts); i++) {
        if (PyCode_Check(PyTuple_GET_ITEM(consts, i)))
            collect_codes(PyTuple_GET_ITEM(consts, i), out);
    }
}

// Runs CollectGarbage until it has swept once.
void sweep_now(co_registry_data *reg)
{
    // A counter of 4999 makes the next call the 5000th, the one that sweeps and sets the counter
    // back to 0.
    reg->sweep_counter = 4999;
    CollectGarbage(reg);
    ASSERT_EQ(reg->sweep_counter, 0);
}

TEST(Registry, NestedCodeSharesThePathAndEntriesHoldOneReference)
{
    Registry r;
    Namespace ns;
    Ref code(ns.eval("compile('def f():\\n def g():\\n  return lambda: 1\\n return g\\n"
                     "class C:\\n def m(self): pass\\n', 'mod.py', 'exec')"));
    std::vector<PyObject *> codes;
    collect_codes(code.get(), &codes);
    ASSERT_EQ(codes.size(), 6u); // module, f, g, the lambda, the body of C, m
    // Read after the vector is filled; the vector borrows its pointers, so it does not change the
    // count.
    Py_ssize_t refs = Py_REFCNT(code.get());

    ASSERT_EQ(RegisterCOPathname(r.reg, code.get(), "/p/mod.py", 1), 0);
    EXPECT_EQ(r.size(), 6);
    // One reference for the entry, and none for the path or for the nested entries.
    EXPECT_EQ(Py_REFCNT(code.get()), refs + 1);
    for (PyObject *c : codes)
        EXPECT_EQ(r.lookup(c), "/p/mod.py");

    // Replace clear keeps what is there; replace set overwrites, without a
    // second reference.
    ASSERT_EQ(RegisterCOPathname(r.reg, code.get(), "/q/mod.py", 0), 0);
    // codes[3] is the lambda, three levels down, so keeping the old path has to hold for nested
    // code as well as for the module.
    EXPECT_EQ(r.lookup(codes[3]), "/p/mod.py");
    ASSERT_EQ(RegisterCOPathname(r.reg, code.get(), "/q/mod.py", 1), 0);
    for (PyObject *c : codes)
        EXPECT_EQ(r.lookup(c), "/q/mod.py");
    // Overwriting an entry must not take another reference, or the sweep would never see the code
    // as held by the registry alone.
    EXPECT_EQ(Py_REFCNT(code.get()), refs + 1);
    EXPECT_EQ(r.size(), 6);

    // Keyed by the address read as a signed long (negative for the upper
    // half of a 32-bit address space).
    PyObject *entry = PyDict_GetItem(r.reg->code_map, Ref(PyInt_FromLong((long)(intptr_t)code.get())).get());
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(PyTuple_Check(entry));
    EXPECT_EQ(PyTuple_GET_SIZE(entry), 2);
    EXPECT_EQ(PyTuple_GET_ITEM(entry, 1), Py_None);
}

TEST(Registry, LookupWithoutEntry)
{
    Registry r;
    Namespace ns;
    Ref code(ns.eval("compile('x = 1', 'm.py', 'exec')"));
    EXPECT_EQ(LookupCOPathname(r.reg, code.get()), nullptr); // no map yet
    EXPECT_EQ(LookupCOPathname(r.reg, NULL), nullptr);
    // A null code object is refused with -1, and the last check of this test shows that no Python
    // exception is left behind.
    EXPECT_EQ(RegisterCOPathname(r.reg, NULL, "/a.py", 1), -1);
    Ref other(ns.eval("compile('y = 1', 'm.py', 'exec')"));
    ASSERT_EQ(RegisterCOPathname(r.reg, other.get(), "/a.py", 1), 0);
    // The map exists by now, so this takes a different path from the first lookup: the key is
    // searched for and not found.
    EXPECT_EQ(LookupCOPathname(r.reg, code.get()), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(Registry, AFailureLeavesThePendingExceptionAlone)
{
    Registry r;
    Namespace ns;
    Ref code(ns.eval("compile('x = 1', 'm.py', 'exec')"));
    // Set before both calls, so registration and lookup each run with an exception already pending
    // and must hand it back.
    PyErr_SetString(PyExc_KeyError, "the program's own");
    EXPECT_EQ(RegisterCOPathname(r.reg, code.get(), "/a.py", 1), 0);
    EXPECT_EQ(r.lookup(code.get()), "/a.py");
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
    // Cleared by hand, since an exception left pending would reach the next test.
    PyErr_Clear();
}

TEST(Registry, TheSweepReleasesCodeThatOnlyTheRegistryHolds)
{
    Registry r;
    Namespace ns;
    // A code object whose constants carry a weakly referenced token shows
    // when the code itself is freed.
    ns.exec("import types, weakref\n"
            "class Token(object): pass\n"
            "def with_token(i):\n"
            "    c = compile('x = %d' % i, 'swept.py', 'exec')\n"
            "    t = Token()\n"
            "    refs.append(weakref.ref(t))\n"
            "    return types.CodeType(c.co_argcount, c.co_nlocals, c.co_stacksize, c.co_flags,\n"
            "        c.co_code, c.co_consts + (t,), c.co_names, c.co_varnames, c.co_filename,\n"
            "        c.co_name, c.co_firstlineno, c.co_lnotab)\n"
            "refs = []\n");
    // The Ref lets go at the end of each turn, which leaves the registry as the last holder of 250
    // code objects.
    for (int i = 0; i < 250; i++) {
        Ref code(ns.eval("with_token(" + std::to_string(i) + ")"));
        ASSERT_EQ(RegisterCOPathname(r.reg, code.get(), "/swept.py", 1), 0);
    }
    // This Ref lasts to the end of the test, so the code has a holder besides the registry and
    // must survive the sweep.
    Ref kept(ns.eval("with_token(-1)"));
    ASSERT_EQ(RegisterCOPathname(r.reg, kept.get(), "/kept.py", 1), 0);
    EXPECT_EQ(r.size(), 251);
    ns.exec("alive = len([w for w in refs if w() is not None])");
    // 250 from the loop and the one kept. In Python 2 the comprehension leaves w behind in the
    // namespace, but w is a weak reference and keeps no token alive.
    EXPECT_EQ(PyInt_AsLong(Ref(ns.eval("alive")).get()), 251);

    // The 5000th call sweeps, the one before does not.
    r.reg->sweep_counter = 4998;
    // Takes the counter from 4998 to 4999, one short of a sweep, so all entries are still there.
    CollectGarbage(r.reg);
    EXPECT_EQ(r.size(), 251);
    CollectGarbage(r.reg);
    EXPECT_EQ(r.reg->sweep_counter, 0);
    EXPECT_EQ(r.size(), 1);
    EXPECT_EQ(r.lookup(kept.get()), "/kept.py");
    ns.exec("alive = len([w for w in refs if w() is not None])");
    // The map's size alone would not show that the code was freed. One living token does: the
    // other 250 went with their code objects.
    EXPECT_EQ(PyInt_AsLong(Ref(ns.eval("alive")).get()), 1);
}

TEST(Registry, NestedCodeGoesInALaterSweepOnceItsOwnerIsGone)
{
    Registry r;
    Namespace ns;
    // Borrowed. Once the block below ends, the registry's reference and the outer code's constants
    // are what keep it valid.
    PyObject *inner;
    {
        Ref code(ns.eval("compile('def f(): pass', 'n.py', 'exec')"));
        std::vector<PyObject *> codes;
        collect_codes(code.get(), &codes);
        // Index 0 is the module code and index 1 is f.
        inner = codes[1];
        ASSERT_EQ(RegisterCOPathname(r.reg, code.get(), "/n.py", 1), 0);
    }
    EXPECT_EQ(r.size(), 2);
    EXPECT_EQ(Py_REFCNT(inner), 2); // the registry and the outer code's constants
    // f still has two references when this sweep judges it, so it stays. Freeing the module code
    // then releases the constants and brings the count down to 1.
    sweep_now(r.reg);
    EXPECT_EQ(r.size(), 1);
    EXPECT_EQ(Py_REFCNT(inner), 1);
    // Now the registry is the last holder and f is freed, so inner must not be read after this
    // call.
    sweep_now(r.reg);
    EXPECT_EQ(r.size(), 0);
}

TEST(Names, EquivalentNamesAndBaseNames)
{
    // A final c or o, in either case, is ignored after ".py" and nowhere else: "mod.pyO" equals
    // "mod.py", but "ab" does not equal "abc". The rest is compared with case, and a null name
    // equals nothing.
    struct Equiv {
        const char *a, *b;
        int expected;
    } equiv[] = {
        {"mod.py", "mod.py", 1},   {"mod.py", "mod.pyc", 1}, {"mod.pyO", "mod.py", 1}, {"mod.py", "mod.pyw", 0},
        {"mod.py", "mod.pycx", 0}, {"ab", "abc", 0},         {"abc", "abc", 1},        {"abc", "abd", 0},
        {"Mod.py", "mod.py", 0},   {NULL, "mod.py", 0},      {"mod.py", NULL, 0},
    };
    for (const Equiv &c : equiv)
        EXPECT_EQ(py_names_equiv(c.a, c.b), c.expected) << (c.a ? c.a : "NULL") << " " << (c.b ? c.b : "NULL");
    // Both slash and backslash separate, but a separator in the last position is kept as part of
    // the name: "a/b/" gives "b/", and "a/" is returned whole.
    struct Base {
        const char *path, *base;
    } bases[] = {{"a/b", "b"}, {"a/", "a/"}, {"/x/y/z.py", "z.py"}, {"c:\\d\\e.py", "e.py"},
                 {"plain", "plain"}, {"a/b/", "b/"}, {"", ""}};
    for (const Base &c : bases)
        EXPECT_STREQ(find_basename(c.path), c.base) << c.path;
}

TEST(CodeFile, ChoosesBetweenTheModulesFileAndTheCodesOwn)
{
    TempDir dir;
    std::string real = dir.file("real/mod.py", "x = 1\n");
    dir.file("copy/mod.py", "y = 2\n"); // same size and time as real/mod.py
    dir.file("longer/mod.py", "y = 22\n");
    std::string other = dir.file("real/other.py", "z = 3\n");
    // The .pyc paths are names without files. The comparison has to use the sources beside them,
    // which is why "y = 2" matches "x = 1" in size and "y = 22" does not.
    std::string copy_c = dir.path + "/copy/mod.pyc", longer_c = dir.path + "/longer/mod.pyc";
    std::string copy_other_c = dir.path + "/copy/other.pyc";
    // The module's file wins when the code's own file does not exist, as with "/build/pkg/mod.py",
    // or when it looks like a copy of the module's source. The last two rows differ in just that:
    // an empty __file__ loses to an existing file but is taken when the file is missing. A pseudo
    // name such as "<string>" is kept.
    struct Case {
        const char *globals_file; // null: no __file__
        const char *code_file;    // null: co_filename is not a string
        std::string expected;
    } cases[] = {
        {NULL, "a.py", "a.py"},
        {"x.pyc", "<string>", "<string>"},
        {NULL, NULL, "<string>"},
        {"g.py", NULL, "g.py"},
        {"pkg/mod.pyc", "/build/pkg/mod.py", "pkg/mod.pyc"}, // compiled elsewhere
        {"mod.pyc", "mod.py", "mod.py"},                     // equivalent names
        {copy_c.c_str(), real.c_str(), copy_c},              // same time and size
        {longer_c.c_str(), real.c_str(), real},              // sizes differ
        {copy_other_c.c_str(), real.c_str(), real},          // base names differ
        {"x.py", other.c_str(), other},                      // not a compiled name
        {"", other.c_str(), other},
        {"", "/no/such/file.py", ""},
    };
    Registry r;
    for (const Case &c : cases) {
        Ref globals(PyDict_New());
        if (c.globals_file != NULL)
            PyDict_SetItemString(globals.get(), "__file__", Ref(PyString_FromString(c.globals_file)).get());
        // An integer stands in for a co_filename that is not a string.
        Ref co_filename(c.code_file != NULL ? PyString_FromString(c.code_file) : PyInt_FromLong(1));
        EXPECT_EQ(std::string(find_codefile(r.reg, globals.get(), co_filename.get())), c.expected)
            << (c.globals_file ? c.globals_file : "NULL") << " / " << (c.code_file ? c.code_file : "NULL");
    }
    // Only an exact string counts as the module's file.
    Ref globals(PyDict_New());
    // "/build/g.py" does not exist, so a str "g.pyc" would have been chosen here. The unicode
    // value is ignored and the code's own name is returned.
    PyDict_SetItemString(globals.get(), "__file__", Ref(PyUnicode_DecodeASCII("g.pyc", 5, NULL)).get());
    EXPECT_STREQ(find_codefile(r.reg, globals.get(), Ref(PyString_FromString("/build/g.py")).get()), "/build/g.py");
    // Globals that are not a dict are treated like a module without __file__.
    EXPECT_STREQ(find_codefile(r.reg, Py_None, Ref(PyString_FromString("c.py")).get()), "c.py");
}

TEST(CodeFile, RelativePathIsPrunedAndBounded)
{
    Registry r;
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"m.pyc", "m.py"},
        {std::string(kMaxPathChars, 'x'), std::string(kMaxPathChars, 'x')},
        {std::string(kMaxPathChars + 1, 'x'), "<filename too long>"},
        {std::string(40000, 'y') + ".pyc", "<filename too long>"},
    };
    for (const Case &c : cases) {
        Ref name(PyString_FromString(c.name.c_str()));
        const char *rel = tracer_get_relative_path(r.reg, NULL, name.get());
        // The answer is written into the registry's one buffer, so the next call overwrites it; a
        // caller that needs it longer must copy it.
        EXPECT_EQ(rel, r.reg->name_buffer);
        // The limit counts characters without the NUL: 32000 fit and 32001 do not. A name that is
        // too long is replaced as a whole, not cut short.
        EXPECT_EQ(std::string(rel), c.expected) << c.name.size();
    }
}

PyObject *new_frame(PyObject *code, PyObject *globals)
{
    // Returns a new reference to a frame that is never run. With null locals, module-level code
    // uses the globals as its locals.
    return (PyObject *)PyFrame_New(PyThreadState_GET(), (PyCodeObject *)code, globals, NULL);
}

TEST(FullPath, RegisteredThenAbsoluteThenRelative)
{
    Registry r;
    Namespace ns;
    Ref code(ns.eval("compile('x = 1', 'rel_full.pyc', 'exec')"));
    Ref frame(new_frame(code.get(), ns.globals.get()));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Nothing is registered yet, so the code's name is used: "rel_full.pyc" loses its c and is
    // then placed under the current directory.
    EXPECT_EQ(std::string(tracer_get_full_path(r.reg, frame.get())), std::string(cwd) + "/rel_full.py");
    ASSERT_EQ(RegisterCOPathname(r.reg, code.get(), "/registered/full.py", 1), 0);
    // The registered path wins over the name the code was compiled under.
    EXPECT_STREQ(tracer_get_full_path(r.reg, frame.get()), "/registered/full.py");
    // None and null both mean there is no Python frame, and both get the same fixed name.
    EXPECT_STREQ(tracer_get_full_path(r.reg, Py_None), "<cframe>");
    EXPECT_STREQ(tracer_get_full_path(r.reg, NULL), "<cframe>");

    // Without the file caches the relative name is the answer.
    co_registry_data *bare = (co_registry_data *)calloc(1, sizeof(co_registry_data));
    // With null caches get_absname returns null, so the full path falls back to the relative name.
    InitCOPathnameTable(bare, NULL);
    EXPECT_STREQ(tracer_get_full_path(bare, frame.get()), "rel_full.py");
    // Resolution has no such fallback: it answers null when no absolute name can be made.
    EXPECT_EQ(resolve_module_full_path(bare, ns.globals.get(), ((PyCodeObject *)code.get())->co_filename,
                                         code.get()),
              nullptr);
    ClearCOPathnameTable(bare);
    free(bare);
}

TEST(Resolve, PseudoNamesAreNotRegistered)
{
    Registry r;
    Namespace ns;
    Ref code(ns.eval("compile('x = 1', '<string>', 'exec')"));
    // Null rather than a path such as "<string>" under the current directory, which would name a
    // file that does not exist.
    EXPECT_EQ(resolve_module_full_path(r.reg, ns.globals.get(), ((PyCodeObject *)code.get())->co_filename,
                                         code.get()),
              nullptr);
    EXPECT_EQ(r.size(), 0);
}

// Nested classes L1 .. L10 (new-style and classic by turns), each with a
// method m; plus module functions, an alias reaching a method only through
// an unbound method, and a function of another module.
std::string walk_module_source()
{
    // top brings nested code, Hidden can be reached through hm_alias alone once its name is
    // deleted, and join belongs to another module.
    std::string src = "def top():\n    def inner(): pass\n    return inner\n"
                      "class Hidden:\n    def hm(self): pass\n"
                      "hm_alias = Hidden.hm\n"
                      "del Hidden\n"
                      "import os\n"
                      "join = os.path.join\n";
    std::string indent;
    // The indent grows by four spaces a turn, so each class lands inside the one before: L3 starts
    // at 8 spaces and its m at 12. Odd levels derive from object.
    for (int k = 1; k <= 10; k++) {
        src += indent + "class L" + std::to_string(k) + (k % 2 ? "(object)" : "") + ":\n";
        indent += "    ";
        src += indent + "def m(self): pass\n";
    }
    return src;
}

// nested_method(3) gives "L1.L2.L3.m.im_func.func_code". Reading m from a class yields an unbound
// method in Python 2, so im_func is needed to get at the function.
std::string nested_method(int level)
{
    std::string expr = "L1";
    for (int k = 2; k <= level; k++)
        expr += ".L" + std::to_string(k);
    return expr + ".m.im_func.func_code";
}

TEST(Resolve, TheModuleWalkRegistersFunctionsOfThisModuleUpToTheDepthLimit)
{
    TempDir dir;
    std::string path = dir.file("walk.py", walk_module_source());
    Registry r;
    Namespace ns;
    PyDict_SetItemString(ns.globals.get(), "__file__", Ref(PyString_FromString(path.c_str())).get());
    // PyRun_String compiles under the name "<string>", so the walk cannot recognise these
    // functions by comparing co_filename with the path.
    ns.exec(walk_module_source());

    // An entry made from running code is kept by the walk.
    Ref top(ns.eval("top.func_code"));
    ASSERT_EQ(RegisterCOPathname(r.reg, top.get(), "/from/a/call.py", 1), 0);

    Ref filename(PyString_FromString(path.c_str()));
    // Without a code object the walk only adds: entries that already exist keep their path.
    const char *full = resolve_module_full_path(r.reg, ns.globals.get(), filename.get(), NULL);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(std::string(full), path);
    EXPECT_EQ(r.lookup(top.get()), "/from/a/call.py");
    // top() returns inner, whose code was registered along with top's and is kept in the same way.
    EXPECT_EQ(r.lookup(Ref(ns.eval("top().func_code")).get()), "/from/a/call.py");
    EXPECT_EQ(r.lookup(Ref(ns.eval("hm_alias.im_func.func_code")).get()), path);
    // join sits in the module's namespace but was defined elsewhere, and registering it here would
    // give it the wrong file.
    EXPECT_EQ(r.lookup(Ref(ns.eval("join.func_code")).get()), "(null)");
    for (int level = 1; level <= 10; level++) {
        Ref code(ns.eval(nested_method(level)));
        // Levels 1 to 8 are registered; L9 and L10 lie beyond the limit and have no entry.
        EXPECT_EQ(r.lookup(code.get()), level <= 8 ? path : "(null)") << "level " << level;
    }

    // With a code object the path replaces what was there.
    const char *again = resolve_module_full_path(r.reg, ns.globals.get(), filename.get(), top.get());
    // The pointers are equal, not just the text: the name cache keeps one copy for a given name
    // and hands it out again.
    EXPECT_EQ(again, full);
    EXPECT_EQ(r.lookup(top.get()), path);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(Walk, NonFunctionsAreRefused)
{
    Registry r;
    // None takes the place of the module's globals; the calls below are refused or do nothing
    // before anything is registered.
    co_match_context ctx = {r.reg, "/x.py", Py_None, 0};
    EXPECT_EQ(RegisterMatchingFunction(&ctx, Py_None, 1), -1);
    // A value that is not a dict is no failure here: the call answers 0, unlike the -1 for
    // something that is not a function.
    EXPECT_EQ(RegisterMatchingDictValues(&ctx, Py_None, 0), 0);
    RegisterMatchingCodeValues(r.reg, "/x.py", Py_None, 0);
    EXPECT_EQ(r.size(), 0);
}

TEST(ContainingClass, FindsTopLevelClassesThatDefineTheFunction)
{
    Namespace ns;
    ns.exec("class Base(object):\n"
            "    def inherited(self): pass\n"
            "    @staticmethod\n"
            "    def st(): pass\n"
            "    class Inner:\n"
            "        def inner_m(self): pass\n"
            "class Sub(Base): pass\n"
            "class Classic:\n"
            "    def cm(self): pass\n"
            "Alias = Classic\n"
            "def top(): pass\n");
    // A class counts when its own dict holds the function. The method reached through Sub is
    // therefore found in Base, st is missed because a staticmethod object wraps it, and inner_m is
    // missed because Inner is not at the top level.
    struct Case {
        const char *code, *cls; // cls null: None expected
    } cases[] = {
        {"Base.inherited.im_func.func_code", "Base"},
        {"Sub().inherited.im_func.func_code", "Base"},
        {"Base.st.func_code", NULL},
        {"Base.Inner.inner_m.im_func.func_code", NULL},
        {"Classic.cm.im_func.func_code", "Classic"},
        {"top.func_code", NULL},
    };
    for (const Case &c : cases) {
        Ref code(ns.eval(c.code));
        Ref found(GetContainingClass(code.get(), ns.globals.get()));
        // Not finding a class is reported as None, so null would mean that the lookup itself
        // failed.
        ASSERT_NE(found.get(), nullptr) << c.code;
        if (c.cls == NULL) {
            EXPECT_EQ(found.get(), Py_None) << c.code;
        } else {
            // Compared by identity. Alias and Classic are the same object, so it does not matter
            // under which name the search meets it.
            EXPECT_EQ(found.get(), Ref(ns.eval(c.cls)).get()) << c.code;
            EXPECT_STREQ(GetPyClassName(found.get()), c.cls);
        }
    }
    // Null is the answer for anything that is not a class, null itself included; classic classes,
    // new-style classes and built-in types have a name.
    EXPECT_EQ(GetPyClassName(Py_None), nullptr);
    EXPECT_EQ(GetPyClassName(NULL), nullptr);
    EXPECT_STREQ(GetPyClassName((PyObject *)&PyInt_Type), "int");
    // Arguments of the wrong type give None, returned as a new reference like any other answer, so
    // Ref may release it.
    Ref none(GetContainingClass(Py_None, Py_None));
    EXPECT_EQ(none.get(), Py_None);
    EXPECT_FALSE(PyErr_Occurred());
}

TEST(DebugOutput, RegistrationAndResolutionAreWrittenInCategoryTwo)
{
    TempDir dir;
    std::string path = dir.file("out.py", "def f(): pass\nclass C(object):\n    def m(self): pass\n");
    Namespace ns;
    PyDict_SetItemString(ns.globals.get(), "__file__", Ref(PyString_FromString(path.c_str())).get());
    // The source in out.py is run again here with two lines added that create the StringIO object
    // receiving the output.
    ns.exec("def f(): pass\nclass C(object):\n    def m(self): pass\n"
            "import StringIO\nout = StringIO.StringIO()\n");
    Ref out(ns.eval("out"));
    int saved_mask = gDPrintfMask;
    gDPrintfMask = kDPrintfNames;
    set_dprintf_file(out.get());
    {
        // Lives in an inner block so that it is torn down while the output is still on and its
        // file still set.
        Registry r;
        Ref filename(PyString_FromString(path.c_str()));
        EXPECT_NE(resolve_module_full_path(r.reg, ns.globals.get(), filename.get(), NULL), nullptr);
        // 40000 characters exceed the limit of 32000, which brings out the "too long" message in
        // the next call.
        Ref code(ns.eval("compile('x = 1', '" + std::string(40000, 'z') + "', 'exec')"));
        Ref frame_globals(PyDict_New());
        // Called for the message it writes; the path it returns is not needed.
        tracer_get_relative_path(r.reg, frame_globals.get(), ((PyCodeObject *)code.get())->co_filename);
        ASSERT_EQ(RegisterCOPathname(r.reg, code.get(), "/registered.py", 1), 0);
        Ref frame(new_frame(code.get(), frame_globals.get()));
        // The registered path is found first, so the overlong name does not matter, and the lookup
        // writes the last expected line.
        EXPECT_STREQ(tracer_get_full_path(r.reg, frame.get()), "/registered.py");
    }
    // Output is switched off before the text is read, so evaluating getvalue() cannot add to it.
    set_dprintf_file(NULL);
    gDPrintfMask = saved_mask;
    Ref text(ns.eval("out.getvalue()"));
    std::string written = PyString_AsString(text.get());
    // Searched for one by one, so their order is not checked. Module code is named "?" or
    // "<module>" depending on the Python version, and the constant picks the right one.
    std::string expected[] = {
        "resolving ",
        "resolved ",
        "RegisterMatchingCodeValues: globals = ",
        "depth = 0\nStarting iteration; dict len = ",
        "Examining f: type is function\n",
        "RegisterMatchingFunction called on m; depth = 2\n",
        "Registering " + path + " as pathname for code object ",
        "FAILURE: File name too long: <filename too long>\n",
        std::string("LookupCOPathname(") + (TV_ONLY_QMARK_MODULE_NAME ? "?" : "<module>") +
            ") => /registered.py\n",
    };
    for (const std::string &line : expected)
        EXPECT_NE(written.find(line), std::string::npos) << line;
    EXPECT_FALSE(PyErr_Occurred());
}

} // namespace
