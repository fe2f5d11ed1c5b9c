"""Fast running: a thread gets line events only where a stop can happen,
and the server sees the same stops: pauses of loops that make no calls,
breakpoints set while the program runs, threads that wait while one is
stopped, a program with its own profile or trace function. Where fast
running differs (an uncaught exception is reported once its frame has been
left; frames without line events carry no trace method), the tests say so.
Most tests run in both suites, with the option as the run sets it; those
about one way only set it themselves."""
import sys
import threading
import traceback

import support
from support import tracer
import exc_support

PROGRAM = '''\
STATE = {}

def spin(stop):
    i = 0
    while i < 1000:
        i += 1
        if i == 100:
            stop()
    return i

def loop_until_cleared(flags):
    n = 0
    while flags:
        n += 1                           # loop body
    return n

def quiet(n):
    total = 0
    for i in range(n):
        total += i                       # quiet body
    return total

def watched(n):
    total = 0
    for i in range(n):
        total += i                       # watched body
    return total

def both():
    return quiet(3) + watched(3) + quiet(2)

def raiser():
    x = 42
    try:
        raise ValueError(x)              # raise line
    finally:
        STATE['finally'] = STATE.get('finally', 0) + 1

def middle():
    raiser()

def top():
    middle()

def caught_here():
    try:
        {}['missing']                    # caught line
    except KeyError:
        tb = __import__('sys').exc_info()[2]
        return (tb.tb_lineno, __import__('sys')._getframe().f_lineno)

def bare_catch():
    try:
        {}['missing']                    # bare line
    except:
        return 1

def after():
    return 7                             # after body
'''


wait_until = support.wait_until


class SetprofileProfiler(object):
    """A profiler as the standard library's are, on sys.setprofile: the
    calls it saw, keyed like their statistics."""

    def __init__(self):
        self.seen = {}
        self.stats = {}

    def dispatch(self, frame, event, arg):
        if event == 'call':
            code = frame.f_code
            key = (code.co_filename, code.co_firstlineno, code.co_name)
            self.seen[key] = self.seen.get(key, 0) + 1

    def runcall(self, func, *args):
        sys.setprofile(self.dispatch)
        try:
            return func(*args)
        finally:
            sys.setprofile(None)

    def create_stats(self):
        self.stats = dict(self.seen)


class ProgramTest(support.unittest.TestCase):
    """The program above as a module, and the options as the run set them
    back at the end."""

    def setUp(self):
        self.mods = support.TempModules()
        self.path = self.mods.write('fastprog', PROGRAM)
        self.prog = self.mods.import_('fastprog')
        self.prog.STATE.clear()

    def tearDown(self):
        tracer.stop_trace()
        tracer.set_options(support.OPTIONS)
        self.mods.cleanup()

    def line(self, marker):
        return support.line_of(self.path, '# ' + marker)

    def break_at(self, marker, cond=None):
        return tracer.set_break(self.path, self.line(marker), 1, 0, cond, 0)


class FastRunningTest(ProgramTest):

    def stops(self, server, kind=None):
        return [s for s in server.stops if s.basename == 'fastprog.py' and (kind is None or s.kind == kind)]

    def run_in_thread(self, func, *args):
        """Runs func traced in a new thread; returns (thread, its id list)."""
        ids = []

        def body():
            ids.append(tracer.get_current_tstate_id())
            func(*args)
        t = threading.Thread(target=body)
        t.start()
        return t, ids

    # -- pausing ---------------------------------------------------------

    def test_stop_thread_pauses_a_loop_that_makes_no_calls(self):
        flags = [1]

        def on_stop(stop, frame):
            del flags[:]
            return 'continue_run'
        server = support.server().prepare(on_stop=on_stop, only_files=['fastprog.py'])
        tracer.start_trace()
        t, ids = self.run_in_thread(self.prog.loop_until_cleared, flags)
        self.assertTrue(wait_until(lambda: ids))
        tracer.stop_thread(ids[0])
        t.join(10)
        stopped = not t.isAlive()
        flags[:] = []
        t.join(10)
        self.assertTrue(stopped, 'the loop was not paused')
        self.assertEqual([('line', 'loop_until_cleared')], [(s.kind, s.funcname) for s in self.stops(server)])

    def test_stop_takes_effect_at_the_next_line_of_a_loop(self):
        seen = []

        def on_stop(stop, frame):
            seen.append((stop.funcname, frame.f_locals.get('i')))
            return 'continue_run'
        support.server().prepare(on_stop=on_stop, only_files=['fastprog.py'])
        support.run_traced(self.prog.spin, tracer.stop)
        self.assertEqual([('spin', 100)], seen)

    # -- breakpoints -----------------------------------------------------

    def test_breakpoint_set_while_a_loop_runs_stops_it(self):
        flags = [1]

        def on_stop(stop, frame):
            del flags[:]
            return 'continue_run'
        server = support.server().prepare(on_stop=on_stop)
        tracer.start_trace()
        t, ids = self.run_in_thread(self.prog.loop_until_cleared, flags)
        self.assertTrue(wait_until(lambda: ids))
        self.break_at('loop body')
        t.join(10)
        stopped = not t.isAlive()
        flags[:] = []
        t.join(10)
        self.assertTrue(stopped, 'the breakpoint did not stop the loop')
        self.assertEqual([('line', self.line('loop body'))], [(s.kind, s.lineno) for s in self.stops(server)])

    def test_breakpoint_in_a_module_imported_later(self):
        path = self.mods.path('fastlater')
        server = support.server().prepare()
        tracer.start_trace()
        try:
            tracer.set_break(path, 2, 1, 0, None, 0)
            self.mods.write('fastlater', 'def f(x):\n    return x + 1\n')
            mod = self.mods.import_('fastlater')
            self.assertEqual(mod.f(1), 2)
        finally:
            tracer.stop_trace()
        self.assertEqual([('line', 'f', 2)], [s.key() for s in server.stops if s.basename == 'fastlater.py'])

    def test_only_the_frames_of_code_with_a_breakpoint_get_line_events(self):
        code = '''
import sys
sys.path.insert(0, %r)
import support
from support import tracer
out = support.RecordingFile()
server = support.FakeServer()
server.init(dprintf_file=out)
import fastprog
path = fastprog.__file__.replace('.pyc', '.py')
tracer.set_break(path, support.line_of(path, '# watched body'), 1, 0, 'False', 0)
tracer.start_trace()
fastprog.both()
tracer.stop_trace()
prefix = 'in dispatch_line: file=' + path + ', lineno='
print sorted(set([int(l[len(prefix):]) for l in out.text().splitlines() if l.startswith(prefix)]))
print tracer.get_breaks(path, support.line_of(path, '# watched body'))[0][5]
''' % self.mods.dir
        rc, out, err = support.run_subprocess(code)
        self.assertEqual(rc, 0, err)
        lines, hits = out.splitlines()[:2]
        lines = eval(lines)
        self.assertEqual(int(hits), 3)
        first = self.prog.watched.func_code.co_firstlineno
        watched = range(first + 1, first + 5)
        if support.FAST_RUNNING:
            self.assertEqual(lines, watched)
        else:
            self.assertTrue(set(watched) < set(lines))
            self.assertTrue(self.line('quiet body') in lines)

    # -- threads ---------------------------------------------------------

    def test_other_threads_wait_in_loops_while_one_is_stopped(self):
        counter = [0]
        flags = [1]
        stopped = threading.Event()
        release = threading.Event()

        def counting():
            while flags:
                counter[0] += 1

        def on_stop(stop, frame):
            if stop.funcname == 'after':
                stopped.set()
                release.wait(10)
            return 'continue_run'
        support.server().prepare(on_stop=on_stop, only_files=['fastprog.py'])
        self.break_at('after body')
        tracer.start_trace()
        tracer.add_to_tstate_tracing(1)
        try:
            c, c_ids = self.run_in_thread(counting)
            self.assertTrue(wait_until(lambda: counter[0] > 0))
            a, a_ids = self.run_in_thread(self.prog.after)
            self.assertTrue(support.wait_for(stopped, 10))
            # The counting thread reaches its next line and waits there.
            self.assertTrue(wait_until(lambda: tracer.get_curr_frame(c_ids[0]) is not None))
            frame = tracer.get_curr_frame(c_ids[0])
            before = counter[0]
            release.wait(0.1)
            progressed = counter[0] != before
            release.set()
            a.join(10)
            self.assertTrue(wait_until(lambda: counter[0] > before))
            flags[:] = []
            c.join(10)
        finally:
            release.set()
            flags[:] = []
            tracer.add_to_tstate_tracing(-1)
        self.assertEqual(frame.f_code.co_name, 'counting')
        self.assertTrue(not progressed)

    # -- programs with hooks of their own ---------------------------------

    def test_a_program_that_runs_a_profiler_under_the_debugger(self):
        profilers = [SetprofileProfiler]
        try:
            import cProfile
            profilers.append(cProfile.Profile)
        except ImportError:
            pass
        for profiler in profilers:
            server = support.server().prepare()
            self.break_at('watched body')
            self.break_at('after body')
            prof = profiler()
            tracer.start_trace()
            try:
                prof.runcall(self.prog.both)
                # Tracing goes on as before once the profiler is gone.
                self.assertEqual(self.prog.after(), 7)
            finally:
                tracer.stop_trace()
            prof.create_stats()
            profiled = [key[2] for key in prof.stats.keys()]
            self.assertTrue('quiet' in profiled and 'watched' in profiled, (profiler, profiled))
            self.assertEqual([('watched', 3), ('after', 1)],
                             [(f, [s.funcname for s in self.stops(server)].count(f)) for f in ('watched', 'after')],
                             profiler)

    def test_a_program_that_puts_back_the_profile_function_it_found(self):
        getprofile = getattr(sys, 'getprofile', None)  # from 2.6 on
        if getprofile is None:
            return

        def program():
            found = getprofile()
            sys.setprofile(None)
            self.prog.quiet(2)
            sys.setprofile(found)
            self.prog.watched(2)
            return self.prog.after()
        def on_stop(stop, frame):
            if stop.funcname == 'watched':
                return 'step_out'
            return 'continue_run'
        # Each event once: a step out given at the return stop would stop
        # at the same return again if it were dispatched twice.
        server = support.server().prepare(on_stop=on_stop)
        self.break_at('watched body')
        self.break_at('after body')
        self.assertEqual(7, support.run_traced(program))
        self.assertEqual([('line', 'watched')] * 2 + [('return', 'watched'), ('line', 'after')],
                         [(s.kind, s.funcname) for s in self.stops(server)])

    def test_a_program_that_sets_its_own_trace_function(self):
        seen = []

        def mine(frame, event, arg):
            if frame.f_code.co_filename.endswith('fastprog.py'):
                seen.append((event, frame.f_code.co_name))
            return mine

        def program():
            sys.settrace(mine)
            try:
                self.prog.quiet(2)
            finally:
                sys.settrace(None)
        support.server().prepare()
        support.run_traced(program)
        self.assertEqual(('call', 'quiet'), seen[0])
        self.assertTrue(('line', 'quiet') in seen and ('return', 'quiet') in seen, seen)

    # -- line numbers ------------------------------------------------------

    def test_line_numbers_stay_exact_in_frames_that_run_free(self):
        support.server().prepare()
        got = support.run_traced(self.prog.caught_here)
        line = self.line('caught line')
        self.assertEqual((line, line + 3), got)


class UncaughtExceptionTest(ProgramTest):
    """In exception mode 2 full tracing stops at the raise event, fast
    running once the raising frame has been left by the exception (its
    finally blocks have run). Both report the raising frame, at its raise
    line, with its locals and its callers, and then every frame the
    exception reaches."""

    def run_uncaught(self, fast):
        tracer.set_options({'fast_running': fast})
        seen = []

        def on_stop(stop, frame):
            chain = []
            f = frame
            while f is not None and len(chain) < 3:
                chain.append(f.f_code.co_name)
                f = f.f_back
            seen.append((stop.funcname, stop.lineno, frame.f_locals.get('x'),
                         self.prog.STATE.get('finally', 0), chain))
            return 'continue_run'
        server = support.server().prepare(exc_mode=2, on_stop=on_stop, only_files=['fastprog.py'])
        exc_support.run_isolated(self.prog.top)
        return [(s.kind, s.funcname) for s in server.stops], seen

    def test_full_tracing_stops_at_the_raise_event(self):
        kinds, seen = self.run_uncaught(0)
        raise_line = self.line('raise line')
        self.assertEqual(seen[0], ('raiser', raise_line, 42, 0, ['raiser', 'middle', 'top']))
        self.assertEqual([('exception', 'raiser'), ('exception', 'middle'), ('exception', 'top')], kinds)

    def test_fast_running_stops_at_the_raise_line_once_the_frame_is_left(self):
        kinds, seen = self.run_uncaught(1)
        raise_line = self.line('raise line')
        # The finally block has run; the frame is alive with its locals.
        finally_runs = support.FAST_RUNNING_BUILD and 1 or 0
        self.assertEqual(seen[0], ('raiser', raise_line, 42, finally_runs, ['raiser', 'middle', 'top']))
        self.assertEqual([('exception', 'raiser'), ('exception', 'middle'), ('exception', 'top')], kinds)

    def test_fast_running_reports_a_caught_exception_nowhere(self):
        tracer.set_options({'fast_running': 1})
        server = support.server().prepare(exc_mode=2)
        exc_support.run_isolated(self.prog.caught_here)
        self.assertEqual([], exc_support.exception_stops(server, 'fastprog.py'))

    def test_modes_that_need_every_exception_event_trace_fully(self):
        # Mode 1 stops where the frame catches its own exception, as full
        # tracing does; so does the always-stop tuple.
        tracer.set_options({'fast_running': 1})
        for mode, always, func, marker in ((1, None, 'caught_here', 'caught line'),
                                           (0, (KeyError,), 'bare_catch', 'bare line')):
            server = support.server().prepare(exc_mode=mode)
            if always:
                tracer.set_always_stop_excepts(always)
            exc_support.run_isolated(getattr(self.prog, func))
            stops = exc_support.exception_stops(server, 'fastprog.py')
            self.assertEqual([(func, self.line(marker))],
                             [(s.funcname, s.lineno) for s in stops], mode)


class SwitchingTest(ProgramTest):
    """The option and the exception mode may change while the program runs."""

    def test_fast_running_switched_on_and_off_while_tracing(self):
        server = support.server().prepare()
        self.break_at('after body')
        tracer.start_trace()
        try:
            for fast in (0, 1, 0, 1):
                tracer.set_options({'fast_running': fast})
                self.prog.quiet(2)
                self.prog.after()
        finally:
            tracer.stop_trace()
        self.assertEqual(4, [s.funcname for s in server.stops].count('after'))

    def test_mode_changed_to_always_while_running(self):
        tracer.set_options({'fast_running': 1})
        server = support.server().prepare(exc_mode=2)
        tracer.start_trace()
        try:
            self.prog.caught_here()
            tracer.set_exception_mode(1)
            self.prog.caught_here()
            tracer.set_exception_mode(2)
            self.prog.caught_here()
        finally:
            tracer.stop_trace()
        self.assertEqual(1, len(exc_support.exception_stops(server, 'fastprog.py')))


if __name__ == '__main__':
    support.main()
