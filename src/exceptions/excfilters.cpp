/* Ignored exception locations and ignored handlers.
 *
 * The location table is keyed by a location's hash number (4-byte keys);
 * each entry heads a chain of ExcFilter records, one per file, owned by the
 * chain. Two locations with the same number in the same file are one
 * location: the location objects themselves are never compared. Lookup and
 * adding compare file names by identity of the file; removal compares them
 * byte for byte. */
#include "common/dprintf.h"
#include "common/pyref.h"
#include "exceptions/exceptops.h"

#include <stdlib.h>
#include <string.h>

static bool is_int_like(PyObject *o)
{
    return PyInt_Check(o) || PyLong_Check(o);
}

/* The hash number of a location: an int, or the sum of the first two items
 * of a tuple. Anything else has no meaning as a location: -1 with TypeError
 * set, rather than the conversion's own error left behind. */
static int _get_exc_ignore_hash_number(PyObject *location, int32_t *number)
{
    long a = 0, b = 0;
    if (PyTuple_Check(location)) {
        if (PyTuple_GET_SIZE(location) < 2 || !is_int_like(PyTuple_GET_ITEM(location, 0)) ||
            !is_int_like(PyTuple_GET_ITEM(location, 1)))
            goto bad;
        a = PyInt_AsLong(PyTuple_GET_ITEM(location, 0));
        if (a == -1 && PyErr_Occurred())
            goto bad;
        b = PyInt_AsLong(PyTuple_GET_ITEM(location, 1));
        if (b == -1 && PyErr_Occurred())
            goto bad;
    } else {
        if (!is_int_like(location))
            goto bad;
        a = PyInt_AsLong(location);
        if (a == -1 && PyErr_Occurred())
            goto bad;
    }
    /* Wraps like the 32-bit sum it is, without signed overflow. */
    *number = (int32_t)(uint32_t)((unsigned long)a + (unsigned long)b);
    return 0;
bad:
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "exception location must be an int or a tuple of two ints");
    return -1;
}

int exc_location_check(PyObject *location)
{
    int32_t number;
    return _get_exc_ignore_hash_number(location, &number);
}

void tracer_init_exception_filters(CU_HashTable *table)
{
    CU_InitHashTable(table, 4);
}

void tracer_free_exc_filter(ExcFilter *record)
{
    Py_XDECREF(record->location);
    free(record->filename);
    free(record);
}

/* Releasing a location may run Python code that uses the table: the
 * table is emptied before anything is released, and what that code adds
 * stays. */
void tracer_clear_exception_filters(CU_HashTable *table)
{
    CU_HashTable old;
    CU_MoveHashTable(&old, table);
    if (table->findProc == NULL)
        CU_InitHashTable(table, 4);
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&old, &search); e != NULL; e = CU_NextHashEntry(&search)) {
        ExcFilter *record = (ExcFilter *)CU_GetHashValue(e);
        CU_SetHashValue(e, NULL);
        while (record != NULL) {
            ExcFilter *next = record->next;
            tracer_free_exc_filter(record);
            record = next;
        }
    }
    CU_DeleteHashTable(&old);
}

static ExcFilter *find_in_chain(CU_HashTable *table, file_ops_data *fo, const char *filename, int32_t number)
{
    CU_HashEntry *e = CU_FindHashEntry(table, &number);
    if (e == NULL)
        return NULL;
    for (ExcFilter *r = (ExcFilter *)CU_GetHashValue(e); r != NULL; r = r->next) {
        if (samefile(fo, filename, r->filename))
            return r;
    }
    return NULL;
}

/* A location that is no location is never ignored; its error is dropped. */
ExcFilter *tracer_exc_filtered(CU_HashTable *table, file_ops_data *fo, const char *filename, PyObject *location)
{
    int32_t number;
    if (filename == NULL || location == NULL || _get_exc_ignore_hash_number(location, &number) != 0) {
        PyErr_Clear();
        return NULL;
    }
    return find_in_chain(table, fo, filename, number);
}

/* Null on failure, with TypeError for a bad location and MemoryError when
 * memory runs out. */
ExcFilter *tracer_add_exc_filter(CU_HashTable *table, file_ops_data *fo, const char *filename, PyObject *location)
{
    int32_t number;
    if (_get_exc_ignore_hash_number(location, &number) != 0)
        return NULL;
    ExcFilter *found = find_in_chain(table, fo, filename, number);
    if (found != NULL)
        return found;

    ExcFilter *record = (ExcFilter *)calloc(1, sizeof(ExcFilter));
    char *copy = strdup(filename);
    if (record == NULL || copy == NULL) {
        free(record);
        free(copy);
        PyErr_SetString(PyExc_MemoryError, "Out of memory");
        return NULL;
    }
    record->filename = copy;
    Py_INCREF(location);
    record->location = location;
    record->next = NULL;

    int is_new = 0;
    CU_HashEntry *e = CU_CreateHashEntry(table, &number, &is_new);
    if (e == NULL) {
        PyErr_SetString(PyExc_MemoryError, "Out of memory");
        tracer_free_exc_filter(record);
        return NULL;
    }
    record->next = (ExcFilter *)CU_GetHashValue(e);
    CU_SetHashValue(e, record);
    return record;
}

void tracer_del_exc_filter(CU_HashTable *table, const char *filename, PyObject *location)
{
    int32_t number;
    if (_get_exc_ignore_hash_number(location, &number) != 0) {
        PyErr_Clear();
        return;
    }
    CU_HashEntry *e = CU_FindHashEntry(table, &number);
    if (e == NULL)
        return;
    ExcFilter *prev = NULL;
    for (ExcFilter *r = (ExcFilter *)CU_GetHashValue(e); r != NULL; prev = r, r = r->next) {
        if (strcmp(r->filename, filename) != 0)
            continue;
        if (prev == NULL) {
            CU_SetHashValue(e, r->next);
            if (r->next == NULL)
                CU_DeleteHashEntry(e);
        } else {
            prev->next = r->next;
        }
        tracer_free_exc_filter(r);
        return;
    }
}

/* The regular-expression parser raises and catches an IndexError of its own
 * on every compile; the line depends on the interpreter version. */
int tracer_exc_filtered_hack(const char *filename, int line)
{
    static const char kName[] = "sre_parse.py";
    const size_t n = sizeof(kName) - 1;
    if (filename == NULL || line != TV_SRE_PARSE_IGNORED_LINE)
        return 0;
    size_t len = strlen(filename);
    return len >= n && strcmp(filename + len - n, kName) == 0;
}

/* Hot path in the unhandled mode: two dictionary reads per frame at most. */
int frame_handlers_ignored(PyObject *frame, PyObject *ignored)
{
    if (!tv_is_py_frame(frame) || ignored == NULL || !PyDict_Check(ignored))
        return 0;
    if (PyDict_Size(ignored) == 0)
        return 0;
    /* PyDict_GetItem drops any error of hashing or comparing the key. */
    if (PyDict_GetItem(ignored, (PyObject *)((PyFrameObject *)frame)->f_code) != NULL)
        return 1;
    return PyDict_GetItem(ignored, frame) != NULL;
}
