"""Event dispatch: the trace method, failing callbacks, the idle step, the
bottom frame and autoquit, errno, and hidden events."""
import os
import sys
import thread
import threading

import support
from support import tracer

set_errno = support.set_errno
get_errno = support.get_errno


class EndlessTraceback(object):
    """A traceback-like object whose tb_next is itself; after 100000 reads
    it ends the chain, so that a walk without a bound ends too."""

    def __init__(self):
        self.reads = 0

    def __getattr__(self, name):
        self.reads += 1
        if self.reads > 100000:
            return None
        return self


class TraceMethodTest(support.unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()
        self.server.raise_in = None

    def test_event_names(self):
        self.server.on_stop = lambda stop, frame: 'step_into'
        frame = sys._getframe()
        # Only the direct calls dispatch: this thread's own events are hidden.
        tracer.add_to_tstate_tracing(1)
        tracer.start_trace()
        try:
            tracer.step_into()
            results = [tracer.trace_dispatch(frame, name, arg)
                       for name, arg in (('line', None), ('call', None), ('return', 5),
                                         ('exception', (ValueError, ValueError('x'), None)),
                                         ('xyz', None))]
        finally:
            tracer.stop_trace()
            tracer.add_to_tstate_tracing(-1)
        self.assertEqual(results, [tracer.trace_dispatch] * 5)
        self.assertEqual([(s.kind, s.extra) for s in self.server.stops][:2], [('line', None), ('return', 5)])
        self.assertEqual([s.kind for s in self.server.stops], ['line', 'return', 'exception'])
        self.assertEqual(self.server.stops[2].extra[0], ValueError)

    def dispatch_exception(self, exc_tuple):
        tracer.add_to_tstate_tracing(1)
        tracer.start_trace()
        try:
            result = tracer.trace_dispatch(sys._getframe(), 'exception', exc_tuple)
        finally:
            tracer.stop_trace()
            tracer.add_to_tstate_tracing(-1)
        self.assertEqual(result, tracer.trace_dispatch)
        self.assertEqual(sys.exc_info(), (None, None, None))

    def test_traceback_chain_that_does_not_end(self):
        tb = EndlessTraceback()
        self.server.prepare(exc_mode=1)
        self.dispatch_exception((ValueError, ValueError('x'), tb))
        # Searched for its inner frame within a bound, and not reported.
        self.assertTrue(0 < tb.reads <= 1000, tb.reads)
        self.assertEqual(self.server.stops, [])

    def test_stop_tuples_nested_too_deep(self):
        nested = ValueError
        for _ in range(1000000):
            nested = (nested,)
        exc_tuple = (ValueError, ValueError('x'), None)
        # What lies too deep matches nothing; what lies less deep matches.
        for never, always, stops in ((nested, nested, 0), ((KeyError, nested), (KeyError, nested), 0),
                                     ((), (KeyError, ((ValueError,),), nested), 1)):
            self.server.prepare()
            tracer.set_never_stop_excepts(never)
            tracer.set_always_stop_excepts(always)
            self.dispatch_exception(exc_tuple)
            self.assertEqual(len(self.server.stops), stops)
        tracer.reset()

    def test_answers_none_when_not_tracing_or_failing(self):
        frame = sys._getframe()
        self.assertEqual(tracer.trace_dispatch(frame, 'line', None), None)
        tracer.add_to_tstate_tracing(1)
        tracer.start_trace()
        try:
            tracer.step_into()
            self.server.raise_in = 'line'
            result = tracer.trace_dispatch(frame, 'line', None)
            self.assertEqual(sys.exc_info(), (None, None, None))
        finally:
            tracer.stop_trace()
            tracer.add_to_tstate_tracing(-1)
        self.assertEqual(result, None)

    def test_bad_arguments(self):
        frame = sys._getframe()
        self.assertRaises(TypeError, tracer.trace_dispatch, frame, 'line')
        self.assertRaises(TypeError, tracer.trace_dispatch, frame, 3, None)
        self.assertRaises(TypeError, tracer.bootstrap_new_thread, frame)

    def test_events_are_counted(self):
        code = '''
import sys
import support
from support import tracer
out = support.RecordingFile()
support.FakeServer().init(dprintf_file=out)
tracer.add_to_tstate_tracing(1)
tracer.start_trace()
for i in range(7):
    tracer.trace_dispatch(sys._getframe(), 'xyz', None)
tracer.stop_trace()
print [l for l in out.text().splitlines() if l.startswith('STOP TRACE AFTER')]
'''
        rc, out, err = support.run_subprocess(code)
        self.assertEqual((rc, out.strip()), (0, "['STOP TRACE AFTER 7 INSTRUCTIONS']"), err)


class FailingCallbackTest(support.unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()

    def tearDown(self):
        self.server.raise_in = None
        tracer.stop_trace()

    def test_raising_line_cb_untraces_this_thread_only(self):
        go = threading.Event()
        other = {}

        def other_thread():
            go.wait(10)
            other['trace'] = support.current_trace()
        tracer.start_trace()
        t = threading.Thread(target=other_thread)
        t.start()
        self.server.raise_in = 'line'
        tracer.step_into()
        x = 1
        mine = (support.current_trace(), sys._getframe().f_trace, sys.exc_info())
        go.set()
        t.join(10)
        tracer.stop_trace()
        self.assertEqual(x, 1)
        self.assertEqual(mine, (None, None, (None, None, None)))
        self.assertTrue(other['trace'] is tracer.trace_dispatch)
        self.assertEqual(len(self.server.stops), 1)


def idle_script(period, events):
    return '''
import sys, time
import support
from support import tracer
server = support.FakeServer()
server.init(idle_period=%r)
tracer.add_to_tstate_tracing(1)
tracer.start_trace()
frame = sys._getframe()
counts = []
started = time.time()
for i in range(%d):
    tracer.trace_dispatch(frame, 'xyz', None)
    counts.append(server.idle_calls)
elapsed = time.time() - started
tracer.stop_trace()
print counts[:12]
print counts[-1], int(elapsed)
''' % (period, events)


class IdleTest(support.unittest.TestCase):
    def run_idle(self, period, events):
        rc, out, err = support.run_subprocess(idle_script(period, events))
        self.assertEqual(rc, 0, err)
        first, last = out.splitlines()
        calls, seconds = map(int, last.split())
        return eval(first), calls, seconds

    def test_first_call_at_the_eleventh_event_then_at_most_once_a_second(self):
        first, calls, seconds = self.run_idle(0.5, 50000)
        self.assertEqual(first, [0] * 10 + [1, 1])
        # A run of int(elapsed) seconds can touch that many seconds plus two.
        self.assertTrue(1 <= calls <= seconds + 2, (calls, seconds))

    def test_period_zero_never_calls(self):
        first, calls, seconds = self.run_idle(0.0, 5000)
        self.assertEqual(calls, 0)


class BottomFrameTest(support.unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()
        tracer.set_autoquit(1)

    def run_thread(self, stepping):
        """A raw thread whose bottom frame is support.call_internal's; its
        body takes the tracer in through bootstrap_new_thread."""
        done = threading.Event()
        seen = {}

        def body():
            tracer.bootstrap_new_thread(sys._getframe(), 'call', None)
            seen['bot'] = tracer.is_botframe(sys._getframe(2)), tracer.is_botframe(sys._getframe())
            if stepping:
                tracer.step_into()
            return 1

        def launcher():
            try:
                support.call_internal(body)
            finally:
                done.set()
        threads = support.native_thread_count()
        tracer.start_trace()
        thread.start_new_thread(launcher, ())
        done.wait(10)
        for _ in range(200):
            if len(seen) and self.server.quit_calls >= self.expected:
                break
            done.wait(0.01)
        # Its bottom frame's return comes after done: a thread that ended
        # later would count in the next case's server.
        support.wait_until(lambda: support.native_thread_count() <= threads)
        tracer.stop_trace()
        return seen

    def test_autoquit_at_the_bottom_frame_return(self):
        for autoquit, stepping, expected in ((1, False, 1), (0, False, 0), (1, True, 0)):
            self.server.prepare(on_stop=lambda stop, frame: 'step_into')
            tracer.set_autoquit(autoquit)
            self.expected = expected
            seen = self.run_thread(stepping)
            self.assertEqual(seen['bot'], (1, 0))
            self.assertEqual(self.server.quit_calls, expected, (autoquit, stepping, self.server.stops))

    def test_each_call_from_c_in_a_thread_is_its_bottom_frame(self):
        # map calls f three times from a raw thread with no Python frame
        # below: each call is the thread's bottom frame, whose return calls
        # quit_cb and makes the thread policy ask again.
        seen = []
        asked = []

        def f(x):
            if x == 1:
                tracer.bootstrap_new_thread(sys._getframe(), 'call', None)
            seen.append((x, tracer.is_botframe(sys._getframe()), thread.get_ident()))

        def policy(ident):
            asked.append(ident)
            return 1
        tracer.set_autoquit(1)
        tracer.set_debug_thread_cb(policy)
        tracer.start_trace()
        try:
            thread.start_new_thread(map, (f, [1, 2, 3]))
            support.wait_until(lambda: len(seen) == 3 and self.server.quit_calls == 3)
        finally:
            tracer.stop_trace()
            tracer.set_debug_thread_cb(None)
        self.assertEqual([entry[:2] for entry in seen], [(1, 1), (2, 1), (3, 1)])
        self.assertEqual(self.server.quit_calls, 3)
        self.assertEqual(asked.count(seen[0][2]), 3, asked)

    def test_call_after_the_bottom_frame_returned_makes_a_new_one(self):
        tracer.set_autoquit(0)
        outermost = sys._getframe()
        while outermost.f_back is not None:
            outermost = outermost.f_back
        here = sys._getframe()
        tracer.add_to_tstate_tracing(1)
        tracer.start_trace()
        try:
            before = tracer.is_botframe(outermost), tracer.is_botframe(here)
            tracer.trace_dispatch(outermost, 'return', None)
            tracer.trace_dispatch(here, 'call', None)
            after = tracer.is_botframe(outermost), tracer.is_botframe(here)
        finally:
            tracer.stop_trace()
            tracer.add_to_tstate_tracing(-1)
        self.assertEqual((before, after), ((1, 0), (0, 1)))
        self.assertEqual(self.server.quit_calls, 0)


class ErrnoAndHiddenEventsTest(support.unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()

    def program(self):
        set_errno(1234)
        a = 1
        b = a + 1
        return get_errno() + 0 * b

    def test_errno_is_left_as_found(self):
        def noisy_stop(stop, frame):
            os.path.exists('/no/such/file/here')  # sets errno in the callback
            return 'step_into'
        self.assertEqual(self.program(), 1234)
        for on_stop in (None, noisy_stop):
            self.server.prepare(on_stop=on_stop, only_files=['test_dispatch.py'])
            run = on_stop and support.run_stepping or support.run_traced
            self.assertEqual(run(self.program), 1234)
        self.assertTrue(len(self.server.stops) >= 4)

    def hidden(self):
        tracer.add_to_tstate_tracing(1)
        a = 1
        b = 2
        tracer.add_to_tstate_tracing(-1)
        c = a + b
        return c

    def test_add_to_tstate_tracing_hides_events(self):
        self.server.prepare(on_stop=lambda stop, frame: 'step_into', only_files=['test_dispatch.py'])
        support.run_stepping(self.hidden)
        first = self.hidden.im_func.func_code.co_firstlineno
        self.assertEqual([s.key() for s in self.server.stops][:3],
                         [('line', 'hidden', first + 1), ('line', 'hidden', first + 5),
                          ('line', 'hidden', first + 6)])


if __name__ == '__main__':
    support.main()
