"""Many threads: waiting for the debugger or running through it, the
per-thread policy callback, and the thread queries."""
import sys
import thread
import threading

import support
from support import tracer


wait_until = support.wait_until


class TwoThreadsTest(support.unittest.TestCase):
    """Thread A stops in its callback until released; thread B spins."""

    def setUp(self):
        self.a_stopped = threading.Event()
        self.release_a = threading.Event()
        self.server = support.server().prepare(on_stop=self.on_stop)

    def tearDown(self):
        self.release_a.set()
        tracer.stop_trace()

    def on_stop(self, stop, frame):
        if stop.funcname == 'a_body':
            self.a_stopped.set()
            self.release_a.wait(10)
        return 'continue_run'

    def run_pair(self, debug_all):
        tracer.set_debug_all_threads(debug_all)
        counter = [0]
        finished = []
        b_ids = []

        def b_body():
            b_ids.append(tracer.get_current_tstate_id())
            while not finished:
                counter[0] += 1

        def a_body():
            tracer.step_into()
            x = 1
            return x
        tracer.start_trace()
        # This thread only watches: its own events would wait for A too.
        tracer.add_to_tstate_tracing(1)
        threads = []
        try:
            b = support.start_thread(b_body)
            threads.append(b)
            self.assertTrue(wait_until(lambda: counter[0] > 0))
            a = support.start_thread(a_body)
            threads.append(a)
            self.assertTrue(support.wait_for(self.a_stopped, 10))
            if debug_all:
                self.assertTrue(wait_until(lambda: tracer.get_curr_frame(b_ids[0]) is not None))
            else:
                self.assertTrue(wait_until(lambda: counter[0] > 1000))
            frame = tracer.get_curr_frame(b_ids[0])
            before = counter[0]
            if debug_all:
                # A waiting thread must not move at all: a short look suffices.
                self.release_a.wait(0.05)
                progressed = counter[0] > before
            else:
                # A loaded machine may hand B the interpreter lock late.
                progressed = wait_until(lambda: counter[0] > before)
        finally:
            # Whatever failed, no thread is left spinning or stopped.
            self.release_a.set()
            finished.append(1)
            for t in threads:
                t.join(10)
            tracer.add_to_tstate_tracing(-1)
            tracer.stop_trace()
        return frame, progressed

    def test_second_thread_waits_while_first_is_stopped(self):
        frame, progressed = self.run_pair(1)
        self.assertEqual(frame.f_code.co_name, 'b_body')
        self.assertFalse(progressed)

    def test_second_thread_runs_through_without_debug_all_threads(self):
        frame, progressed = self.run_pair(0)
        self.assertEqual(frame, None)
        self.assertTrue(progressed)


class PolicyTest(support.unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare(on_stop=self.on_stop)
        self.asked = []

    def tearDown(self):
        tracer.stop_trace()

    def on_stop(self, stop, frame):
        return stop.funcname == 'body' and 'step_into' or 'continue_run'

    def stops_in_thread(self, answer):
        # Asked in the thread itself. The thread of an earlier answer may
        # still end (2.4's join() returns before its last lines), and is
        # asked again once prepare() empties the answers: it counts not.
        def cb(ident):
            decided = threading.currentThread() is worker
            self.asked.append((decided, ident))
            if not decided:
                return 1
            if isinstance(answer, Exception):
                raise answer
            return answer

        seen = {}

        def body():
            seen['ident'] = support.thread_ident()
            tracer.step_into()
            x = 1
            y = x + 1
            seen['y'] = y
            seen['exc'] = sys.exc_info()
        worker = threading.Thread(target=body, name='decided')
        tracer.set_debug_thread_cb(cb)
        support.run_traced(lambda: support.join_thread(worker))
        self.assertEqual(seen['y'], 2)
        self.assertEqual(seen['exc'], (None, None, None))
        asked = [ident for decided, ident in self.asked if decided]
        self.assertEqual(asked, [seen['ident']])
        return [s.key()[0:2] for s in self.server.stops if s.funcname == 'body']

    def test_answers(self):
        for answer, stops in ((0, 0), (1, 5), (2, 5), (RuntimeError('cb fails'), 5), ('yes', 5)):
            self.server.prepare(on_stop=self.on_stop)
            self.asked = []
            keys = self.stops_in_thread(answer)
            self.assertEqual(len(keys), stops, (answer, keys))

    def test_a_thread_given_an_ended_threads_ident_is_asked_again(self):
        asked = []

        def cb(ident):
            name = threading.currentThread().getName()
            asked.append((name, ident))
            return name != 'ignored'
        idents = []

        def body():
            idents.append(thread.get_ident())

        def run():
            support.join_thread(threading.Thread(target=body, name='ignored'))
            # The C library usually hands the next thread the ended one's
            # stack, and so its ident.
            for _ in range(10):
                support.join_thread(threading.Thread(target=body, name='debugged'))
                if idents[-1] == idents[0]:
                    break
        tracer.set_debug_thread_cb(cb)
        support.run_traced(run)
        if idents[-1] == idents[0]:
            self.assertTrue(('debugged', idents[0]) in asked, (idents, asked))

    def test_no_callback_debugs_every_thread(self):
        tracer.set_debug_thread_cb(None)
        seen = []
        support.run_traced(lambda: support.join_thread(threading.Thread(target=lambda: seen.append(1))))
        self.assertEqual(seen, [1])
        self.assertRaises(TypeError, tracer.set_debug_thread_cb)


class StopThreadTest(support.unittest.TestCase):
    """stop_thread(tid): the server's pause of a thread that runs freely."""

    def setUp(self):
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()

    def test_a_running_thread_stops_at_its_next_event(self):
        ids = []
        finished = []

        def spin():
            ids.append(tracer.get_current_tstate_id())
            while not finished:
                pass
        tracer.start_trace()
        tracer.add_to_tstate_tracing(1)
        try:
            t = support.start_thread(spin)
            try:
                self.assertTrue(wait_until(lambda: ids))
                self.assertEqual(self.server.stops, [])
                tracer.stop_thread(ids[0])
                self.assertTrue(wait_until(lambda: self.server.stops))
            finally:
                finished.append(1)
                t.join(10)
        finally:
            tracer.add_to_tstate_tracing(-1)
        stop = self.server.stops[0]
        self.assertEqual((stop.kind, stop.funcname, stop.thread), ('line', 'spin', t.getName()))
        # The stop answered continue_run: the thread ran on to its end.
        self.assertEqual(len(self.server.stops), 1)
        self.assertFalse(t.isAlive())

    def test_bad_ids(self):
        tracer.start_trace()
        try:
            tracer.stop_thread(12345)
        except IndexError, e:
            self.assertEqual(str(e), 'stop_thread called for unknown or terminated thread')
        else:
            self.fail('no IndexError')
        self.assertRaises(TypeError, tracer.stop_thread, 'not an id')
        self.assertRaises(TypeError, tracer.stop_thread)


class QueriesTest(support.unittest.TestCase):
    def setUp(self):
        support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()

    def test_queries(self):
        tracer.start_trace()
        me = tracer.get_current_tstate_id()
        self.assertTrue(me in tracer.get_threads())
        self.assertEqual(tracer.get_curr_frame(me), None)
        self.assertEqual(tracer.get_thread_name(12345), None)
        try:
            tracer.get_curr_frame(12345)
        except IndexError, e:
            self.assertEqual(str(e), 'get_curr_frame called for unknown or terminated thread')
        else:
            self.fail('no IndexError')
        for method in (tracer.get_curr_frame, tracer.get_thread_name):
            self.assertRaises(TypeError, method)
            self.assertRaises(TypeError, method, 'not an id')
        tracer.stop_trace()
        tracer.reset()
        self.assertEqual(tracer.get_threads(), [])


# Thread A imports a module whose code waits until the main thread is
# stopped; the main thread's stop callback then lets A go on and imports.
# A holds the import lock throughout its import, so it must not wait for
# the debugger while the callback waits for the import lock.
IMPORT_WHILE_STOPPED = """
import threading
import support
from support import tracer

mods = support.TempModules()
mods.write('sync_point', 'import threading\\nstarted = threading.Event()\\ngo = threading.Event()\\n')
mods.write('slow_module', 'import sync_point\\nsync_point.started.set()\\nsync_point.go.wait()\\nvalue = 1\\n')
mods.write('lock_holder', 'import imp, sync_point\\nvalue = 1\\n'
           'def hold():\\n'
           '    imp.acquire_lock()\\n'
           '    try:\\n'
           '        sync_point.started.set()\\n'
           '        sync_point.go.wait()\\n'
           '    finally:\\n'
           '        imp.release_lock()\\n')
mods.write('lazy_module', 'value = 2\\n')
import sync_point

imported = []

def on_stop(stop, frame):
    if stop.funcname == 'stopping':
        sync_point.go.set()
        %(callback_import)s
        imported.append(stop.lineno)
    return 'continue_run'

server = support.server().prepare(on_stop=on_stop)

def importer():
    %(importer)s

def stopping():
    tracer.step_into()
    x = 1
    return x

tracer.start_trace()
t = threading.Thread(target=importer)
t.start()
sync_point.started.wait()
stopping()
t.join()
tracer.stop_trace()
import slow_module, lock_holder
print len(imported), slow_module.value, lock_holder.value
mods.cleanup()
"""


class ImportLockTest(support.unittest.TestCase):
    def test_stop_callback_imports_while_another_thread_holds_the_lock(self):
        # Holding it inside an import, or by imp.acquire_lock.
        cases = (('import slow_module', 'import lazy_module'),
                 ('import slow_module', 'import os.path'),
                 ('import lock_holder; lock_holder.hold()', 'import lazy_module'))
        for importer, callback_import in cases:
            code = IMPORT_WHILE_STOPPED % {'importer': importer, 'callback_import': callback_import}
            rc, out, err = support.run_subprocess(code, deadline=120)
            self.assertEqual((rc, out.split()), (0, ['1', '1', '1']), (importer, callback_import, rc, err))

    def test_thread_without_the_lock_still_waits(self):
        # A third thread holds the import lock: a thread that does not
        # must still wait for the stopped one, and then stop at its
        # breakpoint.
        import imp
        server = support.server().prepare(on_stop=self.on_stop)
        self.held = threading.Event()
        self.release = threading.Event()
        # A bare lock: the stopped thread's callback must not wait for a
        # lock that B may hold in traced threading code while B waits for
        # the debugger.
        self.b_go = thread.allocate_lock()
        self.b_go.acquire()
        self.b_done = []
        self.b_ids = []
        self.b_waited = []

        def holder():
            imp.acquire_lock()
            try:
                self.held.set()
                self.release.wait(30)
            finally:
                imp.release_lock()

        def b_body():
            self.b_ids.append(tracer.get_current_tstate_id())
            self.b_go.acquire()
            x = 1  # breakpoint
            self.b_done.append(x)
        path = support.THIS_FILE.replace('support.py', 'test_threads.py')
        tracer.set_break(path, support.line_of(path, 'x = 1  # breakpoint'), 1, 0, None, 0)
        tracer.start_trace()
        try:
            h = threading.Thread(target=holder)
            h.start()
            self.assertTrue(support.wait_for(self.held, 30))
            b = threading.Thread(target=b_body)
            b.start()
            self.assertTrue(wait_until(lambda: self.b_ids))
            self.stopping()
            h.join(30)
            b.join(30)
        finally:
            # Whatever failed, neither thread is left waiting.
            self.release.set()
            if self.b_go.locked():
                self.b_go.release()
            tracer.stop_trace()
        self.assertEqual(self.b_waited, [True])
        self.assertEqual([s.funcname for s in server.stops], ['stopping', 'b_body'])
        self.assertEqual(self.b_done, [1])

    def stopping(self):
        tracer.step_into()
        x = 1
        return x

    def on_stop(self, stop, frame):
        if stop.funcname == 'stopping':
            self.b_go.release()
            wait_until(lambda: self.b_done or tracer.get_curr_frame(self.b_ids[0]) is not None)
            self.b_waited.append(not self.b_done)
            self.release.set()
        return 'continue_run'


if __name__ == '__main__':
    support.main()
