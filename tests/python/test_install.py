"""Putting the tracer into threads and taking it out: f_trace of the frames
already on the stack, start and stop repeated, the thread hooks, bottom
frames and thread names, the internal-frame and threading-bootstrap tests."""
import os
import sys
import thread
import threading

import support
from support import tracer


def stack_traces():
    """f_trace of every frame of the calling thread, innermost first,
    without this function's own frame."""
    result = []
    f = sys._getframe(1)
    while f is not None:
        result.append(f.f_trace)
        f = f.f_back
    return result


class FramesTest(support.unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()

    def test_frames_on_the_stack_get_the_trace_method_and_lose_it(self):
        foreign = lambda *a: None
        sys._getframe().f_trace = foreign
        tracer.start_trace()
        during = stack_traces()
        tracer.stop_trace()
        after = stack_traces()
        self.assertTrue(len(during) > 3)
        self.assertEqual(set(map(id, during)), set([id(tracer.trace_dispatch)]))
        self.assertEqual(after, [None] * len(after))

    def test_a_changed_f_trace_is_kept_at_stop(self):
        other = lambda *a: None
        tracer.start_trace()
        sys._getframe().f_trace = other
        tracer.stop_trace()
        self.assertTrue(sys._getframe().f_trace is other)
        sys._getframe().f_trace = None

    def test_frames_entered_under_tracing_carry_the_trace_method(self):
        seen = []

        def inner():
            seen.append((sys._getframe().f_trace, sys._getframe().f_lineno))
        line = inner.func_code.co_firstlineno + 1
        support.run_traced(inner)
        if support.FAST_RUNNING:
            # Only a frame that gets line events carries it; one that runs
            # without them carries nothing, so that its line stays exact.
            self.assertEqual(seen[0], (None, line))
            support.line_events_in(inner)
            support.run_traced(inner)
        self.assertTrue(seen[-1][0] is tracer.trace_dispatch)
        self.assertEqual(seen[-1][1], line)

    def test_start_twice_scans_and_hooks_once(self):
        tracer.start_trace()
        scanned = len(self.server.imports)
        tracer.start_trace()
        self.assertEqual(len(self.server.imports), scanned)
        self.assertTrue(scanned > 10)
        self.assertEqual(self.server.thread_hook_calls, [1])
        self.assertTrue(support.current_trace() is tracer.trace_dispatch)

    def test_stop_twice_unhooks_twice(self):
        tracer.start_trace()
        tracer.stop_trace()
        tracer.stop_trace()
        self.assertEqual(self.server.thread_hook_calls, [1, 0, 0])
        self.assertEqual(support.current_trace(), None)

    def test_hook_callback_failure_is_not_left_pending(self):
        def failing(flag):
            raise RuntimeError('hooks fail')
        server = self.server
        saved = server.install_thread_hooks_cb
        tracer.init(0.0, 0, failing, server.idle_cb, server.line_cb, server.return_cb,
                    server.exception_cb, server.quit_cb, server.import_cb,
                    support.ORIGINAL_IMPORT, None, server.internal)
        try:
            tracer.start_trace()
            self.assertEqual(sys.exc_info(), (None, None, None))
            tracer.stop_trace()
        finally:
            server.init()
            self.assertTrue(server.install_thread_hooks_cb == saved)

    def test_start_twice_and_stop_with_argument_in_debug_output(self):
        code = '''
import support
from support import tracer
out = support.RecordingFile()
server = support.FakeServer()
server.init(dprintf_file=out)
tracer.start_trace()
tracer.start_trace()
try:
    tracer.stop_trace(1)
except TypeError:
    print 'TypeError'
text = out.text()
print text.count('START TRACING\\n'), text.count('INITIAL MODULE SCAN')
tail = text[text.index('STOP TRACE AFTER'):].splitlines()
print tail[1].endswith('IMPORT HOOK CALLS WERE MADE'), tail[2].endswith('UNIQUE IMPORTS WERE MADE')
print 'in __tracer_stop_trace()' in tail, server.thread_hook_calls
'''
        rc, out, err = support.run_subprocess(code)
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.splitlines()[:4], ['TypeError', '2 1', 'True True', 'False [1]'])


BOOTSTRAP = '''\
def __bootstrap(func, *args):
    return func(*args)
'''


class ReleasingFile(support.RecordingFile):
    """Debug output whose message about removing the tracer from the frame
    with a given id lets another thread end that frame, and waits until it
    has."""

    def __init__(self, frame_ids, release, left):
        support.RecordingFile.__init__(self)
        self.frame_ids = frame_ids
        self.release = release
        self.left = left

    def write(self, text):
        support.RecordingFile.write(self, text)
        if text.startswith('\tremoving from thread state') and self.frame_ids and \
                int(text.split('= ')[1], 16) == self.frame_ids[0]:
            del self.frame_ids[:]
            self.release.set()
            self.left.acquire()


class StopWhileAnotherThreadRunsTest(support.unittest.TestCase):
    def setUp(self):
        # Every frame carries the trace method under full tracing only.
        self.options = tracer.set_options({})
        tracer.set_options({'fast_running': 0})

    def tearDown(self):
        support.server().init()
        tracer.set_options(self.options)

    def test_frames_ended_during_debug_output_are_not_touched(self):
        # stop_trace walks the other thread's frames; the debug output it
        # writes there lets that thread end one, which kept its f_trace.
        # The walk must not touch the ended frame: the count of the trace
        # method comes back to what it was. Between the end of the frame
        # and the end of the walk the other thread makes no frame, so that
        # the ended one is not made anew meanwhile.
        in_g, release = threading.Event(), threading.Event()
        left, done = thread.allocate_lock(), thread.allocate_lock()
        left.acquire()
        done.acquire()
        g_frames = []

        def g():
            g_frames.append(id(sys._getframe()))
            # Untraced from here on: the frame ends carrying f_trace, and
            # no event of this thread makes a frame before the walk is done.
            tracer.add_to_tstate_tracing(1)
            in_g.set()
            release.wait(30)

        def body():
            g()
            left.release()
            done.acquire()
            tracer.add_to_tstate_tracing(-1)
        support.server().init(dprintf_file=ReleasingFile(g_frames, release, left))
        support.server().prepare()
        base = sys.getrefcount(tracer.trace_dispatch)
        tracer.start_trace()
        b = threading.Thread(target=body)
        b.start()
        in_g.wait(30)
        tracer.stop_trace()
        mine = stack_traces()
        done.release()
        b.join(30)
        support.server().init()
        self.assertTrue(release.isSet())
        self.assertEqual(mine, [None] * len(mine))
        self.assertEqual(sys.getrefcount(tracer.trace_dispatch), base)


class ThreadRecordsTest(support.unittest.TestCase):
    """Thread names found at start in raw threads whose first frames are
    debugger code or a bootstrap function."""

    def setUp(self):
        self.server = support.server().prepare()
        self.mods = support.TempModules()
        self.mods.write('mythreading', BOOTSTRAP)
        os.mkdir(os.path.join(self.mods.dir, 'compiled'))
        self.mythreading = self.mods.import_('mythreading')
        self.release = threading.Event()

    def tearDown(self):
        self.release.set()
        tracer.stop_trace()
        self.mods.cleanup()

    def start_raw_thread(self, launcher):
        """Starts user_main in a raw thread through `launcher`; answers the
        thread id once it runs."""
        ready = threading.Event()
        ids = []

        def user_main():
            ids.append(tracer.get_current_tstate_id())
            ready.set()
            self.release.wait(10)
        thread.start_new_thread(launcher, (user_main,))
        ready.wait(10)
        return ids[0]

    def test_thread_names(self):
        path = os.path.join(self.mods.dir, 'compiled', 'threading.pyc')
        compiled = {}
        exec compile(BOOTSTRAP, path, 'exec') in compiled
        launchers = [support.call_internal, getattr(self.mythreading, '__bootstrap'), compiled['__bootstrap']]
        tids = [self.start_raw_thread(launcher) for launcher in launchers]
        lock = thread.allocate_lock()
        lock.acquire()
        blocked = []
        thread.start_new_thread(support.block_internal, (lock, blocked))
        while not blocked:
            self.release.wait(0.01)
        tracer.start_trace()
        try:
            names = [tracer.get_thread_name(tid) for tid in tids + blocked]
            self.assertTrue(set(tids + blocked) <= set(tracer.get_threads()))
        finally:
            lock.release()
        self.assertEqual(names, ['user_main', 'user_main', 'user_main', None])

    def test_is_internal_frame(self):
        self.assertEqual(tracer.is_internal_frame(sys._getframe()), 0)
        self.assertEqual(support.call_internal(lambda: tracer.is_internal_frame(sys._getframe(1))), 1)
        self.assertRaises(TypeError, tracer.is_internal_frame, None)
        self.assertRaises(TypeError, tracer.is_internal_frame)


class BootstrapTest(support.unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()

    def test_new_thread_enters_through_bootstrap(self):
        seen = {}

        def target():
            seen['trace'] = support.current_trace()
            seen['tid'] = tracer.get_current_tstate_id()
            seen['name'] = tracer.get_thread_name(seen['tid'])
            seen['bot'] = tracer.is_botframe(outermost_frame())
            tracer.step_into()
            x = 1
            seen['x'] = x
        self.server.on_stop = lambda stop, frame: stop.funcname == 'target' and 'step_into' or 'continue_run'
        tracer.start_trace()
        t = threading.Thread(target=target)
        t.start()
        t.join(10)
        tracer.stop_trace()
        self.assertTrue(seen['trace'] is tracer.trace_dispatch)
        self.assertTrue(isinstance(seen['name'], str))
        self.assertEqual(seen['bot'], 1)
        first = target.func_code.co_firstlineno
        self.assertEqual([s.key() for s in self.server.stops[:3]],
                         [('line', 'target', first + 6), ('line', 'target', first + 7),
                          ('return', 'target', first + 7)])
        # thread_exiting removed the record of the ended thread. join()
        # returns once the thread is marked stopped, which its bootstrap does
        # before the hook calls thread_exiting.
        support.wait_until(lambda: seen['tid'] not in tracer.get_threads(), 30)
        self.assertFalse(seen['tid'] in tracer.get_threads())

    def test_bootstrap_discards_a_stale_record(self):
        done = threading.Event()
        result = {}

        def body():
            tracer.step_into()  # stepping state left by an "earlier" thread
            tracer.bootstrap_new_thread(sys._getframe(), 'call', None)
            a = 1
            result['a'] = a
            done.set()
        tracer.start_trace()
        thread.start_new_thread(body, ())
        done.wait(10)
        tracer.stop_trace()
        self.assertEqual(result, {'a': 1})
        self.assertEqual([s for s in self.server.stops if s.funcname == 'body'], [])


def outermost_frame():
    f = sys._getframe()
    while f.f_back is not None:
        f = f.f_back
    return f


if __name__ == '__main__':
    support.main()
