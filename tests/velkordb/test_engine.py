"""The engine's front-end interface, used as a debug adapter would use it:
engine_harness.py runs a program under the engine with a front end that
prints each call it receives, and these tests read those lines."""
import os
import re
import sys
import threading
import unittest

import console_support as cs

HARNESS = os.path.join(cs.HERE, 'engine_harness.py')

# The threading function that runs a thread's run(): __bootstrap_inner from
# 2.5.2 on (2.6 on Stackless), __bootstrap before.
BOOTSTRAP = '__bootstrap'
if hasattr(threading.Thread, '_Thread__bootstrap_inner'):
    BOOTSTRAP = '__bootstrap_inner'


class Engine(cs.WorkspaceTest):

    def run_harness(self, scenario, program, actions=()):
        argv = [sys.executable, '-u', HARNESS, scenario, self.work.path(program)] + list(actions)
        return cs.run(argv, '', self.work.dir)

    def calls(self, out, kind):
        return [line for line in self.lines(out) if line.startswith(kind)]

    def lines(self, out):
        return re.findall(r'@@ (.*)', out)

    def assertCalls(self, out, kind, expected):
        self.assertEqual(self.calls(out, kind), expected, out)

    def test_stop_reasons_events_and_stacks(self):
        out, status = self.run_harness('plain', 'shapes.py',
                                       ['step', 'step', 'next', 'return'])
        self.assertCalls(out, 'stopped', [
            'stopped entry line <module>:2 thread=1 bps= errors= deleted= stack=<module>',
            'stopped step line <module>:3 thread=1 bps= errors= deleted= stack=<module>',
            'stopped step line <module>:1 thread=1 bps= errors= deleted= stack=<module>/<module>',
            'stopped step line <module>:2 thread=1 bps= errors= deleted= stack=<module>/<module>',
            'stopped step return <module>:5 thread=1 bps= errors= deleted= stack=<module>/<module>'])
        self.assertCalls(out, 'exited', ['exited 0 end'])
        self.assertEqual(status, 0)

    def test_breakpoints_and_their_changes(self):
        out, status = self.run_harness('breakpoints', 'shapes.py')
        # Checked when set; pending until their files load.
        self.assertCalls(out, 'refused', ['refused blank', 'refused condition'])
        self.assertCalls(out, 'verified', ['verified [(1, False), (2, False), (3, False)]'])
        self.assertCalls(out, 'stopped', [
            'stopped entry line <module>:2 thread=1 bps= errors= deleted= stack=<module>',
            'stopped breakpoint line bump:11 thread=1 bps=1 errors= deleted= '
            'stack=<module>/main/bump',
            'stopped breakpoint line bump:11 thread=1 bps=1 errors= deleted= '
            'stack=<module>/main/bump',
            'stopped breakpoint line describe:6 thread=1 bps=2 errors= deleted=2 '
            'stack=<module>/main/describe',
            'stopped breakpoint line risky:22 thread=1 bps= errors=3:NameError deleted= '
            'stack=<module>/main/risky',
            'stopped breakpoint line risky:22 thread=1 bps= errors=3:NameError deleted= '
            'stack=<module>/main/risky'])
        changes = self.calls(out, 'breakpoint_changed')
        # Confirmed when the file loads, then one report per change of hits:
        # the false condition's hit (by == 0) comes with the first stop.
        self.assertEqual([c for c in changes if c.startswith('breakpoint_changed 1 ')], [
            'breakpoint_changed 1 hits=0 deleted=0 verified=1',
            'breakpoint_changed 1 hits=2 deleted=0 verified=1',
            'breakpoint_changed 1 hits=3 deleted=0 verified=1'], out)
        self.assertTrue('breakpoint_changed 2 hits=1 deleted=1 verified=1' in changes, out)

    def test_breakpoint_hooks(self):
        out, status = self.run_harness('hook', 'shapes.py')
        self.assertCalls(out, 'log', ['log bump 0', 'log bump 1', 'log bump 4'])
        self.assertCalls(out, 'stopped', [
            'stopped entry line <module>:2 thread=1 bps= errors= deleted= stack=<module>',
            'stopped breakpoint line main:31 thread=1 bps=2 errors= deleted= stack=<module>/main'])

    def test_pending_breakpoint_and_modules(self):
        out, status = self.run_harness('pending', 'importer.py')
        self.assertCalls(out, 'verified', ['verified False'])
        self.assertCalls(out, 'module_loaded', ['module_loaded importer.py',
                                                'module_loaded later.py'])
        lines = self.lines(out)
        confirmed = lines.index('breakpoint_changed 1 hits=0 deleted=0 verified=1')
        self.assertTrue(confirmed < lines.index('module_loaded later.py'), out)
        self.assertTrue('stopped breakpoint line work:5 thread=1 bps=1 errors= deleted= '
                        'stack=<module>/main/work' in lines, out)

    def test_answering_stops_from_another_thread(self):
        out, status = self.run_harness('other_thread', 'shapes.py')
        self.assertCalls(out, 'adapter sees', ["adapter sees ['value']",
                                               "adapter sees ['text', 'value']",
                                               "adapter sees ['text', 'value']"])
        # The adapter's own thread is left out of the debugged threads.
        self.assertCalls(out, 'adapter threads', ["adapter threads [(1, 'MainThread')]"] * 3)
        self.assertCalls(out, 'exited', ['exited 0 end'])

    def test_pause_from_another_thread(self):
        out, status = self.run_harness('pause', 'paused.py')
        stops = self.calls(out, 'stopped')
        self.assertEqual(len(stops), 2, out)
        self.assertEqual(stops[0], 'stopped entry line <module>:1 thread=1 bps= errors= '
                         'deleted= stack=<module>')
        # Somewhere in the loop, at a line.
        self.assertTrue(re.match(r'stopped pause line <module>:[78] thread=1 ', stops[1]), out)
        self.assertTrue('paused and released' in out, out)

    def test_threads(self):
        out, status = self.run_harness('plain', 'threads.py')
        # join() returns before the thread's end is reported: the first
        # thread's end may come after the second one's start.
        calls = self.calls(out, 'thread_')
        self.assertEqual(sorted(calls), ['thread_exited 2 first', 'thread_exited 3 second',
                                         'thread_started 2 first', 'thread_started 3 second'], out)
        for name in ('2 first', '3 second'):
            self.assertTrue(calls.index('thread_started ' + name) <
                            calls.index('thread_exited ' + name), out)
        self.assertCalls(out, 'stopped', [
            'stopped entry line <module>:2 thread=1 bps= errors= deleted= stack=<module>',
            'stopped exception exception failing:25 thread=3 bps= errors= deleted= '
            'stack=%s/run/failing' % BOOTSTRAP])
        self.assertCalls(out, 'exited', ['exited 0 end'])

    def test_threads_given_the_idents_of_ended_front_end_threads(self):
        out, status = self.run_harness('own_threads', 'threads.py')
        started = self.calls(out, 'thread_started')
        self.assertEqual([line.split(' ident-of-own=')[0] for line in started],
                         ['thread_started 2 first', 'thread_started 3 second'], out)
        self.assertCalls(out, 'thread_exited', ['thread_exited 2 first', 'thread_exited 3 second'])
        self.assertCalls(out, 'exited', ['exited 0 end'])
        self.assertEqual(status, 0, out)

    def test_threads_beside_a_state_no_thread_runs_yet(self):
        out, status = self.run_harness('unstarted_thread', 'threads.py')
        self.assertCalls(out, 'stopped', [
            'stopped entry line <module>:2 thread=1 bps= errors= deleted= stack=<module>',
            'stopped exception exception failing:25 thread=3 bps= errors= deleted= '
            'stack=%s/run/failing' % BOOTSTRAP])
        self.assertCalls(out, 'threads', ["threads [(1, 'MainThread')]",
                                          "threads [(1, 'MainThread'), (3, 'second')]"])
        self.assertEqual(status, 0, out)

    def test_options_on_by_default(self):
        out, status = self.run_harness('options', 'shapes.py')
        self.assertCalls(out, 'options', ["options [('fast_running', 1), "
                                          "('precise_handlers', 1)]"])
        out, status = self.run_harness('options', 'shapes.py', ['fast_running'])
        self.assertCalls(out, 'options', ["options [('fast_running', 0), "
                                          "('precise_handlers', 1)]"])
        out, status = self.run_harness('options', 'shapes.py', ['precise_handlers'])
        self.assertCalls(out, 'options', ["options [('fast_running', 1), "
                                          "('precise_handlers', 0)]"])

    def test_ends(self):
        out, status = self.run_harness('plain', 'crash.py')
        self.assertEqual([line.split(' thread=')[0] for line in self.calls(out, 'stopped')], [
            'stopped entry line <module>:1',
            'stopped exception exception parse:7',
            'stopped post-mortem exception parse:7'])
        self.assertCalls(out, 'exited', ['exited 1 exception'])
        self.assertEqual(status, 1)
        out, status = self.run_harness('plain', 'caught.py')
        self.assertCalls(out, 'exited', ['exited 0 end'])
        self.assertEqual(len(self.calls(out, 'stopped')), 1, out)


if __name__ == '__main__':
    unittest.main()
