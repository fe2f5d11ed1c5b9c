"""Breakpoints met by running code: resolution of their files, conditions,
counts, temporary breakpoints and the changed lists handed to the server."""
import os
import py_compile
import sys
import thread
import threading

import bp_support
import support
from support import tracer, unittest

HIT = 5  # index of hit_count in a get_breaks tuple


class BreakpointTest(unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()
        self.mods = support.TempModules()
        self.sample = bp_support.Sample(self.mods)

    def tearDown(self):
        tracer.stop_trace()
        tracer.clear_all_breaks()
        self.mods.cleanup()

    def stops(self, name='sample.py'):
        return bp_support.stops_at(self.server, name)

    def test_set_before_import_waits_and_attaches(self):
        self.sample.set_break('LOOP')
        m = support.run_traced(self.sample.module)
        support.run_traced(m.loop, 3)
        self.assertEqual(self.stops(), [('line', self.sample.line('LOOP'))] * 3)

    def test_set_after_import_is_live_at_once(self):
        m = self.sample.module()
        bp = self.sample.set_break('RETURN')
        support.run_traced(m.loop, 2)
        self.assertEqual(self.stops(), [('line', self.sample.line('RETURN'))])
        self.assertEqual(self.sample.breaks('RETURN'), [(bp, 1, 0, None, 0, 1)])

    def test_conditions(self):
        m = self.sample.module()
        cases = [
            # condition, ignore count, values of i where it stops in 3 passes
            ('i == 1', 0, [1]),
            ('i >= 1', 1, [2]),           # a true pass spends the ignore count
            ('i > 5', 0, []),
            ('undefined_name', 1, [0, 1, 2]),  # raising stops, whatever the count
            ('', 1, [0, 1, 2]),
            ('1 +', 0, [0, 1, 2]),
        ]
        for cond, ignore, stop_at in cases:
            tracer.clear_all_breaks()
            self.sample.set_break('LOOP', cond=cond, ignore=ignore)
            seen = []
            self.server.on_stop = lambda stop, frame: seen.append(frame.f_locals['i'])
            support.run_traced(m.loop, 3)
            self.assertEqual(seen, stop_at, cond)
            self.assertEqual(self.sample.breaks('LOOP')[0][HIT], 3, cond)

    def test_exception_of_the_program_survives_the_condition(self):
        m = self.sample.module()
        for cond in ('undefined_name', 'probe()', 'not probe()'):
            tracer.clear_all_breaks()
            self.sample.set_break('EXCEPT', cond=cond)
            info = support.run_traced(m.handler)
            self.assertEqual(info[0], KeyError, cond)
            self.assertEqual(info[1].args, ('k',), cond)
        self.assertEqual(len(self.stops()), 2)

    def test_ignore_count_two_stops_at_the_third_hit(self):
        m = self.sample.module()
        bp = self.sample.set_break('LOOP', ignore=2)
        counts = []
        self.server.on_stop = lambda stop, frame: counts.append(self.sample.breaks('LOOP')[0])
        support.run_traced(m.loop, 4)
        self.assertEqual(counts, [(bp, 1, 0, None, 0, 3), (bp, 1, 0, None, 0, 4)])

    def test_temporary_breakpoint_is_reported_deleted_exactly_once(self):
        m = self.sample.module()
        bp = self.sample.set_break('LOOP', temporary=1, ignore=1)
        support.run_traced(m.loop, 4)
        self.assertEqual(len(self.stops()), 1)
        self.assertEqual(self.server.stops[0].lists[:2], ([bp], []))
        self.assertEqual(self.sample.breaks('LOOP'), [])
        self.assertEqual(tracer.get_changed_bps_lists(), ([], []))

    def test_temporary_breakpoint_fired_between_collections_is_reported(self):
        m = self.sample.module()
        bp = self.sample.set_break('LOOP', temporary=1, ignore=1)
        support.run_traced(m.loop, 1)
        self.assertEqual(tracer.get_changed_bps_lists(),
                         ([], [(self.sample.path, self.sample.line('LOOP'), bp, 1, 1, None, 0, 1)]))
        support.run_traced(m.loop, 1)
        self.assertEqual([s.lists[:2] for s in self.server.stops], [([bp], [])])
        self.assertEqual(tracer.get_changed_bps_lists(), ([], []))

    def test_two_breakpoints_on_one_line_are_both_counted(self):
        m = self.sample.module()
        quiet = self.sample.set_break('RETURN', cond='False')
        loud = self.sample.set_break('RETURN')
        support.run_traced(m.loop, 1)
        self.assertEqual(len(self.stops()), 1)
        line = self.sample.line('RETURN')
        self.assertEqual(sorted(self.server.stops[0].lists[1]),
                         [(self.sample.path, line, quiet, 1, 0, 'False', 0, 1),
                          (self.sample.path, line, loud, 1, 0, None, 0, 1)])

    def test_lines_far_down_a_file_and_their_namesakes_modulo_a_power_of_two(self):
        path = self.mods.write('deep', '\n' * 2052 + 'def f():\n    return 1\n')
        m = self.mods.import_('deep')
        for line in (2054 - 1024, 2054 + 1024, 2054 - 2048):
            tracer.set_break(path, line, 1, 0, None, 0)
        support.run_traced(m.f)
        self.assertEqual(self.server.stops, [])
        tracer.set_break(path, 2054, 1, 0, None, 0)
        support.run_traced(m.f)
        self.assertEqual(self.stops('deep.py'), [('line', 2054)])

    def test_disabled_breakpoint_is_not_counted(self):
        m = self.sample.module()
        bp = self.sample.set_break('LOOP', enabled=0)
        support.run_traced(m.loop, 3)
        self.assertEqual(self.stops(), [])
        self.assertEqual(self.sample.breaks('LOOP'), [(bp, 0, 0, None, 0, 0)])
        self.assertEqual(tracer.get_changed_bps_lists(), ([], []))

    def test_same_line_of_another_file_never_stops(self):
        m = self.sample.module()
        other = self.mods.write('other', '\n' * 40)
        bp = tracer.set_break(other, self.sample.line('LOOP'), 1, 0, None, 0)
        support.run_traced(m.loop, 3)
        self.assertEqual(self.server.stops, [])
        self.assertEqual(tracer.get_breaks(other, self.sample.line('LOOP')), [(bp, 1, 0, None, 0, 0)])

    def test_condition_that_clears_breakpoints_while_they_are_walked(self):
        m = self.sample.module()
        line = self.sample.line('LOOP')
        clears = [
            '__import__(%r).clear_all_breaks()' % support.MODULE_NAME,
            '__import__(%r).clear_breaks(%r, %d) or True' % (support.MODULE_NAME, self.sample.path, line),
        ]
        for cond in clears:
            self.server.stops = []
            self.sample.set_break('LOOP')
            self.sample.set_break('LOOP', cond=cond)
            self.sample.set_break('LOOP', temporary=1)
            support.run_traced(m.loop, 3)
            self.assertEqual(len(self.stops()), 1, cond)
            self.assertEqual(self.sample.breaks('LOOP'), [], cond)
            tracer.get_changed_bps_lists()

    def churning(self, one_round, func, *args):
        """func(*args) traced while another thread calls one_round() over
        and over; the number of rounds it made."""
        finished = threading.Event()
        churned = []

        def churn():  # started before tracing, and never imports: untraced
            while not finished.isSet():
                one_round()
                churned.append(1)
            churned.append(None)
        thread.start_new_thread(churn, ())
        try:
            support.run_traced(func, *args)
        finally:
            finished.set()
            while churned[-1:] != [None]:
                pass
        return len(churned) - 1

    def test_another_thread_changes_breakpoints_while_a_condition_sleeps(self):
        m = self.sample.module()
        line = self.sample.line('LOOP')
        cond = '__import__("time").sleep(0.001) or i >= 0'

        def one_round():
            tracer.set_break(self.sample.path, line, 1, 1, cond, 0)
            tracer.set_break(self.sample.path, line, 1, 0, None, 1)
            tracer.get_changed_bps_lists()
            tracer.clear_breaks(self.sample.path, line)
            tracer.set_break(self.sample.path, line, 1, 0, cond, 0)
            tracer.clear_all_breaks()
        self.sample.set_break('LOOP', cond=cond)
        self.assertTrue(self.churning(one_round, m.loop, 300) > 0)

    def test_submodule_of_a_dotted_import_is_attached_when_it_runs(self):
        os.mkdir(os.path.join(self.mods.dir, 'pkg'))
        self.mods.write('pkg/__init__', '')
        sub = self.mods.write('pkg/sub', 'def f():\n    return 2\n')
        self.mods.names.extend(['pkg', 'pkg.sub'])
        tracer.set_break(sub, 2, 1, 0, None, 0)

        def scenario():
            import pkg.sub
            return pkg.sub.f()
        self.assertEqual(support.run_traced(scenario), 2)
        self.assertEqual('pkg' in self.server.imports, True)
        self.assertEqual(self.stops('sub.py'), [('line', 2)])

    def test_relative_compiled_module_file_is_matched_by_its_absolute_source_path(self):
        source = 'def f():\n    return 7   # HERE\n'
        path = self.mods.write('relpyc', source)
        py_compile.compile(path, dfile='/nonexistent/build/relpyc.py')
        tracer.set_break(path, 2, 1, 0, None, 0)
        cwd = os.getcwd()
        os.chdir(self.mods.dir)
        sys.path.insert(0, '')
        try:
            m = support.run_traced(self.mods.import_, 'relpyc')
            self.assertEqual(m.__file__, 'relpyc.pyc')
            support.run_traced(m.f)
        finally:
            sys.path.remove('')
            os.chdir(cwd)
        self.assertEqual([s.lineno for s in self.server.stops], [2])

    def test_breakpoint_through_a_symlinked_directory(self):
        link = self.mods.dir + '-link'
        os.symlink(self.mods.dir, link)
        try:
            self.sample.set_break('LOOP', path=os.path.join(link, 'sample.py'))
            m = support.run_traced(self.sample.module)
            support.run_traced(m.loop, 2)
        finally:
            os.remove(link)
        self.assertEqual(len(self.stops()), 2)

    def test_untraced_thread_is_traced_from_its_first_import(self):
        m = self.sample.module()
        self.mods.write('late', 'X = 1\n')
        self.sample.set_break('RETURN')
        go = threading.Event()
        done = threading.Event()
        results = []

        def worker():
            go.wait()
            m.loop(1)              # not traced yet: no stop
            __import__('late')     # the import starts tracing here
            m.loop(1)              # stops
            results.append('done')
            done.set()
        thread.start_new_thread(worker, ())
        tracer.start_trace()
        try:
            go.set()
            done.wait(60)
        finally:
            tracer.stop_trace()
        self.assertEqual(results, ['done'])
        self.assertEqual(len(self.stops()), 1)
        self.assertNotEqual(self.server.stops[0].thread, threading.currentThread().getName())

    def test_overlong_file_names(self):
        longname = '/' + 'd' * 40000 + '/long.py'
        code = compile('x = 1\ny = 2\n', longname, 'exec')
        tracer.set_break(longname, 2, 1, 0, None, 0)
        tracer.set_break(self.sample.path, 2, 1, 0, None, 0)
        fake = type(sys)('fake')
        fake.__file__ = longname
        self.assertEqual(tracer.register_module(fake), None)
        support.run_traced(lambda: eval(code, {}))
        self.assertEqual(self.server.stops, [])

    def test_code_run_on_a_breakpoint_line_number_is_not_kept_alive(self):
        # Lines 1 and 2 have breakpoints, in another file: the hit test
        # looks at the code run there, and must not keep it, or what it
        # holds, alive once the program lets go of it.
        # (Counted by references: code objects take weak ones from 2.7 on.)
        tracer.set_break(self.mods.path('elsewhere'), 1, 1, 0, None, 0)
        tracer.set_break(self.mods.path('elsewhere'), 2, 1, 0, None, 0)

        def run():
            held = []
            for name in ('<string>', '<template>'):
                namespace = {}
                exec compile('def f():\n    return 1\nf()\n', name, 'exec') in namespace
                code = namespace['f'].func_code
                namespace.clear()
                # Ours only: the name `code` and the argument.
                held.append(sys.getrefcount(code) - 2)
                del code
            return held
        self.assertEqual(support.run_traced(run), [0, 0])
        self.assertEqual(self.server.stops, [])

    def test_hits_and_clears_do_not_leak(self):
        m = self.sample.module()

        def scenario():
            self.sample.set_break('LOOP', cond='i == 1')
            self.sample.set_break('LOOP', temporary=1)
            support.run_traced(m.loop, 2)
            tracer.clear_all_breaks()
            tracer.get_changed_bps_lists()
            del self.server.stops[:]
        growth = support.count_refs_growth(scenario, n=5)
        self.assertTrue(growth <= 0, growth)


if __name__ == '__main__':
    support.main()
