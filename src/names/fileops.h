/* File-level services: absolute names, cached stat results with short-lived
 * not-found marks, file identity, and the compiled-to-source name rule. The
 * caches live as long as the process; a file once found is assumed to stay,
 * a missing file is looked for again after 3 seconds. */
#ifndef TVELKOR_FILEOPS_H
#define TVELKOR_FILEOPS_H

#include "common/hashtable.h"
#include <sys/stat.h>
#include <time.h>

/* File names are handled in buffers of this many characters plus a NUL. */
enum { kMaxPathChars = 32000, kPathBufferSize = kMaxPathChars + 1 };

struct file_ops_data {
    CU_HashTable absnames;     /* name as given -> malloc'ed absolute name */
    CU_HashTable not_found;    /* path -> time of the failed stat (seconds, in the value word) */
    CU_HashTable stat_results; /* path -> malloc'ed struct stat */
};

file_ops_data *create_file_ops_data(void);
/* Owned by the cache; null when it cannot be made. Relative names are made
 * absolute under the directory current when first asked, "." and ".." taken
 * out textually (".." above the root stays at "/"); absolute names are kept
 * as given. */
const char *get_absname(file_ops_data *fo, const char *name);
const struct stat *tracer_stat(file_ops_data *fo, const char *path);
/* 1 for equal names without looking; otherwise equal device and inode,
 * compared through the names + "c" when both of those exist. */
int samefile(file_ops_data *fo, const char *a, const char *b);
time_t get_seconds(void);
void mark_not_found(file_ops_data *fo, const char *path);
int is_not_found(file_ops_data *fo, const char *path);
/* In place: mod.pyc and MOD.PYO become mod.py and MOD.PY. */
void prune_py_c_or_o(char *name);
char **split_string(const char *text, char separator);
char *join_string(char **parts, char separator);
void remove_from_string_array(char **parts, int i);
void free_string_array(char **parts);

#endif
