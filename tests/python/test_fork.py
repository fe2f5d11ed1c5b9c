"""Forking under the tracer: the child has only the thread that forked, so a
thread that was stopped in the debugger, waited for it or held the import
lock in the parent must leave the child free to trace and stop, with only
its own thread known."""
import errno
import os
import select
import signal
import sys
import thread
import threading
import time

import support
from support import tracer

CHILD_SECONDS = 30.0


def _read_answer(fd, seconds):
    """What the child wrote before it closed its end, or None on timeout."""
    chunks = []
    deadline = time.time() + seconds
    while 1:
        left = deadline - time.time()
        if left <= 0:
            return None
        try:
            ready = select.select([fd], [], [], left)[0]
        except select.error, e:
            if e.args[0] == errno.EINTR:
                continue
            raise
        if not ready:
            continue
        data = os.read(fd, 4096)
        if not data:
            return ''.join(chunks)
        chunks.append(data)


def in_child(body):
    """Forks from the calling thread, which watches untraced; the child
    traces that thread, runs body() and reports its answer. Returns (answer,
    exit status); answer None when the child hung."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read_end)
            try:
                tracer.add_to_tstate_tracing(-1)
                answer = repr(body())
                status = 0
            except:
                answer = 'child raised %s: %s' % sys.exc_info()[:2]
            os.write(write_end, answer)
        finally:
            os._exit(status)
    os.close(write_end)
    try:
        answer = _read_answer(read_end, CHILD_SECONDS)
    finally:
        os.close(read_end)
    if answer is None:
        os.kill(pid, signal.SIGKILL)
    return answer, os.waitpid(pid, 0)[1]


def release_soon(event):
    time.sleep(0.3)
    event.set()


def stepped_body():
    x = 1
    return x + 1


class ForkTest(support.unittest.TestCase):
    """Thread A stops in its callback until released; the main thread forks
    meanwhile."""

    def setUp(self):
        self.a_stopped = threading.Event()
        self.release_a = threading.Event()
        self.server = support.server().prepare(on_stop=self.on_stop)
        self.threads = []
        self.watching = False

    def tearDown(self):
        self.release_a.set()
        for t in self.threads:
            t.join(10)
        if self.watching:
            tracer.add_to_tstate_tracing(-1)
        tracer.stop_trace()
        tracer.set_debug_thread_cb(None)

    def on_stop(self, stop, frame):
        if stop.funcname == 'a_body':
            self.a_stopped.set()
            self.release_a.wait(CHILD_SECONDS)
        if stop.funcname == 'stepped_body':
            return 'step_into'
        return 'continue_run'

    def trace(self):
        """Tracing on; this thread only watches: its own events would wait
        while A is stopped."""
        tracer.start_trace()
        tracer.add_to_tstate_tracing(1)
        self.watching = True

    def start(self, target):
        t = support.start_thread(target)
        self.threads.append(t)
        return t

    def stop_a(self):
        """Starts thread A and waits until it is stopped in the debugger."""
        ids = []

        def a_body():
            ids.append(tracer.get_current_tstate_id())
            tracer.step_into()
            x = 1
            return x
        self.start(a_body)
        self.assertTrue(support.wait_for(self.a_stopped, 10))
        return ids[0]

    def child_steps(self):
        """In the child: the stops of stepping through stepped_body, and
        the threads the tracer knows."""
        del self.server.stops[:]
        code = stepped_body.func_code
        tracer.set_break(code.co_filename, code.co_firstlineno + 1, 1, 0, None, 0)
        stepped_body()
        lines = [s.lineno - stepped_body.func_code.co_firstlineno
                 for s in self.server.stops if s.funcname == 'stepped_body']
        return lines, tracer.get_threads()

    def assert_child_steps(self, answer, status):
        self.assertEqual(status, 0, answer)
        lines, threads = eval(answer)
        self.assertEqual(lines[:2], [1, 2])
        self.assertEqual(len(threads), 1, answer)
        return threads[0]

    def test_child_of_a_fork_while_another_thread_is_stopped(self):
        self.trace()
        a_id = self.stop_a()
        answer, status = in_child(self.child_steps)
        own = self.assert_child_steps(answer, status)
        self.assertNotEqual(own, a_id)
        # The parent goes on: A is still stopped, and runs on when released.
        self.assertTrue(a_id in tracer.get_threads())
        self.release_a.set()
        self.threads[0].join(10)
        self.assertFalse(self.threads[0].isAlive())

    def test_child_of_a_fork_while_another_thread_waits_for_the_debugger(self):
        self.trace()
        a_id = self.stop_a()

        def b_body():
            x = 1
            return x
        self.start(b_body)

        def waiting():
            return [tid for tid in tracer.get_threads()
                    if tid != a_id and tracer.get_curr_frame(tid) is not None]
        self.assertTrue(support.wait_until(waiting))
        answer, status = in_child(self.child_steps)
        self.assert_child_steps(answer, status)

    def test_child_of_a_fork_while_a_stopped_thread_imports(self):
        # A stops in a module's top-level code, holding the import lock.
        # From 2.6 on os.fork waits for that lock, so A is released soon;
        # before, the fork happens at once and the child's lock stays held.
        modules = support.TempModules()
        try:
            path = modules.write('fork_imported', 'x = 1\ny = 2\n')
            tracer.set_break(path, 2, 1, 0, None, 0)
            stopped = []

            def on_stop(stop, frame):
                if stop.basename == 'fork_imported.py':
                    stopped.append(1)
                    self.a_stopped.set()
                    self.release_a.wait(CHILD_SECONDS)
                    return 'continue_run'
                return self.on_stop(stop, frame)
            self.server.on_stop = on_stop
            self.trace()
            self.start(lambda: modules.import_('fork_imported'))
            importer = self.threads[-1]
            self.assertTrue(support.wait_for(self.a_stopped, 10))
            # A thread of the thread module is not traced, so it does not
            # wait for A itself.
            thread.start_new_thread(release_soon, (self.release_a,))
            answer, status = in_child(self.child_steps)
            self.assert_child_steps(answer, status)
            importer.join(10)
        finally:
            self.release_a.set()
            modules.cleanup()

    def test_child_asks_the_policy_again_for_a_thread_it_starts(self):
        # Thread idents are reused: in the child a new thread often gets the
        # ident of one of the parent's, whose answer must not stand. A thread
        # of the thread module is traced from its first import on, without
        # the threading module's start, which forgets answers too. Before
        # 2.5.6 the interpreter's thread-local storage also kept the
        # parent's threads, and a debug build aborted such a thread.
        asked = []
        modules = support.TempModules()
        modules.write('fork_policy', 'x = 1\n')
        tracer.set_debug_thread_cb(lambda ident: asked.append(ident) or ident not in ignored)
        self.trace()
        release = threading.Event()
        ignored = []
        self.start(lambda: (ignored.append(thread.get_ident()), release.wait(CHILD_SECONDS)))
        self.assertTrue(support.wait_until(lambda: ignored and ignored[0] in asked))

        def child():
            del asked[:]
            done = thread.allocate_lock()
            done.acquire()
            started = []

            def body():
                started.append(thread.get_ident())
                modules.import_('fork_policy')
                done.release()
            thread.start_new_thread(body, ())
            done.acquire()
            return started[0] in asked
        try:
            answer, status = in_child(child)
        finally:
            release.set()
            modules.cleanup()
        self.assertEqual((answer, status), ('True', 0))


if __name__ == '__main__':
    support.unittest.main()
