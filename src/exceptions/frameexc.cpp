/* Per-frame exception records: for each frame that has seen an exception
 * event, the exception tuple of its latest one, so that a return by
 * exception can be reported with it. The dictionary frame -> tuple exists
 * only while it holds records. Because it holds the frames, and the stored
 * tracebacks hold frames too, every store and forget prunes the records of
 * frames that nothing else references. */
#include "common/dbgcommon.h"
#include "common/dprintf.h"
#include "common/pyref.h"
#include "exceptions/exceptops.h"

enum {
    kMaxPrunedPerPass = 100, /* frames dropped by one pruning pass */
    kMaxTracebackWalk = 1000 /* longer chains count as holding nothing */
};

void init_exc_data(ExcData *data)
{
    data->frame_exc_info = NULL;
    data->catch_info = NULL;
    data->co_name_str = NULL;
    data->mod_name_str = NULL;
    data->prints_str = NULL;
    data->parent_str = NULL;
}

/* The catch-info table and two cached names survive a reset. */
void reset_exc_data(ExcData *data)
{
    tv_clear_ref(&data->frame_exc_info);
    tv_clear_ref(&data->co_name_str);
    tv_clear_ref(&data->mod_name_str);
    tv_clear_ref(&data->prints_str);
    tv_clear_ref(&data->parent_str);
}

/* Frame chains have no cycles, so a frame occurs at most once in an entry's
 * chain; and an entry's chain usually runs into the previous entry's frame,
 * whose answer is then the answer. Each chain is walked only as far as that. */
int ref_count_in_tb(PyObject *traceback, PyObject *frame)
{
    int count = 0, entries = 0;
    PyObject *prev_frame = NULL; /* borrowed: the previous entry's frame */
    bool prev_holds = false;
    for (PyObject *tb = traceback; tb != NULL && PyTraceBack_Check(tb);
         tb = (PyObject *)((PyTracebackObject *)tb)->tb_next) {
        if (++entries > kMaxTracebackWalk)
            return 0;
        PyObject *start = (PyObject *)((PyTracebackObject *)tb)->tb_frame;
        bool holds = false;
        for (PyObject *f = start; f != NULL; f = frame_back(f)) {
            if (f == frame) {
                holds = true;
                break;
            }
            if (f == prev_frame) {
                holds = prev_holds;
                break;
            }
        }
        count += holds;
        prev_frame = start;
        prev_holds = holds;
    }
    return count;
}

/* Entries of a traceback chain, counted up to one past the walk's bound;
 * no more than ref_count_in_tb can ever answer for it. */
static int tb_chain_length(PyObject *traceback)
{
    int entries = 0;
    for (PyObject *tb = traceback; tb != NULL && PyTraceBack_Check(tb) && entries <= kMaxTracebackWalk;
         tb = (PyObject *)((PyTracebackObject *)tb)->tb_next)
        entries++;
    return entries > kMaxTracebackWalk ? 0 : entries;
}

/* Whether only the records hold the frame. Reads memory only. */
static bool frame_only_recorded(PyObject *frame, PyObject *value)
{
    Py_ssize_t refs = Py_REFCNT(frame);
    if (refs <= 1)
        return true;
    if (!PyTuple_CheckExact(value) || PyTuple_GET_SIZE(value) < 3 ||
        Py_TYPE(PyTuple_GET_ITEM(value, 2)) != &PyTraceBack_Type)
        return false;
    PyObject *tb = PyTuple_GET_ITEM(value, 2);
    /* The traceback holds at most one reference per entry: when the count
     * stays above 1 even so, the chains need no walk. */
    if (refs - tb_chain_length(tb) > 1)
        return false;
    return refs - ref_count_in_tb(tb, frame) <= 1;
}

/* Runs at every store and every forget. Deleting a record may free frames
 * and run finalisers, so the collected frames and the dictionary are held
 * until the deletions are done. The collection reads the dictionary's slots
 * in their iteration order, as PyDict_Next would, and runs no code. */
int gc_exc_info_for_frame(ExcData *data)
{
    if (data->frame_exc_info == NULL || !PyDict_Check(data->frame_exc_info))
        return 0;
    PyDictObject *mp = (PyDictObject *)data->frame_exc_info;
    PyObject *doomed[kMaxPrunedPerPass];
    int n_doomed = 0;
    auto *slots = mp->ma_table;
    Py_ssize_t unread = mp->ma_used;
    for (Py_ssize_t i = 0; unread > 0 && i <= mp->ma_mask && n_doomed < kMaxPrunedPerPass; i++) {
        PyObject *value = slots[i].me_value; /* borrowed from the dictionary */
        if (value == NULL)
            continue;
        unread--;
        if (frame_only_recorded(slots[i].me_key, value))
            doomed[n_doomed++] = slots[i].me_key;
    }
    if (n_doomed == 0)
        return 0;

    PyRef dict = PyRef::incref(data->frame_exc_info);
    for (int i = 0; i < n_doomed; i++)
        Py_INCREF(doomed[i]);
    int result = 0;
    int i = 0;
    for (; i < n_doomed; i++) {
        if (PyDict_DelItem(dict.get(), doomed[i]) != 0) {
            result = -1;
            break;
        }
        Py_DECREF(doomed[i]);
    }
    for (; i < n_doomed; i++)
        Py_DECREF(doomed[i]);
    return result;
}

int set_frame_exc_info(ExcData *data, PyObject *frame, PyObject *exc_tuple)
{
    DPRINTF(kDPrintfExceptions, "set_frame_exc_info\n");
    if (data->frame_exc_info == NULL) {
        data->frame_exc_info = PyDict_New();
        if (data->frame_exc_info == NULL)
            return -1;
    } else if (gc_exc_info_for_frame(data) != 0) {
        PyErr_Clear();
    }
    if (data->frame_exc_info == NULL)
        return -1;
    return PyDict_SetItem(data->frame_exc_info, frame, exc_tuple) == 0 ? 0 : -1;
}

PyObject *find_frame_exc_info(ExcData *data, PyObject *frame)
{
    if (data->frame_exc_info == NULL || frame == NULL || !PyDict_Check(data->frame_exc_info))
        return NULL;
    return PyDict_GetItem(data->frame_exc_info, frame);
}

/* Frames compare by identity, so a small table is searched by address
 * faster than by hashing; a large one through the dictionary. */
static inline bool frame_recorded(PyObject *dict, PyObject *frame)
{
    PyDictObject *mp = (PyDictObject *)dict;
    if (mp->ma_mask >= 8 || !tv_is_py_frame(frame))
        return PyDict_GetItem(dict, frame) != NULL;
    auto *slots = mp->ma_table;
    for (Py_ssize_t i = 0; i <= mp->ma_mask; i++) {
        if (slots[i].me_key == frame && slots[i].me_value != NULL)
            return true;
    }
    return false;
}

static void forget_and_prune(ExcData *data, PyObject *frame)
{
    if (PyDict_Check(data->frame_exc_info) && frame_recorded(data->frame_exc_info, frame)) {
        if (PyDict_DelItem(data->frame_exc_info, frame) != 0)
            PyErr_Clear();
    }
    if (gc_exc_info_for_frame(data) != 0)
        PyErr_Clear();
    if (data->frame_exc_info != NULL &&
        (!PyDict_Check(data->frame_exc_info) || PyDict_Size(data->frame_exc_info) == 0))
        tv_clear_ref(&data->frame_exc_info);
}

/* Hot path: every return event of every traced frame; one null test while
 * no exception is recorded. Leaves the pending exception as it was, since a
 * frame ending by an exception returns with it pending. The interpreter
 * calls the trace function with none pending, so the save is rarely
 * needed; without one, nothing raised here is left pending either. */
int forget_frame_exc_info(ExcData *data, PyObject *frame)
{
    if (data->frame_exc_info == NULL)
        return 0;
    if (PyErr_Occurred()) {
        ExcGuard keep;
        forget_and_prune(data, frame);
    } else {
        forget_and_prune(data, frame);
        if (PyErr_Occurred())
            PyErr_Clear();
    }
    return 0;
}
