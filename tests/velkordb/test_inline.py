"""The debugger called from the program: velkordb.set_trace(), starting the
debugger in a program run without it, or within a velkordb session;
post_mortem() and pm() as pdb's."""
import os
import sys
import unittest

import console_support as cs


class Inline(cs.WorkspaceTest):

    def setUp(self):
        cs.WorkspaceTest.setUp(self)
        self.program = self.work.path('inline.py')

    def check(self, out):
        # set_trace: the next line of its caller, the caller's callers
        # shown at their lines.
        self.assertIn_('> %s(10)compute()\n-> c = b + 1\n' % self.program, out)
        self.assertIn_('(velkordb) where\n  %s(22)<module>()\n-> result = compute(2)\n'
                       '> %s(10)compute()' % (self.program, self.program), out)
        self.assertIn_('(velkordb) p b\n6\n', out)
        self.assertIn_('(velkordb) n\n> %s(11)compute()' % self.program, out)
        self.assertIn_('compute 7\n', out)
        # post_mortem on the exception being handled; quit leaves it and
        # the program goes on.
        self.assertIn_('> %s(16)handled()\n-> {}[\'absent\']\n' % self.program, out)
        self.assertIn_('handled went on\n', out)
        # pm: sys.last_traceback.
        self.assertIn_('> %s(27)<module>()\n-> 1 / 0\n' % self.program, out)
        self.assertIn_('\nend\n', out)

    def commands(self):
        return '\n'.join(['where', 'p b', 'n', 'c', 'where', 'q', 'p 1', 'q']) + '\n'

    def test_in_a_program_run_without_the_debugger(self):
        path = os.pathsep.join([cs.REPOSITORY, os.environ.get('PYTHONPATH', '')])
        out, status = cs.run([sys.executable, '-u', self.program], self.commands(), self.work.dir,
                             {'PYTHONPATH': path})
        self.check(out)
        self.assertEqual(status, 0, out)

    def test_set_trace_reads_pdbrc(self):
        self.work.write('.pdbrc', 'alias hi p "from the rc"\n')
        path = os.pathsep.join([cs.REPOSITORY, os.environ.get('PYTHONPATH', '')])
        out, status = cs.run([sys.executable, '-u', self.program], 'hi\n' + self.commands(),
                             self.work.dir, {'PYTHONPATH': path})
        self.assertIn_("(velkordb) hi\n'from the rc'\n", out)
        self.check(out)

    def test_in_a_velkordb_session(self):
        out, status = cs.run_velkordb(self.program, 'c\n' + self.commands(), cwd=self.work.dir)
        self.check(out)
        self.assertEqual(status, 0, out)


class QuitDetaches(cs.WorkspaceTest):
    """In a program the debugger did not start, quit leaves it running:
    its breakpoints go, tracing stops; kill ends it."""

    def run_rounds(self, commands, program='rounds.py'):
        path = os.pathsep.join([cs.REPOSITORY, os.environ.get('PYTHONPATH', '')])
        return cs.run([sys.executable, '-u', self.work.path(program)],
                      '\n'.join(commands) + '\n', self.work.dir, {'PYTHONPATH': path})

    def test_quit_detaches_and_set_trace_starts_again(self):
        out, status = self.run_rounds(['help quit', 'b double', 'q', 'c', 'q', 'q'])
        self.assertIn_('runs on without the debugger', out.split('(velkordb) b double')[0])
        # Round 0: quit leaves it untraced; its breakpoint went with it.
        self.assertIn_('(velkordb) q\nDetached: the program runs on without the debugger.\n'
                       'round 0 0 None\n', out)
        self.failIf('double()' in out, out)
        # Round 1 stops again at set_trace; continue runs on, traced.
        round1 = out.split('round 0 0 None\n')[1]
        self.assertTrue(round1.startswith('> %s(14)<module>()\n' % self.work.path('rounds.py')),
                        round1)
        self.assertIn_('round 1 2 ', out)
        self.failIf('round 1 2 None' in out and hasattr(sys, 'gettrace'), out)
        self.assertIn_('round 2 4 None\nend\n', out)
        self.assertEqual(status, 0, out)

    def test_listen_waits_for_the_console_to_let_go(self):
        # listen() in a session of the console is refused: one engine only.
        out, status = self.run_rounds(['c', 'q'], 'listens.py')
        self.assertIn_('(velkordb) c\nrefused: velkordb already debugs this process at its '
                       'console; quit it there before listen()\n', out)
        self.assertIn_('Detached: the program runs on without the debugger.\n'
                       'listening 127.0.0.1 True\n', out)
        self.assertEqual(status, 0, out)

    def test_kill_ends_the_process(self):
        out, status = self.run_rounds(['kill'])
        self.assertIn_('(velkordb) kill\nKilled process ', out)
        self.failIf('round 0' in out, out)
        self.assertEqual(status, -9)

    def test_quit_in_a_launched_program_still_ends_it(self):
        out, status = cs.run_velkordb(self.work.path('rounds.py'), 'c\nq\n', cwd=self.work.dir)
        self.failIf('Detached' in out or 'round 0' in out, out)
        self.assertEqual(status, 0)


if __name__ == '__main__':
    unittest.main()
