// The module keeps its file caches for the life of the process; the tests
// make many and free each, so that the leak checker sees only real leaks.
#ifndef TVELKOR_TESTS_FILEOPS_HELPERS_H
#define TVELKOR_TESTS_FILEOPS_HELPERS_H

#include "common/compat.h" // Python.h before any system header
#include "names/fileops.h"

#include <stdlib.h>

inline void free_file_ops_data(file_ops_data *fo)
{
    if (fo == NULL)
        return;
    CU_DeallocHashTable(&fo->absnames);
    CU_DeleteHashTable(&fo->not_found); // values are times, not buffers
    CU_DeallocHashTable(&fo->stat_results);
    free(fo);
}

#endif
