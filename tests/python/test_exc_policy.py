"""The exception stop policy end to end: modes, the always- and never-stop
tuples, the bottom-frame rule, ignored locations, the recursion-limit
headroom, the catch-info modes and the per-frame records with their
pruning."""
import gc
import sys
import types

import support
from support import tracer
import exc_support
from exc_support import CatchInfo

PROGRAM = '''\
import gc
import sys
import types

RECORD = []
probe = None

def f3():
    raise ValueError('x')                # f3 raise

def f2():
    f3()

def f1():
    f2()

def catches_three_up():
    try:
        f1()
    except ValueError:
        pass

def catches_here():
    try:
        raise ValueError                 # catches_here raise
    except ValueError:
        RECORD.append(probe(sys._getframe()))

def two_exceptions():
    try:
        raise KeyError
    except KeyError:
        pass
    try:
        raise ValueError
    except ValueError:
        RECORD.append(probe(sys._getframe()))

def recurse(n):
    return recurse(n + 1)

def child():
    raise KeyError('child')              # child raise

def printer():
    child()                              # printer call

def caller_of_printer():
    try:
        printer()
    except KeyError:
        pass

KEEP = []

def recorded_sibling(stop):
    try:
        raise ValueError
    except ValueError:
        KEEP.append(sys._getframe())
    stop()

def count_then_prune(keep, code):
    # No call returns between the release and the count: every return
    # event would run a pruning pass of its own.
    del keep[:]
    try:
        raise ValueError
    except ValueError:
        RECORD.append(len([o for o in gc.get_objects()
                           if type(o) is types.FrameType and o.f_code is code]))
'''


class PolicyTest(support.unittest.TestCase):
    def setUp(self):
        self.mods = support.TempModules()
        self.path = self.mods.write('polprog', PROGRAM)
        self.prog = self.mods.import_('polprog')
        self.prog.probe = exc_support.record_of
        del self.prog.RECORD[:]

    def tearDown(self):
        tracer.stop_trace()
        sys.setrecursionlimit(1000)
        self.mods.cleanup()

    def stops(self, server):
        return [(s.funcname, s.lineno) for s in exc_support.exception_stops(server, 'polprog.py')]

    def line(self, marker):
        return support.line_of(self.path, '# ' + marker)

    def test_unhandled_mode_caught_three_frames_up(self):
        server = support.server().prepare(exc_mode=2)
        exc_support.run_isolated(self.prog.catches_three_up)
        self.assertEqual([], self.stops(server))

    def test_unhandled_mode_uncaught_stops_in_every_frame_passed(self):
        server = support.server().prepare(exc_mode=2)
        exc_support.run_isolated(self.prog.f1)
        got = exc_support.exception_stops(server, 'polprog.py')
        self.assertEqual(['f3', 'f2', 'f1'], [s.funcname for s in got])
        for s in got:
            exc_type, value, tb = s.extra
            self.assertTrue(exc_type is ValueError)
            while tb.tb_next is not None:
                tb = tb.tb_next
            self.assertEqual('f3', tb.tb_frame.f_code.co_name)
            self.assertEqual(self.line('f3 raise'), tb.tb_lineno)

    def test_always_mode_ignores_never_stop_tuple(self):
        server = support.server().prepare(exc_mode=1)
        tracer.set_never_stop_excepts((ValueError,))
        exc_support.run_isolated(self.prog.catches_three_up)
        self.assertEqual(['f3', 'f2', 'f1', 'catches_three_up'],
                         [f for f, _ in self.stops(server)])

    def test_never_stop_tuple_overrides_always_stop_tuple(self):
        server = support.server().prepare(exc_mode=0)
        tracer.set_always_stop_excepts((ValueError,))
        exc_support.run_isolated(self.prog.catches_three_up)
        # Only the raising frame's own handlers count: f3, f2 and f1 have
        # none, the catching frame names the class.
        self.assertEqual(['f3', 'f2', 'f1'], [f for f, _ in self.stops(server)])
        server = support.server().prepare(exc_mode=0)
        tracer.set_always_stop_excepts((ValueError,))
        tracer.set_never_stop_excepts((Exception,))
        exc_support.run_isolated(self.prog.catches_three_up)
        self.assertEqual([], self.stops(server))

    def test_other_modes_behave_as_never(self):
        for mode in (3, 7, -1):
            server = support.server().prepare(exc_mode=mode)
            exc_support.run_isolated(self.prog.f1)
            self.assertEqual([], self.stops(server), mode)

    def test_stop_tuple_methods(self):
        support.server().prepare()
        tracer.set_always_stop_excepts(())
        self.assertEqual((), tracer.get_always_stop_excepts())
        tracer.set_never_stop_excepts((KeyError, ValueError))
        self.assertEqual((KeyError, ValueError), tracer.get_never_stop_excepts())
        self.assertRaises(TypeError, tracer.set_always_stop_excepts, [KeyError])
        self.assertRaises(TypeError, tracer.set_never_stop_excepts)
        tracer.reset()
        self.assertEqual((), tracer.get_never_stop_excepts())
        self.assertEqual(0, tracer.exiting_on_exception())

    def test_ignored_location_reports_nothing_but_stores_the_record(self):
        line = self.line('catches_here raise')
        server = support.server().prepare(exc_mode=1)
        tracer.ignore_exception_loc(self.path, line, 1)
        exc_support.run_isolated(self.prog.catches_here)
        self.assertEqual([], self.stops(server))
        self.assertTrue(self.prog.RECORD[0][0] is ValueError)
        # Not ignored: the same event is reported.
        server = support.server().prepare(exc_mode=1)
        exc_support.run_isolated(self.prog.catches_here)
        self.assertEqual([('catches_here', line)], self.stops(server))

    def test_record_holds_the_latest_exception(self):
        support.server().prepare(exc_mode=0)
        support.line_events_in(self.prog.two_exceptions)
        exc_support.run_isolated(self.prog.two_exceptions)
        self.assertTrue(self.prog.RECORD[0][0] is ValueError)

    def test_records_of_finished_frames_are_pruned_100_per_pass(self):
        support.server().prepare(exc_mode=0)
        code = self.prog.recorded_sibling.func_code
        support.line_events_in(self.prog.recorded_sibling, self.prog.count_then_prune)

        def live_frames():
            gc.collect()
            return len([o for o in gc.get_objects() if type(o) is types.FrameType and o.f_code is code])
        # Each frame ends with tracing stopped, so without a return event,
        # and is kept alive until all 150 are recorded.
        for i in range(150):
            tracer.start_trace()
            self.prog.recorded_sibling(tracer.stop_trace)
        gc.collect()
        tracer.start_trace()
        try:
            self.prog.count_then_prune(self.prog.KEEP, code)
        finally:
            tracer.stop_trace()
        self.assertEqual([50], self.prog.RECORD)
        self.assertEqual(0, live_frames())

    def test_recursion_limit_headroom_during_callback(self):
        seen = []

        def on_stop(stop, frame):
            if not seen:
                seen.append(sys.getrecursionlimit())
        server = support.server().prepare(exc_mode=2, on_stop=on_stop)
        depth = len(exc_support.frames_from(sys._getframe()))
        sys.setrecursionlimit(depth + 60)
        exc_support.run_isolated(self.prog.recurse, 0)
        self.assertEqual([depth + 60 + 50], seen)
        self.assertEqual(depth + 60, sys.getrecursionlimit())
        self.assertTrue(server.stops)
        self.assertTrue(isinstance(server.stops[0].extra[1], str))

    def test_recursion_limit_restored_when_callback_raises(self):
        server = support.server().prepare(exc_mode=2)
        server.raise_in = 'exception'
        depth = len(exc_support.frames_from(sys._getframe()))
        sys.setrecursionlimit(depth + 60)
        exc_support.run_isolated(self.prog.recurse, 0)
        self.assertEqual(1, len(server.stops))
        self.assertEqual(depth + 60, sys.getrecursionlimit())

    def test_recursion_limit_untouched_for_an_instance(self):
        seen = []
        server = support.server().prepare(
            exc_mode=1, on_stop=lambda stop, frame: seen.append(sys.getrecursionlimit()))
        limit = sys.getrecursionlimit()

        def raises():
            raise RuntimeError('maximum recursion depth exceeded')
        exc_support.run_isolated(raises)
        self.assertEqual(limit, seen[0])

    def test_catch_info_printing_frame_stops_at_its_event(self):
        for mode in (4, 5):
            server = support.server().prepare(exc_mode=mode)
            tracer.set_exc_catch_info_list([CatchInfo('printer', 'polprog', '*', True, False)])
            exc_support.run_isolated(self.prog.caller_of_printer)
            self.assertEqual([('printer', self.line('printer call'))], self.stops(server))

    def test_catch_info_parent_prints_reports_when_frame_is_left(self):
        for mode in (4, 5):
            server = support.server().prepare(exc_mode=mode)
            tracer.set_exc_catch_info_list([CatchInfo('child', '*', '*', True, True)])
            exc_support.run_isolated(self.prog.caller_of_printer)
            got = exc_support.exception_stops(server, 'polprog.py')
            self.assertEqual(['child'], [s.funcname for s in got])
            exc_type, value, tb = got[0].extra
            self.assertTrue(exc_type is KeyError)
            self.assertEqual(('child',), value.args)
            self.assertEqual(self.line('child raise'), tb.tb_lineno)

    def test_policy_messages(self):
        log = support.RecordingFile()
        server = support.server()
        server.init(exc_mode=2, dprintf_file=log)
        try:
            cases = [(2, None, None, '  unhandled\n'),
                     (0, (ValueError,), None, '  always stop\n'),
                     (2, None, (ValueError,), '  never stop\n')]
            for mode, always, never, message in cases:
                server.prepare(exc_mode=mode)
                if always:
                    tracer.set_always_stop_excepts(always)
                if never:
                    tracer.set_never_stop_excepts(never)
                del log.parts[:]
                exc_support.run_isolated(self.prog.f3)
                text = log.text()
                self.assertTrue('stop_at_exception_no_filters\n' + message in text,
                                (message, text[:300]))
        finally:
            server.init(exc_mode=0)

    def test_no_leak_in_reports_and_records(self):
        server = support.server().prepare(exc_mode=2)
        tracer.set_exc_catch_info_list([CatchInfo('child', '*', '*', True, True)])

        def scenario(func):
            exc_support.run_isolated(func)
            del server.stops[:]
        self.assertTrue(support.count_refs_growth(lambda: scenario(self.prog.f1), 10) < 10)
        self.assertTrue(support.count_refs_growth(lambda: scenario(self.prog.catches_three_up), 10) < 10)
        tracer.set_exception_mode(5)
        exc_support.run_isolated(self.prog.caller_of_printer)
        self.assertEqual(['child'], [s.funcname for s in exc_support.exception_stops(server, 'polprog.py')])
        self.assertTrue(support.count_refs_growth(lambda: scenario(self.prog.caller_of_printer), 10) < 10)


BOTTOM = '''
import support
from support import tracer
server = support.server().prepare(exc_mode=0)
tracer.set_autoquit(%(autoquit)d)
seen = []
def on_stop(stop, frame):
    seen.append(tracer.exiting_on_exception())
    print 'stop', stop.funcname, seen, server.quit_calls
server.on_stop = on_stop
class Quit(object):
    def __call__(self):
        print 'quit', seen
tracer.start_trace()
%(body)s
'''


class BottomFrameTest(support.unittest.TestCase):
    def run_bottom(self, body, autoquit=1):
        rc, out, err = support.run_subprocess(BOTTOM % {'body': body, 'autoquit': autoquit})
        self.assertTrue('ValueError' in err, err)
        return out.split('\n')

    def test_bottom_frame_without_blocks_stops(self):
        out = self.run_bottom('raise ValueError')
        self.assertEqual('stop %s [1] 0' % support.MODULE_CODE_NAME, out[0])

    def test_autoquit_off_answers_zero(self):
        out = self.run_bottom('raise ValueError', autoquit=0)
        self.assertEqual('stop %s [0] 0' % support.MODULE_CODE_NAME, out[0])

    def test_loop_block_is_a_block(self):
        out = self.run_bottom('for i in [1]:\n    raise ValueError')
        self.assertEqual('', out[0])


if __name__ == '__main__':
    support.main()
