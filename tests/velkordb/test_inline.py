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


if __name__ == '__main__':
    unittest.main()
