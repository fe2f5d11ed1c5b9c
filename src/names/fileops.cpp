/* Absolute names, the stat cache with its short-lived not-found marks, file
 * identity, and the compiled-to-source name rule.
 *
 * Absolute names and stat results are cached for the life of the record and
 * never removed, so the pointers handed out stay valid as long as the record.
 * A not-found mark lives less than 3 seconds. Nothing here runs Python code
 * except the debug output. */
/* Python.h comes before any system header. */
#include "common/dprintf.h"
#include "names/fileops.h"

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A missing file is looked for again after this many seconds. */
static const time_t kNotFoundSeconds = 3;
/* Split arrays grow this many slots at a time. */
static const int kSplitGrowth = 10;

file_ops_data *create_file_ops_data(void)
{
    file_ops_data *fo = (file_ops_data *)malloc(sizeof(file_ops_data));
    if (fo == NULL)
        return NULL;
    CU_InitHashTable(&fo->absnames, 0);
    CU_InitHashTable(&fo->not_found, 0);
    CU_InitHashTable(&fo->stat_results, 0);
    return fo;
}

time_t get_seconds(void) { return time(NULL); }

void mark_not_found(file_ops_data *fo, const char *path)
{
    int is_new;
    CU_HashEntry *e = CU_CreateHashEntry(&fo->not_found, path, &is_new);
    if (e != NULL)
        CU_SetHashValue(e, (void *)(intptr_t)get_seconds());
}

int is_not_found(file_ops_data *fo, const char *path)
{
    CU_HashEntry *e = CU_FindHashEntry(&fo->not_found, path);
    if (e == NULL)
        return 0;
    time_t diff = get_seconds() - (time_t)(intptr_t)CU_GetHashValue(e);
    if (diff < kNotFoundSeconds && diff > -kNotFoundSeconds)
        return 1;
    CU_DeleteHashEntry(e);
    return 0;
}

const struct stat *tracer_stat(file_ops_data *fo, const char *path)
{
    if (fo == NULL || path == NULL)
        return NULL;
    CU_HashEntry *e = CU_FindHashEntry(&fo->stat_results, path);
    if (e != NULL)
        return (const struct stat *)CU_GetHashValue(e);
    if (is_not_found(fo, path))
        return NULL;
    struct stat *st = (struct stat *)malloc(sizeof(struct stat));
    if (st == NULL)
        return NULL;
    if (stat(path, st) != 0) {
        free(st);
        mark_not_found(fo, path);
        return NULL;
    }
    int is_new;
    e = CU_CreateHashEntry(&fo->stat_results, path, &is_new);
    if (e == NULL) {
        free(st);
        return NULL;
    }
    CU_SetHashValue(e, st);
    return st;
}

/* `name` + "c", malloc'ed; null when out of memory. */
static char *compiled_name(const char *name)
{
    size_t len = strlen(name);
    char *s = (char *)malloc(len + 2);
    if (s == NULL)
        return NULL;
    memcpy(s, name, len);
    s[len] = 'c';
    s[len + 1] = '\0';
    return s;
}

int samefile(file_ops_data *fo, const char *a, const char *b)
{
    if (fo == NULL || a == NULL || b == NULL)
        return 0;
    /* Only equal names are the same file without looking: a name and a
     * longer name that begins with it (m.py, m.pyc) are different files. */
    if (strcmp(a, b) == 0)
        return 1;

    /* Two source names are compared through their compiled files when both
     * exist, so that a stale copy of the source does not decide. */
    const struct stat *sa = NULL, *sb = NULL;
    char *ca = compiled_name(a);
    char *cb = compiled_name(b);
    if (ca != NULL && cb != NULL) {
        sa = tracer_stat(fo, ca);
        sb = sa != NULL ? tracer_stat(fo, cb) : NULL;
    }
    free(ca);
    free(cb);
    if (sa == NULL || sb == NULL) {
        sa = tracer_stat(fo, a);
        sb = tracer_stat(fo, b);
    }
    if (sa == NULL || sb == NULL)
        return 0;
    return sa->st_dev == sb->st_dev && sa->st_ino == sb->st_ino;
}

void prune_py_c_or_o(char *name)
{
    if (name == NULL)
        return;
    size_t len = strlen(name);
    /* ".pyc" alone is not a compiled name of anything. */
    if (len <= 4)
        return;
    char last = (char)tolower((unsigned char)name[len - 1]);
    if (name[len - 4] == '.' && tolower((unsigned char)name[len - 3]) == 'p' &&
        tolower((unsigned char)name[len - 2]) == 'y' && (last == 'c' || last == 'o'))
        name[len - 1] = '\0';
}

void free_string_array(char **parts)
{
    if (parts == NULL)
        return;
    for (char **p = parts; *p != NULL; p++)
        free(*p);
    free(parts);
}

char **split_string(const char *text, char separator)
{
    if (text == NULL)
        return NULL;
    int capacity = kSplitGrowth;
    int count = 0;
    char **parts = (char **)malloc(sizeof(char *) * (size_t)capacity);
    if (parts == NULL)
        return NULL;
    parts[0] = NULL;
    const char *start = text;
    for (;;) {
        const char *end = strchr(start, separator);
        size_t len = end != NULL ? (size_t)(end - start) : strlen(start);
        /* One slot stays free for the terminating null. */
        if (count + 1 >= capacity) {
            char **grown = (char **)realloc(parts, sizeof(char *) * (size_t)(capacity + kSplitGrowth));
            if (grown == NULL) {
                free_string_array(parts);
                return NULL;
            }
            parts = grown;
            capacity += kSplitGrowth;
        }
        char *piece = (char *)malloc(len + 1);
        if (piece == NULL) {
            free_string_array(parts);
            return NULL;
        }
        memcpy(piece, start, len);
        piece[len] = '\0';
        parts[count++] = piece;
        parts[count] = NULL;
        if (end == NULL)
            break;
        start = end + 1;
    }
    return parts;
}

char *join_string(char **parts, char separator)
{
    if (parts == NULL)
        return NULL;
    size_t total = 1;
    for (char **p = parts; *p != NULL; p++)
        total += strlen(*p) + 1;
    char *s = (char *)malloc(total);
    if (s == NULL)
        return NULL;
    char *out = s;
    for (char **p = parts; *p != NULL; p++) {
        if (p != parts)
            *out++ = separator;
        size_t len = strlen(*p);
        memcpy(out, *p, len);
        out += len;
    }
    *out = '\0';
    return s;
}

void remove_from_string_array(char **parts, int i)
{
    free(parts[i]);
    do {
        parts[i] = parts[i + 1];
        i++;
    } while (parts[i - 1] != NULL);
}

/* Removes "." pieces and empty pieces after the first, and ".." with the
 * piece before it. The empty first piece stands for the root and is never
 * removed: ".." above the root stays at the root. */
static void normalise_pieces(char **parts)
{
    int i = 0;
    while (parts[i] != NULL) {
        DPRINTF(kDPrintfNames, "parts[%i] = %s\n", i, parts[i]);
        if (strcmp(parts[i], ".") == 0) {
            remove_from_string_array(parts, i);
        } else if (parts[i][0] == '\0' && i > 0) {
            remove_from_string_array(parts, i);
        } else if (strcmp(parts[i], "..") == 0) {
            remove_from_string_array(parts, i);
            bool prev_is_root = i == 1 && parts[0][0] == '\0';
            if (i > 0 && !prev_is_root) {
                remove_from_string_array(parts, i - 1);
                i--;
            }
        } else {
            i++;
        }
    }
}

/* The normalised absolute form of a relative `name` under the current
 * directory, malloc'ed; null when the directory cannot be read (also when it
 * is longer than the buffer) or memory runs out. */
static char *posix_absname(const char *name)
{
    char *cwd = (char *)malloc(kPathBufferSize);
    if (cwd == NULL)
        return NULL;
    if (getcwd(cwd, kPathBufferSize) == NULL) {
        free(cwd);
        return NULL;
    }
    size_t dir_len = strlen(cwd);
    size_t name_len = strlen(name);
    bool need_sep = dir_len > 0 && cwd[dir_len - 1] != '/';
    char *joined = (char *)malloc(dir_len + (need_sep ? 1 : 0) + name_len + 1);
    if (joined == NULL) {
        free(cwd);
        return NULL;
    }
    memcpy(joined, cwd, dir_len);
    size_t at = dir_len;
    if (need_sep)
        joined[at++] = '/';
    memcpy(joined + at, name, name_len + 1);
    DPRINTF(kDPrintfNames, "In __posix_absname: resolving %s in %s\n", name, cwd);
    free(cwd);

    char **parts = split_string(joined, '/');
    bool rooted = joined[0] == '/';
    free(joined);
    if (parts == NULL)
        return NULL;
    normalise_pieces(parts);
    char *result = join_string(parts, '/');
    free_string_array(parts);
    if (result != NULL && rooted && result[0] == '\0') {
        free(result);
        result = strdup("/");
    }
    return result;
}

const char *get_absname(file_ops_data *fo, const char *name)
{
    if (fo == NULL || name == NULL)
        return NULL;
    CU_HashEntry *e = CU_FindHashEntry(&fo->absnames, name);
    if (e != NULL)
        return (const char *)CU_GetHashValue(e);

    /* Own copy of the key: the name may live in a shared buffer that the
     * debug output's Python code lets another thread overwrite. */
    char *key = strdup(name);
    if (key == NULL)
        return NULL;
    char *result = key[0] == '/' ? strdup(key) : posix_absname(key);
    if (result == NULL) {
        free(key);
        return NULL;
    }
    int is_new;
    e = CU_CreateHashEntry(&fo->absnames, key, &is_new);
    if (e == NULL) {
        /* The answer must be owned by the cache; without an entry there is
         * no owner, so the caller gets what a failed resolution gives. */
        free(key);
        free(result);
        return NULL;
    }
    if (!is_new) {
        /* Another thread resolved it while the output ran: keep its answer. */
        free(result);
        result = (char *)CU_GetHashValue(e);
    } else {
        CU_SetHashValue(e, result);
    }
    DPRINTF(kDPrintfNames, "resolved %s to %s\n", key, result);
    free(key);
    return result;
}
