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

#include <stdlib.h>
#include <string.h>

// Both places that initialise userbps use this one key type. Keys are passed by address, so a
// caller needs an int32_t variable to point at.
static const int kLineKeyType = 4; /* int32 line numbers */

// Returns null so that a caller returning an object can raise and leave in one statement.
static PyObject *out_of_memory(void)
{
    PyErr_SetString(PyExc_MemoryError, "Out of memory");
    return NULL;
}

// Builds an empty store. The line filter is zeroed together with userbps because its bits describe
// that table. file_attr_name is created only if it is still null, so a repeated init keeps the
// reference it already owns.
void tracer_init_bp_ops_data(bp_ops_data *store, co_registry_data *reg)
{
    CU_InitHashTable(&store->userbps, kLineKeyType);
    memset(store->line_filter, 0, sizeof store->line_filter);
    store->changed_bps = NULL;
    store->next_bp_id = 1;
    CU_InitHashTable(&store->loaded_modules, 0);
    store->co_registry = reg;
    store->walkers = 0;
    store->deferred = NULL;
    store->empty_entries_pending = 0;
    if (store->file_attr_name == NULL) {
        store->file_attr_name = PyString_InternFromString("__file__");
        if (store->file_attr_name == NULL)
            PyErr_Clear();
    }
}

// Empties the store for another session. The order matters: tracer_clear_all_breaks passes over
// fired temporary breakpoints, and they are then reachable through the changed list alone, so that
// list must be collected before its head is reset.
void tracer_clear_bp_ops_data(bp_ops_data *store, co_registry_data *reg)
{
    tracer_clear_all_breaks(store);
    /* Only deleted records remain on the changed list now: collecting
     * releases them. */
    tracer_clear_changed_bps(store);
    tracer_clear_loaded_modules(store);
    store->changed_bps = NULL;
    // Numbering starts again, so an id from before the reset may be given out a second time.
    store->next_bp_id = 1;
    store->co_registry = reg;
    // Otherwise an answer kept from before the reset could be taken by a question asked after it.
    store->sub_event_valid = 0;
}

// Builds a record that is on no list yet; the caller owns it until it is filed. Null and None both
// mean no condition, and any other non-string yields null. The id is taken first, so a failed
// creation still uses up a number.
Breakpoint *tracer_create_bp(bp_ops_data *store, const char *filename, int lineno, int enabled,
                               int temporary, PyObject *cond, int ignore_count)
{
    uint32_t id = store->next_bp_id++;
    if (cond != NULL && cond != Py_None && !PyString_Check(cond))
        return NULL;
    // Zeroed memory makes a half-built record fit for tracer_free_bp, and starts hit_count,
    // deleted, freed and in_changed_list at 0.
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
    if (bp->user_filename == NULL || (cond != NULL && cond != Py_None && bp->cond == NULL)) {
        tracer_free_bp(bp);
        return NULL;
    }
    return bp;
}

// Frees at once, whether or not a walk is open. Once a record has been filed, release_bp is the
// way to let go of it.
void tracer_free_bp(Breakpoint *bp)
{
    if (bp == NULL)
        return;
    free(bp->user_filename);
    free(bp->module_filename);
    free(bp->cond);
    free(bp);
}

/* The record has left the changed list. Released twice is released once. */
static void release_bp(bp_ops_data *store, Breakpoint *bp)
{
    if (bp->freed)
        return;
    // next_changed now links the deferred list, which is why the record must be off the changed
    // list first. The strings stay allocated too, so a walk can still read them.
    if (store->walkers > 0) {
        bp->freed = 1;
        bp->next_changed = store->deferred;
        store->deferred = bp;
        return;
    }
    tracer_free_bp(bp);
}

void bp_walk_begin(bp_ops_data *store) { store->walkers++; }

// Walks nest and are only counted. tracer_set_break opens one and tracer_find_bp_filename_synonyms
// a second: the inner end takes walkers from 2 to 1 and frees nothing, the outer takes it to 0 and
// frees everything deferred.
void bp_walk_end(bp_ops_data *store)
{
    if (--store->walkers > 0)
        return;
    while (store->deferred != NULL) {
        Breakpoint *bp = store->deferred;
        store->deferred = bp->next_changed;
        tracer_free_bp(bp);
    }
    if (store->empty_entries_pending) {
        store->empty_entries_pending = 0;
        CU_HashSearch search;
        for (CU_HashEntry *e = CU_FirstHashEntry(&store->userbps, &search); e != NULL;
             e = CU_NextHashEntry(&search)) {
            // An entry emptied during the walk may have been filled again by tracer_add_userbp;
            // its chain is then not null and it stays.
            if (CU_GetHashValue(e) == NULL)
                CU_DeleteHashEntry(e);
        }
    }
}

// Called after a chain has lost a record. While a walk is open the entry must survive, since
// walk_line keeps its pointer to it across conditions and reads the chain from it again
// afterwards.
static void drop_line_entry_if_empty(bp_ops_data *store, CU_HashEntry *e)
{
    if (CU_GetHashValue(e) != NULL)
        return;
    if (store->walkers > 0)
        store->empty_entries_pending = 1;
    else
        CU_DeleteHashEntry(e);
}

/* Before init the tables are all zero and have no operations yet. */
static bool store_ready(const bp_ops_data *store)
{
    return store->userbps.findProc != NULL;
}

// Before init this finds nothing, so the methods that change or list breakpoints by line become
// harmless no-ops. A non-null entry may still have a null chain, left there during a walk; callers
// that need the difference ask for `entry`.
static Breakpoint *chain_of(bp_ops_data *store, int32_t lineno, CU_HashEntry **entry)
{
    CU_HashEntry *e = store_ready(store) ? CU_FindHashEntry(&store->userbps, &lineno) : NULL;
    if (entry != NULL)
        *entry = e;
    return e != NULL ? (Breakpoint *)CU_GetHashValue(e) : NULL;
}

// Files the record at the head of its line's chain, so the newest breakpoint is tested first.
// Returns 0 if no entry could be made, and the caller then still owns the record.
int tracer_add_userbp(bp_ops_data *store, Breakpoint *bp)
{
    int32_t key = bp->lineno;
    int is_new;
    CU_HashEntry *e = CU_CreateHashEntry(&store->userbps, &key, &is_new);
    if (e == NULL)
        return 0;
    uint32_t bit = (uint32_t)key & (kLineFilterBits - 1);
    store->line_filter[bit >> 6] |= (uint64_t)1 << (bit & 63);
    bp->next = (Breakpoint *)CU_GetHashValue(e);
    CU_SetHashValue(e, bp);
    store->line_generation++;
    return 1;
}

/* The record keeps its `next`: a walk standing on it goes on from there. */
void tracer_del_userbp(bp_ops_data *store, Breakpoint *bp)
{
    CU_HashEntry *e;
    Breakpoint *prev = NULL;
    for (Breakpoint *cur = chain_of(store, bp->lineno, &e); cur != NULL; prev = cur, cur = cur->next) {
        if (cur != bp)
            continue;
        if (prev != NULL)
            prev->next = cur->next;
        else
            CU_SetHashValue(e, cur->next);
        drop_line_entry_if_empty(store, e);
        return;
    }
}

// Calling this again for a record already listed does nothing, so one hit may report its count,
// its ignore count and its firing separately. Linking it twice would make the list loop.
void tracer_add_changed_bp(bp_ops_data *store, Breakpoint *bp)
{
    if (bp->in_changed_list)
        return;
    bp->in_changed_list = 1;
    bp->next_changed = store->changed_bps;
    store->changed_bps = bp;
}

void tracer_remove_bp_from_changed(bp_ops_data *store, Breakpoint *bp)
{
    // `link` points at the pointer that leads to the current record, so the head needs no special
    // case. A record that is not listed leaves everything unchanged.
    Breakpoint **link = &store->changed_bps;
    while (*link != NULL && *link != bp)
        link = &(*link)->next_changed;
    if (*link == NULL)
        return;
    *link = bp->next_changed;
    bp->next_changed = NULL;
    bp->in_changed_list = 0;
}

// Takes everything off the list. Deleted records had only this list to keep them, so they are
// released here; the others live on in their chains and can be listed again at their next change.
void tracer_clear_changed_bps(bp_ops_data *store)
{
    Breakpoint *bp = store->changed_bps;
    store->changed_bps = NULL;
    while (bp != NULL) {
        // Read first: release_bp either frees the record or reuses next_changed for the deferred
        // list.
        Breakpoint *next = bp->next_changed;
        bp->next_changed = NULL;
        bp->in_changed_list = 0;
        if (bp->deleted)
            release_bp(store, bp);
        bp = next;
    }
}

// Returns a new tuple of file, line, id, enabled, temporary, condition, ignore count and hit
// count. A null condition becomes None.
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
    // The containers are made before the walk, so a failure here leaves the changed list as it
    // was.
    PyRef deleted = PyRef::steal(PyList_New(0));
    PyRef changed = PyRef::steal(PyList_New(0));
    PyRef pair = PyRef::steal(PyTuple_New(2));
    if (!deleted || !changed || !pair)
        return out_of_memory();
    bp_walk_begin(store);
    bool ok = true;
    for (Breakpoint *bp = store->changed_bps; bp != NULL && ok; bp = bp->next_changed) {
        if (bp->freed)
            break; /* the list was collected meanwhile */
        // A fired temporary breakpoint is reported by its id alone, any other by its full data.
        PyRef item = PyRef::steal(bp->deleted ? Py_BuildValue("I", (unsigned int)bp->id)
                                              : tracer_python_bp_data(bp));
        ok = item && PyList_Append(bp->deleted ? deleted.get() : changed.get(), item.get()) == 0;
    }
    // Emptied only after every item was built, so that a failed call does not lose the report.
    if (ok)
        tracer_clear_changed_bps(store);
    bp_walk_end(store);
    if (!ok)
        return out_of_memory();
    // The tuple takes over both references, hence release().
    PyTuple_SET_ITEM(pair.get(), 0, deleted.release());
    PyTuple_SET_ITEM(pair.get(), 1, changed.release());
    return pair.release();
}

// Returns the new id, or (uint32_t)-1 on failure. The record is filed before its file is resolved;
// if no loaded module matches, that still counts as success and the breakpoint waits until
// tracer_resolve_bp_filenames enters its file.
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
    // Copied now because the record may be gone once the walk has ended.
    uint32_t id = bp->id;
    /* Resolution writes debug output; the record must outlive a clear made
     * meanwhile by another thread. */
    bp_walk_begin(store);
    int resolved = tracer_find_bp_filename_synonyms(store, bp);
    // If another thread cleared the record meanwhile, it is already unlinked and deferred.
    // Otherwise it is unlinked here, and the walk's end frees it.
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
    // Names are compared as text with the one given to set_break; another spelling of the same
    // file selects nothing.
    return !bp->freed && !bp->deleted && strcmp(bp->user_filename, filename) == 0;
}

// Takes the selected records out of the chain and writes the new head back once at the end. For a
// chain A(f), B(g), C(f), clearing f moves the head to B, then sets B's next to null. A released
// record keeps its own next, so a walk standing on A still reaches B.
void tracer_clear_breaks(bp_ops_data *store, const char *filename, int lineno)
{
    CU_HashEntry *e;
    Breakpoint *head = chain_of(store, lineno, &e);
    if (e == NULL)
        return;
    Breakpoint *prev = NULL;
    for (Breakpoint *bp = head; bp != NULL;) {
        Breakpoint *next = bp->next;
        if (selects(bp, filename)) {
            if (prev != NULL)
                prev->next = next;
            else
                head = next;
            tracer_remove_bp_from_changed(store, bp);
            release_bp(store, bp);
        } else {
            prev = bp;
        }
        bp = next;
    }
    CU_SetHashValue(e, head);
    drop_line_entry_if_empty(store, e);
}

void tracer_enable_breaks(bp_ops_data *store, const char *filename, int lineno, int enabled)
{
    for (Breakpoint *bp = chain_of(store, lineno, NULL); bp != NULL; bp = bp->next) {
        if (selects(bp, filename))
            bp->enabled = enabled ? 1 : 0;
    }
    // Disabling cannot make a line stop where it did not before, so it leaves the generation
    // alone.
    if (enabled)
        store->line_generation++;
}

// With a count of 2, the next two hits whose condition holds lower it to 1 and 0, and the third
// stops. Zero or less stops at the first such hit.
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
    // `cond` must not be null: its type is read here. None is not text, so it removes the
    // condition and makes the breakpoint unconditional.
    bool is_text = PyString_Check(cond);
    bool out_of_mem = false;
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

void tracer_clear_all_breaks(bp_ops_data *store)
{
    CU_HashSearch search;
    for (CU_HashEntry *e = CU_FirstHashEntry(&store->userbps, &search); e != NULL;
         e = CU_NextHashEntry(&search)) {
        for (Breakpoint *bp = (Breakpoint *)CU_GetHashValue(e); bp != NULL;) {
            // Read before the release, which frees the record when no walk is open.
            Breakpoint *next = bp->next;
            if (!bp->deleted) { /* a fired one is still to be reported */
                tracer_remove_bp_from_changed(store, bp);
                release_bp(store, bp);
            }
            bp = next;
        }
        // A walk that looks at this entry again finds an empty chain and ends.
        CU_SetHashValue(e, NULL);
    }
    // An open walk may hold an entry or a search over this table, so the table stays and
    // bp_walk_end removes the empty entries. The filter bits stay set as well, which costs only a
    // needless look-up.
    if (store->walkers > 0) {
        store->empty_entries_pending = 1;
        return;
    }
    CU_DeleteHashTable(&store->userbps);
    CU_InitHashTable(&store->userbps, kLineKeyType);
    memset(store->line_filter, 0, sizeof store->line_filter);
}

/* Creating the items may run Python code. */
PyObject *tracer_get_breaks(bp_ops_data *store, const char *filename, int lineno)
{
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return out_of_memory();
    // A record cleared while an item is being built stays readable, and its next still leads on.
    bp_walk_begin(store);
    bool ok = true;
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

// Like tracer_get_breaks but over every line, so each tuple starts with the line number. Lines
// come in the table's order, not sorted.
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
            // The list holds its own reference, and `item` drops its one at the end of each round.
            // After a failure both loops stop and the partial list is discarded.
            ok = item && PyList_Append(list.get(), item.get()) == 0;
        }
    }
    bp_walk_end(store);
    return ok ? list.release() : out_of_memory();
}
