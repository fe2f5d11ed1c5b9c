// The thread table and its records, the debugger mutex, the thread ident
// and the conversions between thread states and thread ids.
#include "core/threadops.h"
#include "py_helpers.h"

#include <errno.h>
#include <thread>
#include <vector>

namespace {

// Checks thread records through a table keyed by thread state pointers, then the conversions, the
// thread ident and the mutex. Most keys are made-up addresses, n times 4096, which are compared
// but must not be dereferenced. Ownership is checked by reference counts: an object is stored in
// record fields, and its count must return to the start when the records go. The mutex tests look
// at errno as well as the result, since tracing must not disturb the program's own value.
PyThreadState *fake_tstate(long n) { return (PyThreadState *)(n * 4096); }

class ThreadTable : public testing::Test {
protected:
    void SetUp() override { CU_InitHashTable(&table, TV_POINTER_KEY); }
    void TearDown() override
    {
        // Clearing comes first because it releases the Python objects held by the records, and it
        // needs a table that still works.
        clear_thread_table(&table);
        CU_DeleteHashTable(&table);
    }
    CU_HashTable table;
};

TEST_F(ThreadTable, NewRecordHoldsNoneOrNull)
{
    PyThreadState *ts = PyThreadState_GET();
    EXPECT_EQ(find_thread_data(&table, ts), nullptr);
    thread_data *td = insert_thread_data(&table, ts);
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(td->tstate, ts);
    EXPECT_EQ(td->frames_traced, 0);
    EXPECT_EQ(td->global_trace_set, 0);
    EXPECT_EQ(td->exiting_on_exc, 0);
    EXPECT_EQ(td->thread_name, Py_None);
    EXPECT_EQ(td->bot_frame, Py_None);
    EXPECT_EQ(td->step_out_frame, Py_None);
    EXPECT_EQ(td->curr_frame, Py_None);
    // NULL and None are different states in this field: a new thread is not stepping, whereas None
    // would ask for a stop.
    EXPECT_EQ(td->stop_frame, nullptr);
    EXPECT_EQ(td->sub_language_marker_frame, nullptr);
    EXPECT_EQ(td->sub_language_hook, nullptr);
    // Inserting an existing key returns the record already there, so its fields are not reset and
    // no second entry appears.
    EXPECT_EQ(insert_thread_data(&table, ts), td);
    EXPECT_EQ(find_thread_data(&table, ts), td);
    EXPECT_EQ(table.numEntries, 1);
}

TEST_F(ThreadTable, RecordsReleaseWhatTheyHoldWhenRemoved)
{
    PyRef obj = pyt::eval("object()");
    Py_ssize_t before = Py_REFCNT(obj.get());
    thread_data *td = insert_thread_data(&table, fake_tstate(1));
    // These are all the fields that own a reference, seven in number, hence the count of before +
    // 7. A new owning field belongs in this list too.
    PyObject **fields[] = {&td->thread_name, &td->bot_frame, &td->stop_frame, &td->step_out_frame,
                           &td->curr_frame, &td->sub_language_marker_frame, &td->sub_language_hook};
    for (PyObject **f : fields)
        tv_replace_ref(f, obj.get());
    EXPECT_EQ(Py_REFCNT(obj.get()), before + 7);
    remove_thread_data(&table, fake_tstate(2)); // no record: nothing happens
    EXPECT_EQ(Py_REFCNT(obj.get()), before + 7);
    remove_thread_data(&table, fake_tstate(1));
    EXPECT_EQ(Py_REFCNT(obj.get()), before);
    EXPECT_EQ(find_thread_data(&table, fake_tstate(1)), nullptr);
    EXPECT_EQ(table.numEntries, 0);
}

TEST_F(ThreadTable, ClearFreesEveryRecordAndLeavesAUsableTable)
{
    PyRef obj = pyt::eval("object()");
    Py_ssize_t before = Py_REFCNT(obj.get());
    const long n = 100; // enough to grow the buckets twice
    // Counting starts at 1, as 0 would give a NULL key.
    for (long i = 1; i <= n; i++)
        tv_replace_ref(&insert_thread_data(&table, fake_tstate(i))->bot_frame, obj.get());
    EXPECT_EQ(table.numEntries, n);
    EXPECT_EQ(Py_REFCNT(obj.get()), before + n);
    clear_thread_table(&table);
    EXPECT_EQ(table.numEntries, 0);
    EXPECT_EQ(Py_REFCNT(obj.get()), before);
    CU_HashSearch search;
    // A search checks the buckets themselves, where a stale entry could remain although the
    // counter says zero.
    EXPECT_EQ(CU_FirstHashEntry(&table, &search), nullptr);
    thread_data *td = insert_thread_data(&table, fake_tstate(7));
    ASSERT_NE(td, nullptr);
    EXPECT_EQ(find_thread_data(&table, fake_tstate(7)), td);
}

TEST_F(ThreadTable, InsertFailureRaisesMemoryErrorAndLeavesNoEntry)
{
    CU_DeleteHashTable(&table); // a deleted table creates no entries
    EXPECT_EQ(insert_thread_data(&table, fake_tstate(3)), nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_MemoryError));
    pyt::Pending p;
    EXPECT_EQ(pyt::str(p.value), "Out of memory");
    EXPECT_EQ(find_thread_data(&table, fake_tstate(3)), nullptr);
    // The test deleted the table itself, and TearDown needs a live one to clear and delete again.
    CU_InitHashTable(&table, TV_POINTER_KEY);
}

TEST(ThreadIds, RoundTrip)
{
    PyThreadState *ts = PyThreadState_GET();
    PyRef id = PyRef::steal(id_for_tstate_ptr(ts));
    ASSERT_TRUE(PyInt_Check(id.get()));
    EXPECT_EQ(tstate_ptr_for_id(id.get()), ts);
    // The number for 12345 is the address 50565120. Converting it needs no real thread state
    // behind it.
    PyRef other = PyRef::steal(id_for_tstate_ptr(fake_tstate(12345)));
    EXPECT_EQ(tstate_ptr_for_id(other.get()), fake_tstate(12345));
    EXPECT_TRUE(tstate_is_alive(ts));
    EXPECT_FALSE(tstate_is_alive(NULL));
    // A well-formed pointer is not enough: this one belongs to no thread of the interpreter.
    EXPECT_FALSE(tstate_is_alive(fake_tstate(12345)));
}

TEST(ThreadIdent, FromTheInterpreterOrOne)
{
    init_threadops();
    ASSERT_NE(gGetThreadIdentFunc, nullptr);
    EXPECT_EQ(get_thread_ident(), PyThread_get_thread_ident());
    thread_ident_func saved = gGetThreadIdentFunc;
    // Without a function to ask, every thread gets the ident 1, so threads can no longer be told
    // apart by it.
    gGetThreadIdentFunc = NULL;
    // Starts at 0 so that a thread that never wrote its result is noticed.
    long in_other = 0;
    std::thread t([&] { in_other = get_thread_ident(); });
    t.join();
    EXPECT_EQ(get_thread_ident(), 1);
    EXPECT_EQ(in_other, 1);
    // The pointer is global, and later tests need the interpreter's function back.
    gGetThreadIdentFunc = saved;
}

TEST(DebuggerMutex, NullLockIsAlwaysAcquired)
{
    EXPECT_EQ(acquire_thread_mutex(NULL, 1), 1);
    EXPECT_EQ(acquire_thread_mutex(NULL, 0), 1);
    release_thread_mutex(NULL);
}

TEST(DebuggerMutex, AcquireAndReleaseKeepErrno)
{
    PyThread_type_lock lock = allocate_thread_mutex();
    ASSERT_NE(lock, nullptr);
    errno = 1234;
    EXPECT_EQ(acquire_thread_mutex(lock, 0), 1);
    // The lock is not recursive: even the thread that holds it gets 0 when it asks again without
    // waiting.
    EXPECT_EQ(acquire_thread_mutex(lock, 0), 0);
    EXPECT_EQ(errno, 1234);
    release_thread_mutex(lock);
    EXPECT_EQ(errno, 1234);
    // A waiting acquire returns at once here, which shows that the release took effect.
    EXPECT_EQ(acquire_thread_mutex(lock, 1), 1);
    release_thread_mutex(lock);
    PyThread_free_lock(lock);
}

TEST(DebuggerMutex, WaitsWithTheInterpreterLockReleased)
{
    // Creates the interpreter lock, which Python 2 does without until threads are asked for. The
    // other thread could not compete for it otherwise.
    PyEval_InitThreads();
    PyThread_type_lock lock = allocate_thread_mutex();
    ASSERT_EQ(acquire_thread_mutex(lock, 0), 1);
    // The holder needs the interpreter lock before it lets go of the mutex:
    // a wait that kept the interpreter lock would never end.
    std::thread holder([lock] {
        // Blocks until the main thread gives up the interpreter lock inside its wait for the
        // mutex.
        PyGILState_STATE g = PyGILState_Ensure();
        PyRun_SimpleString("holder_ran = True\n");
        PyGILState_Release(g);
        // A thread other than the one that acquired the lock releases it, which Python's thread
        // locks allow. The interpreter lock has been given back by then, so this call is made
        // without it.
        PyThread_release_lock(lock);
    });
    errno = 4321;
    EXPECT_EQ(acquire_thread_mutex(lock, 1), 1);
    // Waiting and switching threads involve system calls that may change errno, so this path is
    // checked apart from the one without a wait.
    EXPECT_EQ(errno, 4321);
    holder.join();
    PyRef ran = pyt::eval("holder_ran");
    EXPECT_EQ(ran.get(), Py_True);
    release_thread_mutex(lock);
    PyThread_free_lock(lock);
}

} // namespace
