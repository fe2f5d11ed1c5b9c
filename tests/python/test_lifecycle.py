"""init, reset, destroy and the exit function that init installs: argument
checks, what reset keeps, giving back sys.exitfunc, and exit scenarios run in
fresh interpreters."""
import StringIO
import sys

import support
from support import tracer


def noop(*args):
    pass


def init_args(**overrides):
    """The twelve arguments of init, all valid, with some replaced."""
    args = dict(idle_period=0.0, exc_mode=0, install_thread_hooks_cb=noop, idle_cb=noop,
                line_cb=noop, return_cb=noop, exception_cb=noop, quit_cb=noop,
                import_cb=noop, default_import=support.ORIGINAL_IMPORT,
                dprintf_file=None, internal_modules_map={})
    args.update(overrides)
    order = ['idle_period', 'exc_mode', 'install_thread_hooks_cb', 'idle_cb', 'line_cb',
             'return_cb', 'exception_cb', 'quit_cb', 'import_cb', 'default_import',
             'dprintf_file', 'internal_modules_map']
    return tuple(args[k] for k in order)


class DictSubclass(dict):
    pass


# (replaced arguments, message); the checks run in this order.
BAD_INITS = [
    (dict(install_thread_hooks_cb=1), 'install_thread_hooks_cb must be callable'),
    (dict(idle_cb=None), 'idle_cb must be callable'),
    (dict(line_cb='x'), 'line_cb must be callable'),
    (dict(return_cb=()), 'return_cb must be callable'),
    (dict(exception_cb=1), 'exception_cb must be callable'),
    (dict(quit_cb=1), 'quit_cb must be callable'),
    (dict(import_cb=1), 'import_cb must be None or callable'),
    (dict(default_import=None), 'default_import must be callable'),
    (dict(internal_modules_map=[]), 'internal_modules_map must be a dict'),
    (dict(internal_modules_map=None), 'internal_modules_map must be a dict'),
    # Only the first bad argument is reported.
    (dict(idle_cb=1, quit_cb=1, internal_modules_map=[]), 'idle_cb must be callable'),
    (dict(import_cb=1, default_import=1), 'import_cb must be None or callable'),
    (dict(default_import=1, internal_modules_map=[]), 'default_import must be callable'),
]


class InitChecks(support.unittest.TestCase):
    def test_bad_arguments_in_order(self):
        for overrides, message in BAD_INITS:
            try:
                tracer.init(*init_args(**overrides))
            except TypeError, e:
                self.assertEqual(str(e), message, overrides)
            else:
                self.fail('init accepted %r' % overrides)

    def test_parser_errors(self):
        self.assertRaises(TypeError, tracer.init, *init_args()[:11])
        self.assertRaises(TypeError, tracer.init, *(init_args() + (1,)))
        self.assertRaises(TypeError, tracer.init, *init_args(idle_period='x'))
        self.assertRaises(TypeError, tracer.init, *init_args(exc_mode='x'))

    def test_accepted_arguments(self):
        for overrides in [dict(import_cb=None), dict(internal_modules_map=DictSubclass(a=1)),
                          dict(dprintf_file=None), dict(idle_period=-1.0, exc_mode=2)]:
            self.assertEqual(tracer.init(*init_args(**overrides)), None)

    def test_refused_init_changes_nothing(self):
        kept = support.RecordingFile()
        tracer.init(*init_args(dprintf_file=kept, exc_mode=1))
        kept.parts = []
        other = support.RecordingFile()
        self.assertRaises(TypeError, tracer.init,
                          *init_args(dprintf_file=other, exc_mode=2, quit_cb=1))
        tracer.reset()
        self.assertEqual(other.text(), '')
        self.assertEqual(kept.parts[:2], ['STARTING VELKOR INIT\n', 'RESET REACHED\n'])
        self.assertTrue('RESET THREAD TABLE\n' in kept.parts, kept.parts)
        self.assertEqual(tracer.get_exception_mode(), 1)
        tracer.init(*init_args())


class ResetAndSetters(support.unittest.TestCase):
    def setUp(self):
        tracer.init(*init_args())

    def test_reset_keeps_the_exception_mode(self):
        tracer.set_exception_mode(2)
        tracer.set_idle_period(5.0)
        tracer.set_autoquit(0)
        tracer.set_debug_all_threads(0)
        self.assertEqual(tracer.reset(), None)
        self.assertEqual(tracer.get_exception_mode(), 2)
        self.assertEqual(tracer.get_tracing(), 0)

    def test_setters_take_any_value_of_their_type(self):
        for value in [0.0, -3.5, 1e30]:
            self.assertEqual(tracer.set_idle_period(value), None)
        for value in [0, 1, -7, 2 ** 31 - 1]:
            self.assertEqual(tracer.set_autoquit(value), None)
        self.assertRaises(TypeError, tracer.set_autoquit, 'x')
        self.assertRaises(TypeError, tracer.set_idle_period, 'x')

    def test_reset_and_repeated_init_do_not_leak(self):
        self.assertTrue(support.count_refs_growth(tracer.reset) < 5)

        def init_with_file():
            tracer.init(*init_args(dprintf_file=support.RecordingFile(),
                                   quit_cb=lambda: None, internal_modules_map={'a': 1}))
        growth = support.count_refs_growth(init_with_file)
        tracer.init(*init_args())
        self.assertTrue(growth < 5, growth)

    def test_init_releases_what_it_replaces(self):
        cb, table = (lambda: None), {}
        before = sys.getrefcount(cb), sys.getrefcount(table)
        tracer.init(*init_args(quit_cb=cb, internal_modules_map=table))
        self.assertEqual((sys.getrefcount(cb), sys.getrefcount(table)),
                         (before[0] + 1, before[1] + 1))
        tracer.init(*init_args())
        self.assertEqual((sys.getrefcount(cb), sys.getrefcount(table)), before)


class RepeatedInit(support.unittest.TestCase):
    def test_init_while_tracing_stops_tracing_first(self):
        tracer.init(*init_args())
        tracer.start_trace()
        try:
            self.assertEqual(tracer.get_tracing(), 1)
            self.assertNotEqual(support.current_trace(), None)
            tracer.init(*init_args())
            self.assertEqual(support.current_trace(), None)
            self.assertEqual(tracer.get_tracing(), 0)
        finally:
            tracer.stop_trace()

    def test_init_handed_our_hook_as_default_import_keeps_the_real_one(self):
        import __builtin__
        tracer.init(*init_args())
        self.assertEqual(__builtin__.__import__, tracer.quillon_import_hook)
        tracer.init(*init_args(default_import=__builtin__.__import__))
        modules = support.TempModules()
        try:
            modules.write('lifecycle_fresh_module', 'value = 1\n')
            self.assertEqual(modules.import_('lifecycle_fresh_module').value, 1)
        finally:
            modules.cleanup()


class IdlePeriod(support.unittest.TestCase):
    def traced_run(self, idle_period, setter=None):
        server = support.server()
        server.init()    # ours, after the other tests' inits
        server.prepare(idle_period=idle_period)
        if setter is not None:
            tracer.set_idle_period(setter)

        def body():
            total = 0
            for i in range(300):
                total += i
            return total
        support.run_traced(body)
        support.run_traced(body)
        return server.idle_calls

    def test_zero_or_negative_period_switches_idle_calls_off(self):
        for period, setter in [(0.0, None), (-1.0, None), (1.0, 0.0), (1.0, -0.5)]:
            self.assertEqual(self.traced_run(period, setter), 0, (period, setter))

    def test_positive_period_calls_idle_at_most_once_a_second(self):
        # Two short runs: one call, or two if they straddle a second.
        for period, setter in [(0.5, None), (0.0, 10.0)]:
            calls = self.traced_run(period, setter)
            self.assertTrue(1 <= calls <= 2, (period, setter, calls))


class ExitFunction(support.unittest.TestCase):
    def setUp(self):
        self.calls = []
        self.saved = getattr(sys, 'exitfunc', None)

    def tearDown(self):
        if self.saved is None:
            if hasattr(sys, 'exitfunc'):
                del sys.exitfunc
        else:
            sys.exitfunc = self.saved

    def init_with_old(self, old):
        sys.exitfunc = old
        tracer.destroy()   # forget an exit function saved by an earlier test
        sys.exitfunc = old
        tracer.init(*init_args(quit_cb=lambda: self.calls.append('quit')))
        self.assertEqual(sys.exitfunc, tracer.exitfunc)

    def test_twice_runs_quit_twice_and_the_old_one_once(self):
        self.init_with_old(lambda: self.calls.append('old'))
        self.assertEqual(tracer.exitfunc(), None)
        self.assertEqual(tracer.exitfunc('ignored', 1), None)
        self.assertEqual(self.calls, ['quit', 'old', 'quit'])

    def test_errno_is_kept(self):
        set_errno = support.set_errno

        def old():
            set_errno(6)
        self.init_with_old(old)
        tracer.init(*init_args(quit_cb=lambda: set_errno(5)))
        set_errno(77)
        tracer.exitfunc()
        self.assertEqual(support.get_errno(), 77)

    def test_failures_are_reported_on_stderr_never_raised(self):
        def old():
            raise ValueError('old exit function fails')
        self.init_with_old(old)

        def quit_cb():
            self.calls.append('quit')
            raise RuntimeError('quit_cb fails')
        tracer.init(*init_args(quit_cb=quit_cb))
        err = StringIO.StringIO()
        real, sys.stderr = sys.stderr, err
        try:
            self.assertEqual(tracer.exitfunc(), None)
        finally:
            sys.stderr = real
        text = err.getvalue()
        self.assertTrue(text.startswith(
            'Error in sys.exitfunc (called from debugger core):\nTraceback'), text)
        self.assertTrue(text.endswith('ValueError: old exit function fails\n'), text)
        self.assertFalse('quit_cb fails' in text)
        self.assertEqual(self.calls, ['quit'])

    def test_failure_with_stderr_none(self):
        def old():
            raise ValueError('x')
        self.init_with_old(old)
        real, sys.stderr = sys.stderr, None
        try:
            self.assertEqual(tracer.exitfunc(), None)
        finally:
            sys.stderr = real


# The exit scenarios need an interpreter without atexit loaded (2.4's
# threading imports it): the prelude imports the module alone.
PRELUDE = r'''
import __builtin__
import os
import sys
t = __import__(os.environ['TVELKOR_MODULE'])
ORIGINAL_IMPORT = __builtin__.__import__
assert 'atexit' not in sys.modules
out = sys.stdout

def say(text):
    def f(*args):
        out.write(text + '\n')
        out.flush()
    return f

def init(quit_text='quit', **kw):
    args = [0.0, 0, lambda flag: None, say('idle'), say('line'), say('ret'), say('exc'),
            say(quit_text), None, ORIGINAL_IMPORT, None, {}]
    t.init(*args)
'''


class ExitScenarios(support.unittest.TestCase):
    def run_code(self, code):
        rc, out, err = support.run_subprocess(PRELUDE + code)
        self.assertEqual(rc, 0, err)
        return out, err

    def assertOutput(self, code, expected):
        out, err = self.run_code(code)
        self.assertEqual(out, expected, err)
        return err

    def test_exit_runs_quit_then_the_old_exit_function(self):
        self.assertOutput('sys.exitfunc = say("old")\ninit()\n', 'quit\nold\n')

    def test_exit_without_an_old_exit_function(self):
        self.assertOutput('init()\n', 'quit\n')

    def test_destroy_without_an_old_exit_function_leaves_none(self):
        self.assertOutput('init()\nt.destroy()\nsay(str(hasattr(sys, "exitfunc")))()\n',
                          'False\n')

    def test_destroy_gives_back_the_old_exit_function(self):
        self.assertOutput('sys.exitfunc = old = say("old")\ninit()\nt.destroy()\n'
                          'say(str(sys.exitfunc is old))()\n',
                          'True\nold\n')

    def test_init_after_destroy_takes_over_again(self):
        self.assertOutput('sys.exitfunc = say("old")\ninit()\nt.destroy()\ninit("quit2")\n',
                          'quit2\nold\n')

    def test_repeated_init_keeps_the_original_exit_function(self):
        self.assertOutput('sys.exitfunc = say("old")\ninit("quit1")\ninit("quit2")\n'
                          'init("quit3")\n',
                          'quit3\nold\n')

    def test_atexit_imported_before_init(self):
        self.assertOutput('import atexit\natexit.register(say("handler"))\ninit()\n'
                          'atexit.register(say("later handler"))\n',
                          'quit\nlater handler\nhandler\n')

    def test_atexit_imported_after_init(self):
        # atexit registers the exit function it finds, ours, as a handler.
        self.assertOutput('init()\nimport atexit\natexit.register(say("handler"))\n',
                          'handler\nquit\n')

    def test_init_that_cannot_import_sys_is_completed_by_the_next(self):
        self.assertOutput(
            'import __builtin__\n'
            'real = __builtin__.__import__\n'
            'def refuse_sys(name, *args):\n'
            '    if name == "sys":\n'
            '        raise ImportError("no sys today")\n'
            '    return real(name, *args)\n'
            '__builtin__.__import__ = refuse_sys\n'
            'try:\n'
            '    init()\n'
            'except ImportError, e:\n'
            '    say(str(e))()\n'
            '__builtin__.__import__ = real\n'
            't.reset()\n'
            'init()\n'
            't.reset()\n'
            'say(str(t.get_tracing()))()\n',
            "Failed to import module 'sys' in tracer code initialization\n0\nquit\n")

    def test_destroy_after_atexit_replaced_our_exit_function_keeps_its_handlers(self):
        self.assertOutput('sys.exitfunc = say("old")\ninit()\nimport atexit\n'
                          'atexit.register(say("handler"))\nt.destroy()\n',
                          'handler\nquit\nold\n')

    def test_failing_old_exit_function_at_exit(self):
        err = self.assertOutput('def old():\n    raise ValueError("old fails")\n'
                                'sys.exitfunc = old\ninit()\n', 'quit\n')
        self.assertTrue(err.startswith(
            'Error in sys.exitfunc (called from debugger core):\nTraceback'), err)
        self.assertTrue(err.endswith('ValueError: old fails\n'), err)

    def test_exit_from_sys_exit_and_from_an_uncaught_exception(self):
        rc, out, err = support.run_subprocess(PRELUDE + 'init()\nsys.exit(3)\n')
        self.assertEqual((rc, out), (3, 'quit\n'))
        rc, out, err = support.run_subprocess(PRELUDE + 'init()\nraise KeyError("k")\n')
        self.assertEqual((rc, out), (1, 'quit\n'))
        self.assertTrue('KeyError' in err, err)


if __name__ == '__main__':
    support.main()
