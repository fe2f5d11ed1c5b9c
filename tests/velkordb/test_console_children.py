"""Child processes under the console: each runs without the debugger, with
the output it has without it, and the console says once that it started;
the parent goes on being debugged."""
import re
import sys
import unittest

import console_support as cs

# Written at once, maybe into a line that a child is writing.
STARTED = re.compile(r'process (\d+) started; it runs without the debugger; '
                     r'velkordb --pid \1 attaches to it\n')
# A fork, the script through subprocess, a command, from 2.6 two pool
# workers, and a fork that raises.
CHILDREN = 4 + 2 * (sys.version_info >= (2, 6))


def line_of(path, text):
    return [i + 1 for i, line in enumerate(open(path).readlines()) if text in line][0]


def program_output(text):
    """What the program itself wrote, without the "[N refs]" lines that a
    debug interpreter's processes print as they end, and without what the
    leak checker of the sanitizer build says in a child as it ends (it
    sees the parent's other threads there: the console's own)."""
    return re.sub(r'(?m)^(\[\d+ refs\]|==\d+==.*)\n', '', text)


class Children(cs.WorkspaceTest):

    def run_plain(self, program):
        return cs.run([sys.executable, '-u', program], cwd=self.work.dir)

    def test_children_run_free_with_their_output(self):
        program = self.work.path('family.py')
        plain, plain_status = self.run_plain(program)
        out, status = self.run_commands('family.py', ['b work', 'c', 'p n', 'where', 'c'])
        self.assertEqual((status, plain_status), (0, 0))
        # The one stop is the parent's: no child stops or reads a command.
        self.assertEqual(out.count('(velkordb) '), 5, out)
        self.assertIn_('(velkordb) p n\n3\n', out)
        started = STARTED.findall(out)
        self.assertEqual(len(started), CHILDREN, out)
        self.assertEqual(len(dict.fromkeys(started)), CHILDREN, out)
        # Less what the debugger said, the output is the program's own.
        session = out.split('(velkordb) c\n', 1)[1]
        stop = session.index('> %s(' % program)
        resumed = session.index('(velkordb) c\n')
        ours = STARTED.sub('', session[:stop]) + session[resumed:].split('\n', 1)[1]
        self.assertEqual(program_output(ours), program_output(plain) + 'The program finished.\n')

    def test_a_fork_at_the_prompt(self):
        # The child of a command's fork leaves the prompt and runs the rest
        # of the program, once the parent has ended; the parent is asked for
        # the next command.
        program = self.work.path('family.py')
        plain = program_output(self.run_plain(program)[0])
        out, status = self.run_commands('family.py', [
            'b family.py:%d' % line_of(program, "print 'fork status'"), 'c',
            '!import os; r, w = os.pipe(); child = os.fork(); '
            '_ = child or (os.close(w), os.read(r, 1))',
            'p child > 0', 'c'])
        self.assertEqual(status, 0)
        self.assertIn_('(velkordb) p child > 0\nTrue\n', out)
        self.assertEqual(out.count('(velkordb) '), 5, out)
        self.assertEqual(len(STARTED.findall(out)), CHILDREN + 1, out)
        parent, child = program_output(out).split('The program finished.\n')
        self.assertEqual(child, plain[plain.index('fork status'):])


if __name__ == '__main__':
    unittest.main()
