// Path helpers: absolute names and their cache, the string helpers, the
// compiled-name rule, the stat cache with its not-found marks, and file
// identity, on real files in a temporary folder.
#include "fileops_helpers.h"
#include "common/compat.h"
#include "names/fileops.h"

#include "tempdir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs the path, string and stat helpers, largely on real files, and compares the results with
// expected values. This struct owns one record with its caches and frees it at the end of the
// scope, so a test that makes one starts with nothing cached. Tests with relative names work
// inside a TempDir, since get_absname resolves such names against the current directory. Names and
// stat results stay with the record, so the tests do not free them.
struct FileOps {
    FileOps() : fo(create_file_ops_data()) {}
    ~FileOps() { free_file_ops_data(fo); }
    file_ops_data *fo;
};

std::vector<std::string> pieces(char **parts)
{
    std::vector<std::string> out;
    for (char **p = parts; p != NULL && *p != NULL; p++)
        out.push_back(*p);
    return out;
}

// A std::string cannot be built from null, so a failed lookup becomes text that shows up as a
// mismatch.
std::string str(const char *s) { return s != NULL ? s : "(null)"; }

TEST(AbsName, RelativeNamesAreNormalisedUnderTheCurrentDirectory)
{
    TempDir dir(true);
    const std::string &d = dir.path;
    // For src/../lib/./m.py the .. removes src and the . is dropped, leaving lib/m.py under the
    // folder. In a/../.. the second .. also removes the folder's last piece. A name that starts
    // with / comes back as it was, dots included. The climbing rows need a folder nested less
    // deeply than their count of .. pieces.
    struct Case {
        const char *name;
        std::string expected;
    } cases[] = {
        {"src/../lib/./m.py", d + "/lib/m.py"},
        {"./m.py", d + "/m.py"},
        {"a//b/", d + "/a/b"},
        {"m.py", d + "/m.py"},
        {"", d},
        {".", d},
        {"a/../..", d.substr(0, d.rfind('/'))},
        {"/x/./y", "/x/./y"},
        {"/", "/"},
        // Climbing above the root stays at the root.
        {"../../../../../../../../../../../../..", "/"},
        {"../../../../../../../../../../../../../etc/./passwd", "/etc/passwd"},
    };
    FileOps ops;
    for (const Case &c : cases)
        EXPECT_EQ(str(get_absname(ops.fo, c.name)), c.expected) << "name: '" << c.name << "'";
}

TEST(AbsName, TheRootAsCurrentDirectory)
{
    TempDir dir(true); // restores the directory afterwards
    ASSERT_EQ(chdir("/"), 0);
    FileOps ops;
    // The root already ends in a slash, so joining must not give //m.py.
    EXPECT_EQ(str(get_absname(ops.fo, "m.py")), "/m.py");
    EXPECT_EQ(str(get_absname(ops.fo, ".")), "/");
    EXPECT_EQ(str(get_absname(ops.fo, "..")), "/");
    EXPECT_EQ(str(get_absname(ops.fo, "a/..")), "/");
    EXPECT_EQ(str(get_absname(ops.fo, "../a/b/../c")), "/a/c");
}

TEST(AbsName, TheFirstAnswerIsKeptAfterTheDirectoryChanges)
{
    TempDir dir(true);
    FileOps ops;
    const char *first = get_absname(ops.fo, "m.py");
    ASSERT_EQ(str(first), dir.path + "/m.py");
    ASSERT_EQ(mkdir("sub", 0700), 0);
    ASSERT_EQ(chdir("sub"), 0);
    // The same pointer, not merely equal text: the answer is cached under the name as given, so
    // m.py keeps its first folder while the new n.py resolves in sub.
    EXPECT_EQ(get_absname(ops.fo, "m.py"), first);
    EXPECT_EQ(str(get_absname(ops.fo, "n.py")), dir.path + "/sub/n.py");
}

TEST(AbsName, ACurrentDirectoryLongerThanTheBufferFailsCleanly)
{
    TempDir dir(true);
    std::string component(250, 'd');
    size_t depth = 0;
    // Each level adds 251 characters, 250 and a slash. If the limit were 1000, the loop would stop
    // at 6 levels, 1506 characters. Going down one relative step at a time keeps the names passed
    // to the system short.
    while (depth * (component.size() + 1) <= kMaxPathChars + 500) {
        ASSERT_EQ(mkdir(component.c_str(), 0700), 0);
        ASSERT_EQ(chdir(component.c_str()), 0);
        depth++;
    }
    FileOps ops;
    EXPECT_EQ(get_absname(ops.fo, "m.py"), nullptr);
    // Nothing was cached: back in a short directory the name resolves.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_EQ(str(get_absname(ops.fo, "m.py")), dir.path + "/m.py");
}

TEST(AbsName, AMissingRecordFindsNothing)
{
    EXPECT_EQ(get_absname(NULL, "m.py"), nullptr);
    EXPECT_EQ(tracer_stat(NULL, "/"), nullptr);
    // Equal names give 1 when there is a record; without one the answer is 0 even here.
    EXPECT_EQ(samefile(NULL, "/", "/"), 0);
}

TEST(StringHelpers, SplitKeepsEmptyPiecesAndJoinRestores)
{
    struct Case {
        const char *text;
        std::vector<std::string> parts;
    } cases[] = {
        {"/a//b", {"", "a", "", "b"}},
        {"", {""}},
        {"a", {"a"}},
        {"a/", {"a", ""}},
        {"1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/21",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19",
          "20", "21"}},
    };
    for (const Case &c : cases) {
        // There is one piece more than there are separators: /a//b has three, giving four pieces,
        // and an empty text gives one empty piece.
        char **parts = split_string(c.text, '/');
        ASSERT_NE(parts, nullptr);
        EXPECT_EQ(pieces(parts), c.parts) << c.text;
        char *joined = join_string(parts, '/');
        EXPECT_STREQ(joined, c.text);
        free(joined);
        free_string_array(parts);
    }
}

TEST(StringHelpers, RemoveMovesTheRestDown)
{
    char **parts = split_string("a/b/c/d", '/');
    remove_from_string_array(parts, 1);
    EXPECT_EQ(pieces(parts), (std::vector<std::string>{"a", "c", "d"}));
    // Indexes refer to the shortened array: d, once at 3, is now at 2.
    remove_from_string_array(parts, 2);
    EXPECT_EQ(pieces(parts), (std::vector<std::string>{"a", "c"}));
    remove_from_string_array(parts, 0);
    EXPECT_EQ(pieces(parts), (std::vector<std::string>{"c"}));
    EXPECT_EQ(parts[1], nullptr);
    char *joined = join_string(parts, ':');
    EXPECT_STREQ(joined, "c");
    free(joined);
    free_string_array(parts);
}

TEST(PruneCompiledName, TurnsCompiledNamesIntoSourceNames)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"mod.pyc", "mod.py"}, {"MOD.PYO", "MOD.PY"}, {"/a/b.pYc", "/a/b.pY"}, {"mod.py", "mod.py"},
        {"mod.pyw", "mod.pyw"}, {".pyc", ".pyc"},     {"a.pyc", "a.py"},       {"pyc", "pyc"},
        {"modpyc", "modpyc"},   {"", ""},
    };
    for (const Case &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        // Works in place by cutting the last character, so it needs writable memory. a.pyc changes
        // but .pyc does not, since nothing stands before the dot.
        prune_py_c_or_o(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST(StatCache, AMissingFileStaysMissingForThreeSeconds)
{
    TempDir dir(true);
    FileOps ops;
    std::string path = dir.path + "/late.py";
    EXPECT_EQ(tracer_stat(ops.fo, path.c_str()), nullptr);
    EXPECT_EQ(is_not_found(ops.fo, path.c_str()), 1);
    dir.file("late.py");
    EXPECT_EQ(tracer_stat(ops.fo, path.c_str()), nullptr);

    // Age the mark instead of waiting.
    CU_HashEntry *mark = CU_FindHashEntry(&ops.fo->not_found, path.c_str());
    ASSERT_NE(mark, nullptr);
    // At three seconds old a mark no longer counts, so the next call looks at the disk, finds the
    // file and removes the mark.
    CU_SetHashValue(mark, (void *)(intptr_t)(get_seconds() - 3));
    const struct stat *st = tracer_stat(ops.fo, path.c_str());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(CU_FindHashEntry(&ops.fo->not_found, path.c_str()), nullptr);

    // A file once found is assumed to stay.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(tracer_stat(ops.fo, path.c_str()), st);
}

TEST(StatCache, MarksExpireInEitherDirectionOfTime)
{
    FileOps ops;
    struct Case {
        int offset, expected;
    } cases[] = {{0, 1}, {-2, 1}, {2, 1}, {-3, 0}, {3, 0}, {-100, 0}};
    for (const Case &c : cases) {
        // Set anew each round, as the round before may have expired it. An offset of 2 either way
        // still holds and 3 does not, so a clock set back cannot keep a mark alive for long.
        mark_not_found(ops.fo, "/no/such/file");
        CU_HashEntry *mark = CU_FindHashEntry(&ops.fo->not_found, "/no/such/file");
        ASSERT_NE(mark, nullptr);
        CU_SetHashValue(mark, (void *)(intptr_t)(get_seconds() + c.offset));
        EXPECT_EQ(is_not_found(ops.fo, "/no/such/file"), c.expected) << c.offset;
    }
}

TEST(SameFile, ComparesDeviceAndInode)
{
    TempDir dir(true);
    FileOps ops;
    ASSERT_EQ(mkdir("real", 0700), 0);
    dir.file("real/m.py");
    dir.file("twin.py");
    dir.file("other.py");
    ASSERT_EQ(symlink("real", "link"), 0);
    std::string real = dir.path + "/real/m.py", via_link = dir.path + "/link/m.py";
    std::string twin = dir.path + "/twin.py", other = dir.path + "/other.py";
    struct Case {
        std::string a, b;
        int expected;
    } cases[] = {
        {real, via_link, 1},
        {via_link, real, 1},
        {twin, other, 0},         // same contents, different files
        {real, real + "c", 0},    // a name and a longer name beginning with it
        {"/no/such.py", "/no/such.py", 1}, // equal names need no file
        {"/no/such.py", "/no/such.pyc", 0},
        {"", real, 0},
        {real, "/no/such.py", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(samefile(ops.fo, c.a.c_str(), c.b.c_str()), c.expected) << c.a << " vs " << c.b;
}

TEST(SameFile, SourcesAreComparedThroughTheirCompiledFilesWhenBothExist)
{
    TempDir dir(true);
    FileOps ops;
    dir.file("a.py");
    dir.file("b.py");
    dir.file("a.pyc");
    // A hard link gives both compiled names one inode while the sources stay two files.
    ASSERT_EQ(link("a.pyc", "b.pyc"), 0);
    std::string a = dir.path + "/a.py", b = dir.path + "/b.py";
    EXPECT_EQ(samefile(ops.fo, a.c_str(), b.c_str()), 1);
    ASSERT_EQ(unlink("b.pyc"), 0);
    // A new record is needed because the first one keeps its stat result for the deleted b.pyc.
    // Without that file the sources themselves are compared, and they differ.
    FileOps fresh;
    EXPECT_EQ(samefile(fresh.fo, a.c_str(), b.c_str()), 0);
}

} // namespace
