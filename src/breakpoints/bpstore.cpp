/* The breakpoint store: records filed by line number, the changed list, the
 * methods the server changes breakpoints with, and the deferred release that
 * keeps records alive while a walk that runs Python code holds them.
 *
 * Invariants: a record that is neither deleted nor freed is on the chain of
 * its line; a deleted record is on the changed list (and, only while the hit
 * test that fired it is still walking, on its chain as well); a freed record
 * is on the deferred list and on no other list except, transiently, the chain
 * a walk is about to unlink it from. */
#include "breakpoints/bpops.h"
#include "common/dprintf.h"
#include "common/pyref.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const int kLineKeyType = 4; /* int32 line numbers */

// Returns NULL so that a function handing back an object can set the error and leave in one
// statement. Any exception already set is replaced by MemoryError.
static PyObject *out_of_memory(void)
{
    PyErr_SetString(PyExc_MemoryError, "Out of memory");
    return NULL;
}

// Prepares the store before use. Until the line table has been initialised here, store_ready() is
// false, so lookups by line or id find nothing and tracer_set_break raises.
void tracer_init_bp_ops_data(bp_ops_data *store, co_registry_data *reg)
{
    CU_InitHashTable(&store->userbps, kLineKeyType);
    memset(store->line_filter, 0, sizeof store->line_filter);
    memset(store->line_chains, 0, sizeof store->line_chains);
    // Advanced rather than set to zero, so that a value remembered from before this call does not
    // match again.
    store->chain_generation++;
    store->changed_bps = NULL;
    store->next_bp_id = 1;
    CU_InitHashTable(&store->loaded_modules, 0);
    store->co_registry = reg;
    store->walkers = 0;
    store->deferred = NULL;
    store->empty_entries_pending = 0;
    store->reports = NULL;
    store->report_count = 0;
    store->report_capacity = 0;
    // The interned name is made once and kept by later calls. Failure is not fatal: the name stays
    // null and the error is cleared.
    if (store->file_attr_name == NULL) {
        store->file_attr_name = PyString_InternFromString("__file__");
        if (store->file_attr_name == NULL)
            PyErr_Clear();
    }
}

static void release_reports(bp_stop_report *reports, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        Py_XDECREF(reports[i].error_type);
        Py_XDECREF(reports[i].error_value);
    }
    free(reports);
}

/* The store lets go first: releasing an error may run Python code. */
static void clear_stop_reports(bp_ops_data *store)
{
    bp_stop_report *reports = store->reports;
    int32_t count = store->report_count;
    store->reports = NULL;
    store->report_count = 0;
    store->report_capacity = 0;
    release_reports(reports, count);
}

// Empties the store in dependent steps. Clearing all breaks leaves fired records on the changed
// list, collecting that list releases them, and the end of the walk frees them. Only then do the
// reports and module names go, and ids start again at 1.
void tracer_clear_bp_ops_data(bp_ops_data *store, co_registry_data *reg)
{
    tracer_clear_all_breaks(store);
    /* Only deleted records remain on the changed list now: collecting
     * releases them. */
    bp_walk_begin(store);
    tracer_clear_changed_bps(store);
    bp_walk_end(store);
    clear_stop_reports(store);
    tracer_clear_loaded_modules(store);
    store->changed_bps = NULL;
    store->next_bp_id = 1;
    store->co_registry = reg;
    store->sub_event_valid = 0;
    store->counted_frame = NULL;
}

Breakpoint *tracer_create_bp(bp_ops_data *store, const char *filename, int lineno, int enabled,
                               int temporary, PyObject *cond, int ignore_count)
{
    // The id is taken before anything can fail, so a refused condition or a failed allocation
    // still uses one up. Ids may therefore have gaps.
    uint32_t id = store->next_bp_id++;
    if (cond != NULL && cond != Py_None && !PyString_Check(cond))
        return NULL;
    // Zeroed memory leaves every pointer null, so tracer_free_bp can release a record that was
    // only half filled when a copy failed.
    Breakpoint *bp = (Breakpoint *)calloc(1, sizeof(Breakpoint));
    if (bp == NULL)
        return NULL;
    bp->id = id;
    bp->user_filename = strdup(filename);
    bp->lineno = lineno;
    bp->enabled = (int16_t)enabled;
    bp->temporary = (int16_t)temporary;
    bp->ignore_count = ignore_count;
    if (cond != NULL && cond != Py_None)
        bp->cond = strdup(PyString_AS_STRING(cond));
    // A null condition is an error only if one was asked for; with None or no condition, bp->cond
    // is meant to stay null.
    if (bp->user_filename == NULL || (cond != NULL && cond != Py_None && bp->cond == NULL)) {
        tracer_free_bp(bp);
        return NULL;
    }
    return bp;
}

/* Releases no hook: that is bp_walk_end's, which may run Python code. */
void tracer_free_bp(Breakpoint *bp)
{
    if (bp == NULL)
        return;
    free(bp->user_filename);
    free(bp->module_filename);
    free(bp->cond);
    bp_condition_release(bp->compiled);
    free(bp);
}

/* The record has left the changed list. Released twice is released once.
 * Records are freed when the outermost walk ends, so that releasing a hook
 * runs no Python code in the middle of a caller's loop. */
static void release_bp(bp_ops_data *store, Breakpoint *bp)
{
    // The flag stays set until the memory goes, and walks use it to skip records that are waiting
    // on the deferred list.
    if (bp->freed)
        return;
    // The begin and end pair makes one path serve both cases. Inside a caller's walk the count
    // goes from 1 to 2 and back, and the record waits; with no walk open it goes from 0 to 1 and
    // back, and the record is freed before this function returns.
    bp_walk_begin(store);
    bp->freed = 1;
    // next_changed now links the deferred list, so the record must already be off the changed
    // list, or that list would run on into this one. `next` is left alone for walks still standing
    // on the record.
    bp->next_changed = store->deferred;
    store->deferred = bp;
    bp_walk_end(store);
}

void bp_walk_begin(bp_ops_data *store) { store->walkers++; }

// Walks nest, and only the end that brings the count to zero does the work put off meanwhile:
// first it frees deferred records, then it deletes line entries whose chains became empty. Every
// bp_walk_begin needs exactly one matching end, and no record pointer may be kept past it without
// another walk open.
void bp_walk_end(bp_ops_data *store)
{
    if (--store->walkers > 0)
        return;
    /* Taken whole: code run by a hook's release finds an empty list. */
    Breakpoint *dead = store->deferred;
    store->deferred = NULL;
    while (dead != NULL) {
        Breakpoint *bp = dead;
        // Read before the record is freed, since the link lives inside it.
        dead = bp->next_changed;
        PyObject *hook = bp->hook;
        tracer_free_bp(bp);
        // Dropped last, when the record is gone and the rest of the list is held only by `dead`. A
        // hook's finaliser may call back into the store, and it then finds no half-released record
        // there.
        Py_XDECREF(hook);
    }
    // The count is tested again because releasing the hooks may have run Python code, and another
    // thread could have a walk open by now. In that case the flag stays set and the end of that
    // walk does the sweep.
    if (store->empty_entries_pending && store->walkers == 0) {
        store->empty_entries_pending = 0;
        CU_HashSearch search;
        for (CU_HashEntry *e = CU_FirstHashEntry(&store->userbps, &search); e != NULL;
             e = CU_NextHashEntry(&search)) {
            if (CU_GetHashValue(e) == NULL) {
                CU_DeleteHashEntry(e);
                store->chain_generation++;
            }
        }
    }
}

// `e` may be deleted here, so callers must not use it afterwards. While a walk is open the entry
// stays, with a null chain, because the walk's search may be standing on it; the outermost
// bp_walk_end sweeps it up.
static void drop_line_entry_if_empty(bp_ops_data *store, CU_HashEntry *e)
{
    if (CU_GetHashValue(e) != NULL)
        return;
    if (store->walkers > 0) {
        store->empty_entries_pending = 1;
    } else {
        CU_DeleteHashEntry(e);
        store->chain_generation++;
    }
}

/* Before init the tables are all zero and have no operations yet. */
static bool store_ready(const bp_ops_data *store)
{
    return store->userbps.findProc != NULL;
}

// Returns the first record of the line, or null. `*entry` tells two cases apart: null means the
// line has no entry, while an entry with a null chain is one waiting to be swept.
static Breakpoint *chain_of(bp_ops_data *store, int32_t lineno, CU_HashEntry **entry)
{
    CU_HashEntry *e = store_ready(store) ? CU_FindHashEntry(&store->userbps, &lineno) : NULL;
    if (entry != NULL)
        *entry = e;
    return e != NULL ? (Breakpoint *)CU_GetHashValue(e) : NULL;
}

// Puts the record at the front of its line's chain, so the newest comes first. On failure nothing
// has changed and the caller still owns the record.
int tracer_add_userbp(bp_ops_data *store, Breakpoint *bp)
{
    int32_t key = bp->lineno;
    int is_new;
    CU_HashEntry *e = CU_CreateHashEntry(&store->userbps, &key, &is_new);
    if (e == NULL)
        return 0;
    // The mask equals a remainder only if kLineFilterBits is a power of two. The bit number is
    // then split into a word and a place in it: bit 70 is word 1 (70 >> 6), place 6 (70 & 63).
    // Lines may share a bit, so a set bit means only that a breakpoint may be there.
    uint32_t bit = (uint32_t)key & (kLineFilterBits - 1);
    store->line_filter[bit >> 6] |= (uint64_t)1 << (bit & 63);
    bp->next = (Breakpoint *)CU_GetHashValue(e);
    CU_SetHashValue(e, bp);
    store->chain_generation++;
    // line_generation advances when a breakpoint is added, enabled or given its module file, all
    // of which can make a line matter that did not before. Removing or disabling one leaves it
    // alone.
    store->line_generation++;
    return 1;
}

/* The record keeps its `next`: a walk standing on it goes on from there. */
void tracer_del_userbp(bp_ops_data *store, Breakpoint *bp)
{
    CU_HashEntry *e;
    Breakpoint *prev = NULL;
    // `prev` trails one record behind. Unlinking B from A, B, C writes C into A; unlinking A
    // writes B into the table entry, and only that second case changes the head and advances
    // chain_generation.
    for (Breakpoint *cur = chain_of(store, bp->lineno, &e); cur != NULL; prev = cur, cur = cur->next) {
        if (cur != bp)
            continue;
        if (prev != NULL) {
            prev->next = cur->next;
        } else {
            CU_SetHashValue(e, cur->next);
            store->chain_generation++;
        }
        // The entry may be gone after this call, so the loop must not go on.
        drop_line_entry_if_empty(store, e);
        return;
    }
}

void tracer_add_changed_bp(bp_ops_data *store, Breakpoint *bp)
{
    // The flag makes adding twice harmless. Without it a second push would overwrite next_changed
    // and could close the list into a ring.
    if (bp->in_changed_list)
        return;
    bp->in_changed_list = 1;
    bp->next_changed = store->changed_bps;
    store->changed_bps = bp;
}

void tracer_remove_bp_from_changed(bp_ops_data *store, Breakpoint *bp)
{
    // `link` points at the pointer that leads to the record, be it the list head or a
    // predecessor's next_changed, so the first record needs no case of its own.
    Breakpoint **link = &store->changed_bps;
    while (*link != NULL && *link != bp)
        link = &(*link)->next_changed;
    // A record not on the list is left untouched. Its next_changed may be linking the deferred
    // list, and clearing it would cut off the records behind it.
    if (*link == NULL)
        return;
    *link = bp->next_changed;
    bp->next_changed = NULL;
    bp->in_changed_list = 0;
}

// Collects the list: live records merely leave it and may be added again at their next change,
// while deleted ones are released. Callers hold a walk open, so that no hook is released in the
// middle of the loop.
void tracer_clear_changed_bps(bp_ops_data *store)
{
    Breakpoint *bp = store->changed_bps;
    store->changed_bps = NULL;
    while (bp != NULL) {
        // Saved first, because the link is cleared below and release_bp uses the same field for
        // the deferred list.
        Breakpoint *next = bp->next_changed;
        bp->next_changed = NULL;
        bp->in_changed_list = 0;
        if (bp->deleted)
            release_bp(store, bp);
        bp = next;
    }
}

PyObject *tracer_python_bp_data(Breakpoint *bp)
{
    PyObject *t = Py_BuildValue("(siIiizii)", bp->user_filename, (int)bp->lineno, (unsigned int)bp->id,
                                bp->enabled ? 1 : 0, bp->temporary ? 1 : 0, bp->cond, (int)bp->ignore_count,
                                (int)bp->hit_count);
    return t != NULL ? t : out_of_memory();
}

/* Creating the items may run Python code (a collection's finalisers). */
PyObject *tracer_get_changed_bps_lists(bp_ops_data *store)
{
    PyRef deleted = PyRef::steal(PyList_New(0));
    PyRef changed = PyRef::steal(PyList_New(0));
    PyRef pair = PyRef::steal(PyTuple_New(2));
    if (!deleted || !changed || !pair)
        return out_of_memory();
    // The walk keeps the records' memory valid while items are made, even if Python code run
    // meanwhile clears breakpoints.
    bp_walk_begin(store);
    bool ok = true;
    for (Breakpoint *bp = store->changed_bps; bp != NULL && ok; bp = bp->next_changed) {
        // A freed record's next_changed leads along the deferred list, so following it would
        // report records that are no longer on the changed list.
        if (bp->freed)
            break; /* the list was collected meanwhile */
        // A deleted breakpoint is reported by its id alone, a changed one by its full data.
        PyRef item = PyRef::steal(bp->deleted ? Py_BuildValue("I", (unsigned int)bp->id)
                                              : tracer_python_bp_data(bp));
        ok = item && PyList_Append(bp->deleted ? deleted.get() : changed.get(), item.get()) == 0;
    }
    // The list is emptied only after every item was made. After a failure it is kept, and the next
    // call can report the same changes.
    if (ok)
        tracer_clear_changed_bps(store);
    bp_walk_end(store);
    if (!ok)
        return out_of_memory();
    // PyTuple_SET_ITEM takes over the reference, hence release() and not get().
    PyTuple_SET_ITEM(pair.get(), 0, deleted.release());
    PyTuple_SET_ITEM(pair.get(), 1, changed.release());
    return pair.release();
}

// Creates a record, files it by line and tries to attach it to a loaded module. Returns the new
// id, or (uint32_t)-1, which is 4294967295, on failure.
uint32_t tracer_set_break(bp_ops_data *store, const char *filename, int lineno, int enabled, int temporary,
                            PyObject *cond, int ignore_count)
{
    if (!store_ready(store)) {
        PyErr_SetString(PyExc_RuntimeError, "the tracer is not initialised");
        return (uint32_t)-1;
    }
    Breakpoint *bp = tracer_create_bp(store, filename, lineno, enabled, temporary, cond, ignore_count);
    if (bp == NULL)
        return (uint32_t)-1;
    if (!tracer_add_userbp(store, bp)) {
        tracer_free_bp(bp);
        return (uint32_t)-1;
    }
    // Copied out because the record may be freed by the end of the walk, before the id is
    // returned.
    uint32_t id = bp->id;
    /* Resolution writes debug output; the record must outlive a clear made
     * meanwhile by another thread. */
    bp_walk_begin(store);
    // Finding no loaded module counts as success: the breakpoint waits until
    // tracer_resolve_bp_filenames enters its file. Zero comes back only when copying the name
    // fails.
    int resolved = tracer_find_bp_filename_synonyms(store, bp);
    // A record already marked freed was cleared by someone else in the meantime, who also took it
    // off its chain; only one still in place has to be undone here.
    if (!resolved && !bp->freed) {
        tracer_del_userbp(store, bp);
        release_bp(store, bp);
    }
    bp_walk_end(store);
    return resolved ? id : (uint32_t)-1;
}

/* A deleted record has left the server's view: only a walk still standing
 * on its chain sees it there. */
static bool selects(const Breakpoint *bp, const char *filename)
{
    return !bp->freed && !bp->deleted && strcmp(bp->user_filename, filename) == 0;
}

// Removes the line's breakpoints whose user_filename is exactly this text; no synonyms are tried.
// The chain is relinked in one pass: with A, B, C and only B matching, A's next becomes C and the
// head stays A.
void tracer_clear_breaks(bp_ops_data *store, const char *filename, int lineno)
{
    CU_HashEntry *e;
    Breakpoint *head = chain_of(store, lineno, &e);
    if (e == NULL)
        return;
    bp_walk_begin(store);
    Breakpoint *prev = NULL;
    for (Breakpoint *bp = head; bp != NULL;) {
        Breakpoint *next = bp->next;
        if (selects(bp, filename)) {
            if (prev != NULL)
                prev->next = next;
            else
                head = next;
            // Must come before release_bp, which reuses the link of the changed list.
            tracer_remove_bp_from_changed(store, bp);
            release_bp(store, bp);
        } else {
            prev = bp;
        }
        bp = next;
    }
    // The new head is written once, after the pass, and may be null. The entry is still valid here
    // because it is dropped only afterwards.
    CU_SetHashValue(e, head);
    store->chain_generation++;
    drop_line_entry_if_empty(store, e);
    bp_walk_end(store);
}

void tracer_enable_breaks(bp_ops_data *store, const char *filename, int lineno, int enabled)
{
    for (Breakpoint *bp = chain_of(store, lineno, NULL); bp != NULL; bp = bp->next) {
        if (selects(bp, filename))
            bp->enabled = enabled ? 1 : 0;
    }
    // Advanced even if no record matched. Disabling needs no advance, for it adds no line at which
    // to stop.
    if (enabled)
        store->line_generation++;
}

void tracer_ignore_breaks(bp_ops_data *store, const char *filename, int lineno, int count)
{
    for (Breakpoint *bp = chain_of(store, lineno, NULL); bp != NULL; bp = bp->next) {
        if (selects(bp, filename))
            bp->ignore_count = count;
    }
}

/* A condition of the wrong type still removes the old one, then raises. */
int tracer_set_breaks_cond(bp_ops_data *store, const char *filename, int lineno, PyObject *cond)
{
    bool is_text = PyString_Check(cond);
    bool out_of_mem = false;
    // Every matching record gets its own copy of the text, since each one frees its own. A failed
    // copy leaves that record without a condition, and the loop goes on to the others before the
    // error is raised.
    for (Breakpoint *bp = chain_of(store, lineno, NULL); bp != NULL; bp = bp->next) {
        if (!selects(bp, filename))
            continue;
        free(bp->cond);
        bp->cond = NULL;
        if (is_text) {
            bp->cond = strdup(PyString_AS_STRING(cond));
            out_of_mem = out_of_mem || bp->cond == NULL;
        }
    }
    if (!is_text && cond != Py_None) {
        PyErr_SetString(PyExc_TypeError, "condition must be None or a string");
        return -1;
    }
    if (out_of_mem) {
        out_of_memory();
        return -1;
    }
    return 0;
}

// Releases all records except fired ones, which leave their chains but stay on the changed list
// until they are collected.
void tracer_clear_all_breaks(bp_ops_data *store)
{
    bp_walk_begin(store);
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&store->userbps, &search); e != NULL;
         e = CU_NextHashEntry(&search)) {
        for (Breakpoint *bp = (Breakpoint *)CU_GetHashValue(e); bp != NULL;) {
            Breakpoint *next = bp->next;
            if (!bp->deleted) { /* a fired one is still to be reported */
                tracer_remove_bp_from_changed(store, bp);
                release_bp(store, bp);
            }
            bp = next;
        }
        // The whole chain is dropped at once, fired records included; each record keeps its own
        // `next` for any walk standing on it.
        CU_SetHashValue(e, NULL);
    }
    store->chain_generation++;
    // This function's own walk counts as one, so a count above 1 means a caller is walking too and
    // its search needs the table to stay. The entries are then only marked for sweeping, and the
    // filter keeps its old bits, which at worst claim a line that has no breakpoint.
    if (store->walkers > 1) {
        store->empty_entries_pending = 1;
    } else {
        CU_DeleteHashTable(&store->userbps);
        CU_InitHashTable(&store->userbps, kLineKeyType);
        memset(store->line_filter, 0, sizeof store->line_filter);
    }
    bp_walk_end(store);
}

/* Creating the items may run Python code. */
PyObject *tracer_get_breaks(bp_ops_data *store, const char *filename, int lineno)
{
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return out_of_memory();
    bp_walk_begin(store);
    bool ok = true;
    // Stepping to bp->next after an item was made is sound because a record removed meanwhile
    // keeps both its memory and its link until the walk ends.
    for (Breakpoint *bp = chain_of(store, lineno, NULL); bp != NULL && ok; bp = bp->next) {
        if (!selects(bp, filename))
            continue;
        PyRef item = PyRef::steal(Py_BuildValue("(Iiizii)", (unsigned int)bp->id, bp->enabled ? 1 : 0,
                                                bp->temporary ? 1 : 0, bp->cond, (int)bp->ignore_count,
                                                (int)bp->hit_count));
        ok = item && PyList_Append(list.get(), item.get()) == 0;
    }
    bp_walk_end(store);
    return ok ? list.release() : out_of_memory();
}

// Like tracer_get_breaks but over every line, so each item starts with the line number. Lines come
// in the order of the hash table, not sorted.
PyObject *tracer_get_file_breaks(bp_ops_data *store, const char *filename)
{
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return out_of_memory();
    bp_walk_begin(store);
    bool ok = true;
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&store->userbps, &search); e != NULL && ok;
         e = CU_NextHashEntry(&search)) {
        for (Breakpoint *bp = (Breakpoint *)CU_GetHashValue(e); bp != NULL && ok; bp = bp->next) {
            if (!selects(bp, filename))
                continue;
            PyRef item = PyRef::steal(Py_BuildValue("(iIiizii)", (int)bp->lineno, (unsigned int)bp->id,
                                                    bp->enabled ? 1 : 0, bp->temporary ? 1 : 0, bp->cond,
                                                    (int)bp->ignore_count, (int)bp->hit_count));
            ok = item && PyList_Append(list.get(), item.get()) == 0;
        }
    }
    bp_walk_end(store);
    return ok ? list.release() : out_of_memory();
}

/* -- stop reports ------------------------------------------------------ */

/* Takes over the error references. A report of another event is stale:
 * its stop callback has come and gone, or never came. */
void bp_record_stop(bp_ops_data *store, const Breakpoint *bp, int32_t event, PyObject *error_type,
                    PyObject *error_value)
{
    const void *tstate = PyThreadState_GET();
    // Reports pile up only for one event on one thread, as when several breakpoints on a line stop
    // together. The first report of another event or thread discards the earlier ones.
    if (store->report_count > 0 && (store->report_tstate != tstate || store->report_event != event))
        clear_stop_reports(store);
    if (store->report_count == store->report_capacity) {
        // Room grows to 4, 8, 16 and so on, and is kept until the reports are taken or cleared.
        int32_t capacity = store->report_capacity > 0 ? 2 * store->report_capacity : 4;
        bp_stop_report *grown =
            (bp_stop_report *)realloc(store->reports, (size_t)capacity * sizeof(bp_stop_report));
        // When realloc fails the old array stays valid and in the store, so earlier reports are
        // kept. Only the new one is dropped, and its references with it, since this function owns
        // them.
        if (grown == NULL) {
            /* The stop happens all the same, unexplained. */
            Py_XDECREF(error_type);
            Py_XDECREF(error_value);
            return;
        }
        store->reports = grown;
        store->report_capacity = capacity;
    }
    store->report_tstate = tstate;
    store->report_event = event;
    bp_stop_report *report = &store->reports[store->report_count++];
    report->id = bp->id;
    report->error_type = error_type;
    report->error_value = error_value;
}

// Gives (id, None) for a stop without an error and (id, (type, value)) for one with an error,
// where a missing value becomes None.
static PyObject *report_item(const bp_stop_report *report)
{
    if (report->error_type == NULL)
        return Py_BuildValue("(IO)", (unsigned int)report->id, Py_None);
    return Py_BuildValue("(I(OO))", (unsigned int)report->id, report->error_type,
                         report->error_value != NULL ? report->error_value : Py_None);
}

// Returns the pair of deleted and changed lists, or with stops a triple whose third item lists the
// stop reports. Without stops, pending reports stay in the store for a later call.
PyObject *bp_callback_lists(bp_ops_data *store, bool with_stops, int32_t event)
{
    PyRef pair = PyRef::steal(tracer_get_changed_bps_lists(store));
    if (!pair || !with_stops)
        return pair.release();
    /* Taken whole, since making the items may run Python code. */
    bp_stop_report *reports = store->reports;
    int32_t count = store->report_count;
    // Compared before the store lets go of the reports. Those of another thread or event are still
    // taken and released, but the list handed out stays empty.
    bool current = store->report_tstate == (const void *)PyThreadState_GET() && store->report_event == event;
    store->reports = NULL;
    store->report_count = 0;
    store->report_capacity = 0;
    PyRef stops = PyRef::steal(PyList_New(0));
    bool ok = (bool)stops;
    for (int32_t i = 0; ok && current && i < count; i++) {
        PyRef item = PyRef::steal(report_item(&reports[i]));
        ok = item && PyList_Append(stops.get(), item.get()) == 0;
    }
    release_reports(reports, count);
    PyRef triple = PyRef::steal(ok ? PyTuple_New(3) : NULL);
    if (!triple)
        return out_of_memory();
    for (int i = 0; i < 2; i++) {
        PyObject *list = PyTuple_GET_ITEM(pair.get(), i);
        // The item is borrowed from the pair, which drops its own reference on return, while
        // SET_ITEM takes one over; the triple therefore needs a reference of its own.
        Py_INCREF(list);
        PyTuple_SET_ITEM(triple.get(), i, list);
    }
    PyTuple_SET_ITEM(triple.get(), 2, stops.release());
    return triple.release();
}

/* -- our methods by id ------------------------------------------------- */

static Breakpoint *find_by_id(bp_ops_data *store, uint32_t id)
{
    if (!store_ready(store))
        return NULL;
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&store->userbps, &search); e != NULL;
         e = CU_NextHashEntry(&search)) {
        for (Breakpoint *bp = (Breakpoint *)CU_GetHashValue(e); bp != NULL; bp = bp->next) {
            if (bp->id == id && !bp->freed && !bp->deleted)
                return bp;
        }
    }
    return NULL;
}

// Use this where an unknown id is the caller's mistake: it sets a ValueError as well as returning
// null.
static Breakpoint *known_bp(bp_ops_data *store, uint32_t id)
{
    Breakpoint *bp = find_by_id(store, id);
    if (bp == NULL)
        PyErr_Format(PyExc_ValueError, "no breakpoint %u", (unsigned int)id);
    return bp;
}

/* The changes of change_break, read and checked before any is made. */
struct bp_changes {
    int enabled;        /* -1: unchanged */
    bool set_cond;
    char *cond;         /* malloc'ed, or null for none */
    bool set_ignore;
    int32_t ignore_count;
    bool set_hit;
    int16_t hit_op;
    int32_t hit_value;
    bool set_hook;
    PyObject *hook;     /* borrowed from the dict; null for none */
};

static int int_change(const char *name, PyObject *value, int32_t *out)
{
    // bool is a subclass of int in Python, so True and False are accepted as 1 and 0.
    if (!PyInt_Check(value) && !PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "change_break: '%s' takes an int", name);
        return -1;
    }
    long v = PyInt_AsLong(value);
    // -1 is both a legal value and PyInt_AsLong's error mark, so the exception state decides. The
    // explicit limits matter where long has 64 bits: 3000000000 converts without error but does
    // not fit int32.
    if ((v == -1 && PyErr_Occurred()) || v < INT32_MIN || v > INT32_MAX) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "change_break: '%s' is out of range", name);
        return -1;
    }
    *out = (int32_t)v;
    return 0;
}

static int hit_condition_change(PyObject *value, bp_changes *c)
{
    // The two tables run in parallel: the operator at index i means the code at index i, so an
    // addition must go into both at the same place.
    static const char *const kOperators[] = {"==", ">=", ">", "<=", "<", "%"};
    static const int16_t kOps[] = {kHitEqual, kHitAtLeast, kHitMore, kHitAtMost, kHitLess, kHitMultiple};
    c->set_hit = true;
    // kHitNone serves twice: it is the result for None, which removes the hit condition, and the
    // sign after the loop that no operator matched.
    c->hit_op = kHitNone;
    c->hit_value = 0;
    if (value == Py_None)
        return 0;
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2 || !PyString_Check(PyTuple_GET_ITEM(value, 0))) {
        PyErr_SetString(PyExc_TypeError, "change_break: 'hit_condition' takes None or (operator, count)");
        return -1;
    }
    if (int_change("hit_condition", PyTuple_GET_ITEM(value, 1), &c->hit_value) != 0)
        return -1;
    const char *op = PyString_AS_STRING(PyTuple_GET_ITEM(value, 0));
    for (int i = 0; i < (int)(sizeof kOps / sizeof kOps[0]); i++) {
        if (strcmp(op, kOperators[i]) == 0)
            c->hit_op = kOps[i];
    }
    if (c->hit_op == kHitNone) {
        PyErr_Format(PyExc_ValueError, "change_break: unknown hit condition operator '%.20s'", op);
        return -1;
    }
    // The count is a divisor for this operator, so zero and negative numbers are refused here:
    // ('%', 3) passes, ('%', 0) raises ValueError.
    if (c->hit_op == kHitMultiple && c->hit_value <= 0) {
        PyErr_SetString(PyExc_ValueError, "change_break: a hit condition '%' needs a count above 0");
        return -1;
    }
    return 0;
}

static int read_change(PyObject *key, PyObject *value, bp_changes *c)
{
    const char *name = PyString_Check(key) ? PyString_AS_STRING(key) : "";
    int32_t number;
    if (strcmp(name, "enabled") == 0) {
        if (int_change(name, value, &number) != 0)
            return -1;
        // Reduced to 0 or 1, so that a given value of -1 means enabled and is not mistaken for the
        // mark of no change.
        c->enabled = number != 0 ? 1 : 0;
    } else if (strcmp(name, "cond") == 0) {
        if (value != Py_None && !PyString_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "change_break: 'cond' takes None or a string");
            return -1;
        }
        free(c->cond);
        c->cond = NULL;
        c->set_cond = true;
        // Copied at once; the copy belongs to `c` until tracer_change_break hands it to the record
        // or frees it.
        if (value != Py_None && (c->cond = strdup(PyString_AS_STRING(value))) == NULL) {
            out_of_memory();
            return -1;
        }
    } else if (strcmp(name, "ignore_count") == 0) {
        if (int_change(name, value, &c->ignore_count) != 0)
            return -1;
        c->set_ignore = true;
    } else if (strcmp(name, "hit_condition") == 0) {
        return hit_condition_change(value, c);
    } else if (strcmp(name, "hook") == 0) {
        if (value != Py_None && !PyCallable_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "change_break: 'hook' takes None or a callable");
            return -1;
        }
        c->set_hook = true;
        c->hook = value != Py_None ? value : NULL;
    } else {
        // repr may itself fail; the message then shows a question mark, and PyErr_Format replaces
        // the exception repr raised.
        PyRef text = PyRef::steal(PyObject_Repr(key));
        PyErr_Format(PyExc_ValueError, "change_break: unknown change %.200s",
                     text ? PyString_AsString(text.get()) : "?");
        return -1;
    }
    return 0;
}

// Works in two stages: the whole dict is read and checked into `c`, then the breakpoint is looked
// up and changed. A bad key, a bad value or an unknown id therefore leaves the breakpoint exactly
// as it was.
int tracer_change_break(bp_ops_data *store, uint32_t id, PyObject *changes)
{
    bp_changes c;
    memset(&c, 0, sizeof c);
    c.enabled = -1;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    bool ok = true;
    while (ok && PyDict_Next(changes, &pos, &key, &value))
        ok = read_change(key, value, &c) == 0;
    Breakpoint *bp = ok ? known_bp(store, id) : NULL;
    if (bp == NULL) {
        // Only the condition text is owned by `c`; the hook is borrowed and needs no release.
        free(c.cond);
        return -1;
    }
    // Holds the previous hook until the function returns, so that its finaliser, which may run
    // Python code, sees the record with all its changes made.
    PyRef old_hook;
    if (c.enabled >= 0) {
        bp->enabled = (int16_t)c.enabled;
        if (c.enabled)
            store->line_generation++;
    }
    if (c.set_cond) {
        free(bp->cond);
        // Ownership of the text moves to the record. The compiled form belonged to the old text
        // and is dropped with it.
        bp->cond = c.cond;
        bp_condition_release(bp->compiled);
        bp->compiled = NULL;
    }
    if (c.set_ignore)
        bp->ignore_count = c.ignore_count;
    if (c.set_hit) {
        bp->hit_op = c.hit_op;
        bp->hit_value = c.hit_value;
        // A new hit condition starts counting afresh, while hit_count, the number reported to the
        // server, carries on.
        bp->hit_passes = 0;
    }
    if (c.set_hook) {
        old_hook = PyRef::steal(bp->hook);
        // The dict only lent the hook, so the record takes a reference of its own; bp_walk_end
        // drops it when the record is freed.
        Py_XINCREF(c.hook);
        bp->hook = c.hook;
    }
    return 0;
}

int tracer_clear_break(bp_ops_data *store, uint32_t id)
{
    Breakpoint *bp = known_bp(store, id);
    if (bp == NULL)
        return -1;
    // The record leaves its chain, then the changed list, and is released last, because releasing
    // reuses the changed list's link. It is freed when the outermost walk ends, which may be this
    // one.
    bp_walk_begin(store);
    tracer_del_userbp(store, bp);
    tracer_remove_bp_from_changed(store, bp);
    release_bp(store, bp);
    bp_walk_end(store);
    return 0;
}
