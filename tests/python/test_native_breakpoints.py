"""Breakpoints decided in the core (the native_breakpoints option): every
breakpoint test again under it; conditions against the interpreter's own
evaluation of them, in every kind of frame; hit conditions and hooks; the
changes by breakpoint id; and the stops that the lists report."""
import os
import sys
import thread
import threading
import time

import support
import test_breakpoints
from support import tracer, unittest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(support.THIS_FILE)))

SOURCE = '''\
import os
G = 2
BIG = 10 ** 20
TABLE = {'b': 1}
NUMBERS = {1: 'one'}
calls = []

class Eq(object):
    def __eq__(self, other):
        calls.append(other)
        return other == 3
    __hash__ = object.__hash__

class New(object):
    k = 5
    def __init__(self):
        self.count = 2
        self.text = Text('t')
    def prop(self):
        calls.append('prop')
        return 1
    prop = property(prop)
    def method(self):
        return 1

class Old:
    def __init__(self):
        self.count = 2

class Text(str):
    def __rmod__(self, other):
        return 'rmod'

def loop(n):
    obj = New()
    old = Old()
    name = 'abc'
    uname = u'abc'
    eq = Eq()
    seen = []
    zero = 0
    f = 1.5
    total = 0
    for i in range(n):
        seen.append(i)        # LOOP
    return total

def closure(n):
    cell = 3
    def inner():
        return cell
    for i in range(n):
        inner()               # CLOSURE
    return cell

def outer(n):
    free = 2
    def nested():
        for i in range(n):
            free              # FREE
    nested()

def module_level(n):
    namespace = {'n': n, 'G': G}
    exec CODE in namespace

# Module-level code and a class body, compiled at the lines they have here.
import sys
FIRST = sys._getframe().f_lineno
TOPLEVEL = """\
for i in range(n):
    G + i                     # AT TOP
class Body:
    for i in range(n):
        z = i                 # IN BODY
"""
CODE = compile('\\n' * (FIRST + 1) + TOPLEVEL, __file__.replace('.pyc', '.py'), 'exec')
'''

# Conditions at the LOOP line of loop(5), i from 0 to 4: each kind of name,
# value and operation, those that raise, and those the core runs in full.
LOOP_CONDITIONS = [
    'i == 3', 'i != 3', 'i < 2', 'i >= 3', 'i is None', 'i is not None', 'not i', '1 < i < 4',
    'i == 2.0', 'f > i', 'BIG == i', 'G == i', 'name == "abc" and i == 1',
    'uname == u"abc" and i == 2', 'name == uname', 'i in (1, 3)', 'i not in [1, 3]',
    '"b" in name', 'name in TABLE', '"b" in TABLE and i == 0', 'i in NUMBERS', 'obj.count == i',
    'old.count == i', 'obj.k == i + 3', 'obj.prop == i', 'obj.method() == i',
    'os.sep == "/" and i == 4', 'eq == i', 'i == eq', 'len(seen) % 2', 'seen[-1] == 2',
    '(i % 7919) * 3 == -5 or len(seen) > 10**9', 'undefined', 'i / zero', 'obj.nothing',
    'i == 1 or undefined', 'i.real == 1', '[x for x in seen if x > 2]', 'sum(x for x in seen) > 3',
    '"%s" % i == "2"', '"%s" % obj.text == "rmod" and i == 1', '`i` == "3"', '-i == -2', '~i == -1', 'i ** 2 == 9', 'i // 2 == 1',
    'i << 1 == 4', '(i, 1) == (2, 1)', '[i] == [3]', 'i and name', 'i or name', '', '1 +',
    'total == 100',
]

# (marker, function, conditions) for the other kinds of frame.
OTHER_CONDITIONS = [
    ('CLOSURE', 'closure', ['cell == i', 'i == 2', 'cell']),
    ('FREE', 'outer', ['free == i', 'i == 1', 'free']),
    ('AT TOP', 'module_level', ['G + i == 4', 'i == 2', 'n > i']),
    ('IN BODY', 'module_level', ['i == 2', 'z == 1', 'G + i == 3']),
]


def error_name(error):
    if error is None:
        return None
    return error[0].__name__


class NativeBreakpointTest(test_breakpoints.BreakpointTest):
    """Every test of the hit test with the option on: the same stops and
    counts."""

    def setUp(self):
        test_breakpoints.BreakpointTest.setUp(self)
        tracer.set_options({'native_breakpoints': 1})

    def tearDown(self):
        test_breakpoints.BreakpointTest.tearDown(self)
        tracer.set_options(support.OPTIONS)

    def test_another_thread_changes_the_condition_while_it_runs(self):
        m = self.sample.module()
        line = self.sample.line('LOOP')
        # A comparison that runs the program's own __eq__, which lets other
        # threads run in the middle of the condition.
        namespace = {'time': time}
        exec 'class Sleepy(object):\n    def __eq__(self, other):\n        time.sleep(0.0005)\n' \
             '        return False\n' in namespace
        m.sleepy = namespace['Sleepy']()
        bp = tracer.set_break(self.sample.path, line, 1, 0, 'sleepy == i', 0)
        rounds = [0]

        def one_round():
            n = rounds[0] = rounds[0] + 1
            tracer.change_break(bp, {'cond': ('sleepy == i', 'i < 0', None)[n % 3],
                                     'hit_condition': ('%', n % 3 + 1), 'hook': lambda f: 1})
            other = tracer.set_break(self.sample.path, line, 1, 0, 'sleepy == i', 0)
            tracer.get_changed_bps_lists()
            tracer.clear_break(other)
        self.assertTrue(self.churning(one_round, m.loop, 300) > 0)
        self.assertEqual(self.sample.breaks('LOOP')[0][0], bp)


class NativeTest(unittest.TestCase):
    """The option on, a server, and a module of `source` as self.m."""
    name = None
    source = None

    def setUp(self):
        self.server = support.server().prepare()
        tracer.set_options({'native_breakpoints': 1})
        self.mods = support.TempModules()
        self.path = self.mods.write(self.name, self.source)
        self.m = self.mods.import_(self.name)

    def tearDown(self):
        tracer.stop_trace()
        tracer.clear_all_breaks()
        tracer.get_changed_bps_lists()
        tracer.set_options(support.OPTIONS)
        self.mods.cleanup()


class ConditionsAgainstTheInterpreter(NativeTest):
    """The same condition, evaluated as text at every hit (the option off)
    and compiled once and run in the core (on), stops at the same hits,
    calls the program's code as often, and (on) reports the error the
    interpreter raises."""
    name = 'conds'
    source = SOURCE

    def run_condition(self, native, marker, function, cond, n=5):
        tracer.set_options({'native_breakpoints': native})
        tracer.clear_all_breaks()
        tracer.get_changed_bps_lists()
        bp = tracer.set_break(self.path, support.line_of(self.path, marker), 1, 0, cond, 0)
        calls = self.m.calls
        del calls[:]
        seen = []

        def on_stop(stop, frame):
            made = len(calls)
            if native:
                self.assertEqual(len(stop.lists[2]), 1, cond)
                self.assertEqual(stop.lists[2][0][0], bp, cond)
                error = error_name(stop.lists[2][0][1])
            else:
                # What the interpreter raises, evaluating it again here.
                try:
                    eval(cond, frame.f_globals, frame.f_locals)
                    error = None
                except:
                    error = sys.exc_info()[0].__name__
                del calls[made:]
            seen.append((frame.f_locals.get('i'), error))
        self.server.on_stop = on_stop
        support.run_traced(getattr(self.m, function), n)
        hits = tracer.get_breaks(self.path, support.line_of(self.path, marker))[0][5]
        return seen, hits, list(calls)

    def check(self, marker, function, cond):
        spec = self.run_condition(0, marker, function, cond)
        native = self.run_condition(1, marker, function, cond)
        self.assertEqual(native, spec, '%s at %s: %r, not %r' % (cond, marker, native, spec))
        self.assertTrue(spec[1] > 0, cond)

    def test_conditions_in_a_function(self):
        for cond in LOOP_CONDITIONS:
            self.check('LOOP', 'loop', cond)

    def test_conditions_in_other_frames(self):
        for marker, function, conds in OTHER_CONDITIONS:
            for cond in conds:
                self.check(marker, function, cond)

    def test_an_assignment_at_a_stop_is_seen_by_the_next_hits(self):
        for native in (0, 1):
            tracer.set_options({'native_breakpoints': native})
            tracer.clear_all_breaks()
            line = support.line_of(self.path, 'LOOP')
            tracer.set_break(self.path, line, 1, 0, 'i == 1 or total == 100', 0)
            seen = []

            def on_stop(stop, frame):
                seen.append(frame.f_locals['i'])
                frame.f_locals['total'] = 100
                tracer.locals_to_fast(frame)
            self.server.on_stop = on_stop
            self.assertEqual(support.run_traced(self.m.loop, 4), 100)
            self.assertEqual(seen, [1, 2, 3], native)


class HitConditionsAndHooks(NativeTest):
    name = 'counted'
    source = 'def loop(n):\n    for i in range(n):\n        i\n'

    def setUp(self):
        NativeTest.setUp(self)
        self.seen = []
        self.server.on_stop = lambda stop, frame: self.seen.append((frame.f_locals['i'], stop.lists))

    def set_break(self, cond=None, ignore=0, temporary=0, **changes):
        bp = tracer.set_break(self.path, 3, 1, temporary, cond, ignore)
        tracer.change_break(bp, changes)
        return bp

    def stopped_at(self):
        return [i for i, lists in self.seen]

    def test_hit_conditions(self):
        cases = [
            # hit condition, condition, ignore count, where it stops in range(6)
            (('==', 3), None, 0, [2]),
            (('>=', 4), None, 0, [3, 4, 5]),
            (('>', 5), None, 0, [5]),
            (('<=', 2), None, 0, [0, 1]),
            (('<', 3), None, 0, [0, 1]),
            (('%', 2), None, 0, [1, 3, 5]),
            (('==', 2), 'i % 2 == 0', 0, [2]),     # counted among the true passes
            (('==', 2), 'i % 2 == 0', 1, [4]),     # and after the ignore count
            (('==', 9), None, 0, []),
            (None, None, 0, [0, 1, 2, 3, 4, 5]),
        ]
        for hit_condition, cond, ignore, stops in cases:
            tracer.clear_all_breaks()
            del self.seen[:]
            bp = self.set_break(cond, ignore, hit_condition=hit_condition)
            support.run_traced(self.m.loop, 6)
            self.assertEqual(self.stopped_at(), stops, (hit_condition, cond, ignore))
            self.assertEqual(tracer.get_breaks(self.path, 3)[0][5], 6)
            # Set again, the hit condition counts from the start.
            tracer.change_break(bp, {'hit_condition': hit_condition, 'ignore_count': ignore})
            del self.seen[:]
            support.run_traced(self.m.loop, 6)
            self.assertEqual(self.stopped_at(), stops, (hit_condition, cond, ignore))

    def test_hooks(self):
        logged = []

        def log(frame):
            logged.append(frame.f_locals['i'])
            return frame.f_locals['i'] == 4
        bp = self.set_break('i > 1', hook=log)
        support.run_traced(self.m.loop, 6)
        self.assertEqual(logged, [2, 3, 4, 5])
        self.assertEqual(self.stopped_at(), [4])
        self.assertEqual(self.seen[0][1][2], [(bp, None)])

        # A hook that raises stops, and says why; a temporary breakpoint
        # stays.
        del self.seen[:]
        tracer.clear_all_breaks()
        bp = self.set_break(temporary=1, hit_condition=('>', 4), hook=lambda frame: 1 / 0)
        support.run_traced(self.m.loop, 6)
        self.assertEqual(self.stopped_at(), [4, 5])
        self.assertEqual([error_name(lists[2][0][1]) for i, lists in self.seen],
                         ['ZeroDivisionError'] * 2)
        self.assertEqual(tracer.get_breaks(self.path, 3)[0][0], bp)

    def test_a_hook_that_changes_or_clears_its_breakpoint(self):
        state = {}

        def change(frame):
            tracer.change_break(state['bp'], {'cond': 'i == 4', 'hook': None})
            return False
        state['bp'] = self.set_break(hook=change)
        support.run_traced(self.m.loop, 6)
        self.assertEqual(self.stopped_at(), [4])

        del self.seen[:]
        tracer.clear_all_breaks()

        def clear(frame):
            tracer.clear_break(state['bp'])
            return True
        state['bp'] = self.set_break(hook=clear)
        self.set_break('i == 1')
        support.run_traced(self.m.loop, 3)
        self.assertEqual(self.stopped_at(), [1])
        self.assertEqual(len(tracer.get_breaks(self.path, 3)), 1)

    def test_stops_reported_with_the_event_that_made_them(self):
        first = self.set_break('i == 1')
        temporary = self.set_break('i == 1', temporary=1)
        self.set_break('i == 2', hook=lambda frame: False)
        support.run_traced(self.m.loop, 3)
        self.assertEqual(len(self.seen), 1)
        deleted, changed, stops = self.seen[0][1]
        self.assertEqual(deleted, [temporary])
        self.assertEqual(sorted(stops), sorted([(first, None), (temporary, None)]))
        # Stepping onto the line counts, and reports, its breakpoints too;
        # the stops of an event are not reported again at the next one.
        del self.seen[:]
        self.server.on_stop = lambda stop, frame: (self.seen.append((frame.f_lineno, stop.lists)),
                                                   'step_into')[1]
        support.run_traced(self.m.loop, 3)
        reports = [(line, lists[2]) for line, lists in self.seen if lists[2]]
        self.assertEqual(reports, [(3, [(first, None)])])

    def test_changes_are_checked_before_any_is_made(self):
        bp = self.set_break('i == 1')
        bad = [
            ({'enabled': 0, 'bogus': 1}, ValueError),
            ({'enabled': 0, 'cond': 3}, TypeError),
            ({'enabled': 0, 'ignore_count': 'x'}, TypeError),
            ({'enabled': 0, 'ignore_count': 2 ** 40}, ValueError),
            ({'enabled': 0, 'hit_condition': ('!=', 1)}, ValueError),
            ({'enabled': 0, 'hit_condition': ('%', 0)}, ValueError),
            ({'enabled': 0, 'hit_condition': '== 1'}, TypeError),
            ({'enabled': 0, 'hit_condition': ('==', 'x')}, TypeError),
            ({'enabled': 0, 'hook': 3}, TypeError),
            ({1: 0}, ValueError),
        ]
        for changes, error in bad:
            self.assertRaises(error, tracer.change_break, bp, changes)
            self.assertEqual(tracer.get_breaks(self.path, 3), [(bp, 1, 0, 'i == 1', 0, 0)], changes)
        self.assertRaises(ValueError, tracer.change_break, bp + 1, {})
        self.assertRaises(ValueError, tracer.clear_break, bp + 1)
        self.assertRaises(TypeError, tracer.change_break, bp, [])
        tracer.change_break(bp, {'enabled': 0, 'cond': None, 'ignore_count': 3})
        self.assertEqual(tracer.get_breaks(self.path, 3), [(bp, 0, 0, None, 3, 0)])
        tracer.clear_break(bp)
        self.assertEqual(tracer.get_breaks(self.path, 3), [])
        self.assertRaises(ValueError, tracer.clear_break, bp)

    def test_every_hit_counted_once_while_idle_calls_come(self):
        # The idle step takes an event back from the quick test now and
        # then, once a second, for the full dispatch: that event is counted
        # once all the same. Every line event of this loop has the
        # breakpoint; it runs until the third idle call.
        path = self.mods.write('spin', 'def spin(server, counts, limit):\n'
                               '    while server.idle_calls < 3 and counts[0] < limit: counts[0] += 1\n')
        spin = self.mods.import_('spin').spin
        # The line events beyond one a round (entering and leaving the
        # loop), which differ between the interpreters, from a run without
        # idle calls.
        beyond = None
        for idle_period, limit in ((0.0, 100), (1.0, 10 ** 9)):
            self.server.prepare(idle_period=idle_period)
            bp = tracer.set_break(path, 2, 1, 0, 'limit < 0', 10 ** 9)
            counts = [0]
            support.run_traced(spin, self.server, counts, limit)
            hits = tracer.get_breaks(path, 2)[0][5]
            if beyond is None:
                beyond = hits - counts[0]
            self.assertEqual(hits, counts[0] + beyond)
        self.assertEqual(self.server.idle_calls, 3)

    def test_hits_with_conditions_hooks_and_reports_do_not_leak(self):
        def scenario():
            self.set_break('undefined', temporary=1)
            self.set_break('i == 1', hook=lambda frame: 1 / 0)
            self.set_break('i % 2', hit_condition=('%', 2), hook=lambda frame: True)
            support.run_traced(self.m.loop, 4)
            tracer.clear_all_breaks()
            tracer.get_changed_bps_lists()
            del self.seen[:]
            del self.server.stops[:]
        growth = support.count_refs_growth(scenario, n=5)
        self.assertTrue(growth <= 0, growth)


class TypedConditions(NativeTest):
    """A condition the user typed in their encoding (or as unicode) is
    compiled in the core to the code the interpreter makes of it."""
    name = 'typed'
    source = 'def f(name, uname):\n    return name\n'

    def setUp(self):
        NativeTest.setUp(self)
        sys.path.insert(0, REPOSITORY)
        from velkordb import breakpoints, text
        self.breakpoints = breakpoints
        self.text = text

    def tearDown(self):
        sys.path.remove(REPOSITORY)
        NativeTest.tearDown(self)

    def test_encodings(self):
        calls = [('\xc3\xa9', u'\xe9'), ('\xe9', u'\xe9'), ('e', u'e')]
        cases = [('utf-8', "name == '\xc3\xa9'"), ('latin-1', "name == '\xe9'"),
                 ('latin-1', "uname == u'\xe9'"), ('utf-8', "uname == u'\xc3\xa9'"),
                 ('utf-8', u"uname == u'\xe9' and name != '\xe9'")]
        for encoding, condition in cases:
            store = self.breakpoints.BreakpointStore(tracer, None, encoding)
            store.add(self.path, 2, condition=condition)
            code = self.text.compile_typed(condition, '<condition>', 'eval', encoding)
            expected = [i for i, (name, uname) in enumerate(calls)
                        if eval(code, {}, {'name': name, 'uname': uname})]
            seen = []
            self.server.on_stop = lambda stop, frame: seen.append(calls.index(
                (frame.f_locals['name'], frame.f_locals['uname'])))
            for name, uname in calls:
                support.run_traced(self.m.f, name, uname)
            self.assertEqual(seen, expected, (encoding, condition))
            self.assertTrue(expected, (encoding, condition))
            tracer.clear_all_breaks()


if __name__ == '__main__':
    support.main()
