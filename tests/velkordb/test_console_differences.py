"""What the console does differently from pdb, on purpose: one test each.

Where pdb's behaviour is shown for contrast, it is run too, so that a test
notices if pdb's side of the difference is not what the README says.
"""
import re
import unittest

import console_support as cs


def stops(output):
    """(file name, line, function) of every stop location printed."""
    return [(m.group(1).split('/')[-1], int(m.group(2)), m.group(3))
            for m in re.finditer(r'^> (\S+)\((\d+)\)(\S+?)\(\)', output, re.M)]


class Differences(cs.WorkspaceTest):

    def pdb(self, program, commands):
        session = cs.pdb_session(self.work.path(program), cwd=self.work.dir)
        try:
            out = session.first
            for line in commands:
                out = out + session.command(line)
            return out
        finally:
            session.kill()

    def test_step_into_a_call_stops_at_its_first_line(self):
        # pdb first stops at --Call-- on the def line, one step earlier.
        commands = ['b shapes.py:32', 'c', 's']
        out, status = self.run_commands('shapes.py', commands + ['q'])
        self.assertEqual(stops(out)[-1], ('helper.py', 6, 'describe'))
        self.failIf('--Call--' in out)
        theirs = self.pdb('shapes.py', commands)
        self.assertTrue('--Call--' in theirs)
        self.assertEqual(stops(theirs)[-1], ('helper.py', 5, 'describe'))

    def test_break_on_a_function_names_its_first_line(self):
        out, status = self.run_commands('shapes.py', ['b helper.describe', 'c', 'q'])
        self.assertTrue('Breakpoint 1 at %s:6\n' % self.work.path('helper.py') in out, out)
        self.assertEqual(stops(out)[-1], ('helper.py', 6, 'describe'))
        theirs = self.pdb('shapes.py', ['b helper.describe'])
        self.assertTrue('Breakpoint 1 at %s:5\n' % self.work.path('helper.py') in theirs)

    def test_continue_stops_at_the_raise_of_an_uncaught_exception(self):
        out, status = self.run_commands('crash.py', ['c', 'where', 'p fields', 'up', 'p line',
                                                 'c', 'where'])
        # One stop per crash: seen at its raise, the exception then ends
        # the program as its traceback says, with no post-mortem prompt.
        self.failIf('post mortem' in out, out)
        live, end = out.split('(velkordb) c\nTraceback (most recent call last)')
        # The exception as its traceback will show it, although the
        # interpreter has not made the instance yet at the raise.
        self.assertTrue('--Uncaught exception--\nValueError: %s\n> %s(7)parse()'
                        % (cs.INT_X_MESSAGE, self.work.path('crash.py')) in live, live)
        # The live frames, their locals, before the stack unwinds.
        self.assertEqual(stops(live), [('crash.py', 1, '<module>'), ('crash.py', 7, 'parse'),
                                       ('crash.py', 7, 'parse'), ('crash.py', 13, 'load')])
        self.assertTrue('(velkordb) where\n  %s(22)<module>()' % self.work.path('crash.py')
                        in live, live)
        self.assertTrue("(velkordb) p fields\n['c', 'x']\n" in live, live)
        self.assertTrue("(velkordb) p line\n'c,x'\n" in live, live)
        # Shown once: not again in each caller it passes.
        self.assertEqual(out.count('--Uncaught exception--'), 1)
        self.assertTrue(end.endswith('\nValueError: %s\n' % cs.INT_X_MESSAGE), end)
        self.assertEqual(status, 1)
        theirs = self.pdb('crash.py', ['c'])
        self.failIf('--Uncaught exception--' in theirs)

    def test_catch_never_goes_straight_to_post_mortem(self):
        out, status = self.run_commands('crash.py', ['c', 'c'], options=['--catch', 'never'])
        self.failIf('--Uncaught exception--' in out)
        self.assertTrue('Uncaught exception. Entering post mortem debugging' in out)
        self.assertEqual(status, 1)

    def test_the_debuggers_own_frames_never_show(self):
        # After the script returns pdb stops in its <string> frame; velkordb
        # ends. Its stack has no frame of the debugger, and up stops at the
        # script's module.
        out, status = self.run_commands('exits.py', ['where', 'up', 'n', 'n', 'n', 'n', 'n', 'n',
                                                 'n', 'n'], args=['0'])
        self.assertEqual(out.count('/velkordb/'), 0, out)
        self.assertTrue('*** Oldest frame' in out)
        theirs = self.pdb('shapes.py', ['where'])
        self.assertTrue('bdb.py' in theirs and '<string>(1)' in theirs)

    def test_return_values_are_not_written_into_the_program(self):
        # pdb puts __return__ into the returning frame's locals: a class
        # body's namespace keeps it. velkordb shows it at the stop only.
        program = self.work.write('klass.py', 'class K(object):\n    x = 1\nprint sorted('
                                  'k for k in K.__dict__ if not k.startswith("__doc"))\n')
        commands = ['s', 's', 's', 'p sorted(__return__.keys())', 'retval', 'c']
        out, status = self.run_commands('klass.py', commands)
        self.assertTrue("['__dict__', '__module__', '__weakref__', 'x']\n" in out, out)
        self.assertTrue("(velkordb) p sorted(__return__.keys())\n['__module__', 'x']" in out,
                        out)
        theirs = self.pdb('klass.py', ['s', 's', 's', 's', 's', 'c'])
        self.assertTrue("'__return__', '__weakref__'" in theirs, theirs)

    def test_the_program_ending_ends_the_debugger_with_its_status(self):
        out, status = self.run_commands('exits.py', ['c'], args=['3'])
        self.assertEqual(status, 3)
        self.assertTrue('The program exited via sys.exit(). Exit status: 3' in out, out)
        out, status = self.run_commands('shapes.py', ['c'])
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith("(velkordb) c\n('TOTAL=12', [5, None])\n"
                                     "The program finished.\n"), out)

    def test_quit_ends_the_program_at_once(self):
        program = self.work.write('final.py', 'try:\n    x = 1\nfinally:\n    print "cleanup"\n')
        out, status = self.run_commands('final.py', ['n', 'q'])
        self.failIf('cleanup' in out)
        self.assertEqual(status, 0)

    def test_commands_from_a_pipe_are_echoed(self):
        out, status = self.run_commands('shapes.py', ['p 1 + 1', 'c'])
        self.assertTrue('(velkordb) p 1 + 1\n2\n(velkordb) c\n' in out, out)

    def test_stepping_onto_a_breakpoint_counts_a_hit_and_ends_a_temporary_one(self):
        out, status = self.run_commands('shapes.py', ['b shapes.py:29', 'tbreak shapes.py:30',
                                                  'c', 'n', 'n', 'b', 'q'])
        listing = out.split('(velkordb) b\n')[-1]
        self.assertTrue('breakpoint already hit 1 time' in listing, listing)
        self.assertTrue('Deleted breakpoint 2' in out)
        self.failIf(':30\n' in listing, listing)

    def test_next_into_a_caller_that_ran_freely_stops_there(self):
        # main was entered under continue, and pdb stops tracing such
        # frames: its next, after the callee returns, misses main's lines.
        commands = ['b helper.py:6', 'c', 'return', 'n']
        out, status = self.run_commands('shapes.py', commands + ['q'])
        self.assertEqual(stops(out)[-1], ('shapes.py', 33, 'main'))
        theirs = self.pdb('shapes.py', commands)
        self.assertTrue('--Call--' in theirs)
        self.assertEqual(stops(theirs)[-1], ('shapes.py', 20, 'risky'))

    def test_a_condition_that_raises_says_so(self):
        out, status = self.run_commands('shapes.py', ['b shapes.py:11, nosuch > 1', 'c', 'q'])
        self.assertTrue("*** Breakpoint 1: the condition nosuch > 1 raised NameError: name "
                        "'nosuch' is not defined\n> %s(11)bump()" % self.work.path('shapes.py')
                        in out, out)

    def test_a_condition_that_does_not_compile_is_refused(self):
        out, status = self.run_commands('shapes.py', ['b shapes.py:11, by >', 'b', 'b shapes.py:11',
                                                  'condition 1 by ==', 'condition 1 by == 0',
                                                  'b', 'q'])
        self.assertTrue('*** Invalid condition by >: SyntaxError: ' in out, out)
        self.assertTrue('*** Invalid condition by ==: SyntaxError: ' in out, out)
        self.assertTrue('\tstop only if by == 0' in out, out)
        self.assertEqual(out.count('Breakpoint 1 at'), 1)

    def test_assignments_to_a_callers_locals_take_effect(self):
        # pdb copies back only the stopped frame's locals.
        out, status = self.run_commands('shapes.py', ['b shapes.py:32', 'c', 's', 'up', 'total = 99',
                                                  'down', 'p value', 'return', 'n', 'p total',
                                                  'q'])
        self.assertTrue("(velkordb) p value\n12\n" in out, out)
        self.assertTrue("(velkordb) p total\n99\n" in out, out)

    def test_up_and_down_take_a_count(self):
        out, status = self.run_commands('crash.py', ['c', 'up 2', 'down 5', 'q'])
        self.assertEqual(stops(out)[-2:], [('crash.py', 19, 'main'), ('crash.py', 7, 'parse')])

    def test_display_and_interact(self):
        # Python 3's pdb has them; 2.7's does not.
        out, status = self.run_commands('shapes.py', ['b shapes.py:31', 'c', 'display total',
                                                  'display s * 10', 'c', 'display',
                                                  'undisplay total', 'c', 'undisplay nosuch',
                                                  'interact', 'print "inside", total',
                                                  'total = 77', 'exit()', 'p total', 'q'])
        self.assertTrue('display total: 0\n' in out and 'display s * 10: 0\n' in out, out)
        self.assertTrue('display total: 2  [old: 0]' in out, out)
        self.assertTrue('display s * 10: 10  [old: 0]' in out, out)
        self.assertTrue('Currently displaying:\n' in out, out)
        self.assertTrue('display s * 10: 40  [old: 10]' in out, out)
        self.assertTrue('*** not displaying nosuch' in out, out)
        self.assertTrue('*interactive*' in out and 'inside 5' in out, out)
        # The interpreter's namespace is a copy: the frame keeps its value.
        self.assertTrue('(velkordb) p total\n5' in out, out)


if __name__ == '__main__':
    unittest.main()
