// A fresh temporary folder for tests that need real files, removed with
// everything in it at the end; optionally the current directory meanwhile.
#ifndef TVELKOR_TESTS_TEMPDIR_H
#define TVELKOR_TESTS_TEMPDIR_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <utime.h>

#include <string>

struct TempDir {
    explicit TempDir(bool enter = false) : old_cwd(-1)
    {
        char tmpl[] = "/tmp/tvelkor-test-XXXXXX";
        char *made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        char *real = realpath(made, NULL);
        path = real;
        free(real);
        if (enter) {
            old_cwd = open(".", O_RDONLY);
            EXPECT_EQ(chdir(path.c_str()), 0);
        }
    }
    ~TempDir()
    {
        if (old_cwd >= 0) {
            EXPECT_EQ(fchdir(old_cwd), 0);
            close(old_cwd);
        }
        std::string cmd = "rm -rf '" + path + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Writes `name` (folders made as needed), all with one fixed time, so
    // that files of equal size also look alike to stat.
    std::string file(const std::string &name, const std::string &contents = "x = 1\n") const
    {
        std::string full = path + "/" + name;
        std::string cmd = "mkdir -p '" + full.substr(0, full.rfind('/')) + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        FILE *f = fopen(full.c_str(), "w");
        EXPECT_NE(f, nullptr);
        fputs(contents.c_str(), f);
        fclose(f);
        struct utimbuf times = {1000000000, 1000000000};
        EXPECT_EQ(utime(full.c_str(), &times), 0);
        return full;
    }

    int old_cwd;
    std::string path;
};

#endif
