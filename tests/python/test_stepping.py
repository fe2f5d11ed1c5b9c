"""Stepping through real programs with the fake server: step_into against
what a plain sys.settrace function sees, step_over, step_out, stop and
continue_run."""
import support
from support import tracer

PROGRAM = '''\
def helper(n):
    total = 0
    for i in range(n):
        total += i
    return total

def gen(n):
    for i in range(n):
        yield i * 2

def main():
    a = helper(3)
    b = a + 1
    c = sum(gen(2))
    return b + c

def outer():
    r = main()
    r += 1
    return r
'''

RAISING = '''\
def fails(x):
    if x:
        raise ValueError(x)
    return x

def catches():
    try:
        fails(1)
    except ValueError:
        v = 2
    return v

def leaks():
    fails(2)

def main():
    r = catches()
    try:
        leaks()
    except ValueError:
        r += 1
    return r
'''


def excdispatch_available():
    try:
        tracer.exiting_on_exception()
    except NotImplementedError:
        return False
    return True


class SteppingTest(support.unittest.TestCase):
    def setUp(self):
        self.mods = support.TempModules()
        self.mods.write('stepprog', PROGRAM)
        self.mods.write('stepraise', RAISING)
        self.prog = self.mods.import_('stepprog')
        self.raising = self.mods.import_('stepraise')

    def tearDown(self):
        tracer.stop_trace()
        self.mods.cleanup()

    def stops_for(self, func, on_stop, files=('stepprog.py',)):
        server = support.server().prepare(on_stop=on_stop, only_files=list(files))
        support.run_stepping(func)
        return server.stops

    def keys(self, stops):
        return [s.key() for s in stops]

    def test_step_into_sees_what_settrace_sees(self):
        for module, name in ((self.prog, 'outer'), (self.raising, 'main')):
            func = getattr(module, name)
            basename = module.__name__ + '.py'
            expected = support.settrace_events(func, [basename])
            if not excdispatch_available():
                expected = [e for e in expected if e[0] != 'exception']
            stops = self.stops_for(func, lambda stop, frame: 'step_into', [basename])
            self.assertEqual(self.keys(stops), expected)
            self.assertTrue(len(expected) > 10)

    def test_return_stop_gets_return_value(self):
        stops = self.stops_for(self.prog.outer, lambda stop, frame: 'step_into')
        values = [(s.funcname, s.extra) for s in stops if s.kind == 'return']
        self.assertEqual(values, [('helper', 3), ('gen', 0), ('gen', 2), ('gen', None),
                                  ('main', 6), ('outer', 7)])

    def test_step_over_does_not_enter_calls(self):
        def on_stop(stop, frame):
            if stop.funcname == 'main':
                return 'step_over'
            return 'step_into'
        stops = self.stops_for(self.prog.outer, on_stop)
        self.assertEqual(self.keys(stops), [
            ('line', 'outer', 18), ('line', 'main', 12), ('line', 'main', 13),
            ('line', 'main', 14), ('line', 'main', 15), ('return', 'main', 15),
            ('line', 'outer', 19), ('line', 'outer', 20), ('return', 'outer', 20)])

    def test_step_over_last_line_stops_at_return_then_in_caller(self):
        def on_stop(stop, frame):
            if stop.funcname == 'helper' and stop.lineno == 5:
                return 'step_over'
            if stop.funcname == 'helper' and stop.kind == 'return':
                return 'step_over'
            if stop.funcname == 'main' and stop.lineno == 12:
                return 'step_into'
            if stop.funcname in ('outer', 'helper'):
                return 'step_into'
            return 'continue_run'
        stops = self.stops_for(self.prog.outer, on_stop)
        keys = self.keys(stops)
        i = keys.index(('line', 'helper', 5))
        self.assertEqual(keys[i:i + 3], [('line', 'helper', 5), ('return', 'helper', 5),
                                         ('line', 'main', 13)])

    def test_step_out_stops_at_return_with_value(self):
        def on_stop(stop, frame):
            if stop.funcname == 'helper':
                return 'step_out'
            if stop.funcname == 'outer' or stop.lineno == 12:
                return 'step_into'
            return 'continue_run'
        stops = self.stops_for(self.prog.outer, on_stop)
        self.assertEqual([(s.key(), s.extra) for s in stops], [
            (('line', 'outer', 18), None), (('line', 'main', 12), None),
            (('line', 'helper', 2), None), (('return', 'helper', 5), 3),
            # a step_out at the return stops in the caller, as a step_over there would
            (('line', 'main', 13), None)])

    def test_stop_after_step_out_keeps_pending_return(self):
        def on_stop(stop, frame):
            if (stop.funcname, stop.lineno) == ('helper', 2):
                tracer.step_out()
                return 'stop'
            if stop.funcname == 'helper':
                return 'stop'
            if stop.funcname == 'outer' or stop.lineno == 12:
                return 'step_into'
            return 'continue_run'
        stops = self.stops_for(self.prog.outer, on_stop)
        returns = [(s.funcname, s.extra) for s in stops if s.kind == 'return']
        self.assertEqual(returns, [('helper', 3)])

    def test_continue_run_runs_to_the_end(self):
        stops = self.stops_for(self.prog.outer, lambda stop, frame: 'continue_run')
        self.assertEqual(self.keys(stops), [('line', 'outer', 18)])

    def test_step_out_from_main_stops_in_caller(self):
        def on_stop(stop, frame):
            if stop.funcname == 'main':
                return 'step_out'
            if len(support.server().stops) < 3:
                return 'step_into'
            return 'continue_run'
        stops = self.stops_for(self.prog.outer, on_stop)
        self.assertEqual(self.keys(stops), [
            ('line', 'outer', 18), ('line', 'main', 12), ('return', 'main', 15),
            ('line', 'outer', 19)])

    def test_is_botframe(self):
        seen = []

        def on_stop(stop, frame):
            seen.append((tracer.is_botframe(frame), tracer.is_botframe(None)))
            return 'continue_run'
        self.stops_for(self.prog.outer, on_stop)
        self.assertEqual(seen, [(0, 0)])
        self.assertRaises(TypeError, tracer.is_botframe)

    def test_stepping_leaks_nothing(self):
        server = support.server()

        def scenario():
            server.prepare(on_stop=lambda stop, frame: 'step_into', only_files=['stepprog.py'])
            support.run_stepping(self.prog.outer)
        self.assertTrue(support.count_refs_growth(scenario, 5) < 50)

    def test_commands_outside_a_stop_act_on_the_calling_thread(self):
        support.server().prepare()
        for name in ('step_into', 'step_over', 'step_out', 'continue_run', 'stop'):
            self.assertEqual(getattr(tracer, name)(), None)


class ExampleTest(support.unittest.TestCase):
    def test_example_steps_through_its_program(self):
        import os
        script = os.path.join(os.path.dirname(support.THIS_FILE), '..', '..', 'examples', 'trace_example.py')
        rc, out, err = support.run_subprocess('__file__ = %r\nexecfile(__file__)\n' % os.path.abspath(script))
        self.assertEqual(rc, 0, err)
        lines = out.splitlines()
        self.assertEqual(lines[0], 'stepping through program.py')
        self.assertEqual(lines[-1], "program returned 'sum of squares: 5'")
        self.assertEqual([l.split()[1] for l in lines[1:-1]].count('square'), 2)


if __name__ == '__main__':
    support.main()
