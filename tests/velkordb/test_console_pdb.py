"""The console against pdb: the same program and the same commands give the
same stops, stack listings and printed values.

Each case runs pdb and velkordb side by side, one command at a time, and
compares their outputs after the normalisation in console_support (pdb's
own frames out of its listings; its extra --Call-- stop stepped over). The
differences velkordb makes on purpose have their own tests in
test_console_differences.py.
"""
import sys
import unittest

import console_support as cs

# Every local variable with its value, leaving out the debugger's names.
LOCALS = 'p sorted((k, v) for k, v in locals().items() if k[:2] != "__")'

# (name, program, commands): what both debuggers are given.
CASES = [
    # pdb writes its return value into a class body's namespace, which
    # velkordb leaves alone: the walks step over the class statement.
    ('stepping into an import, then over the module', 'shapes.py',
     ['step', 'where'] * 5 + ['next', 'where'] * 12),
    ('stepping through every call from main', 'shapes.py',
     ['b shapes.py:28', 'c'] + ['step', 'where', 'args', LOCALS] * 40),
    ('next from a breakpoint', 'shapes.py',
     ['b shapes.py:29', 'c'] + ['next', 'where', 'p total'] * 12),
    ('conditions, ignore counts and temporary breakpoints', 'shapes.py',
     ['b shapes.py:11, by > 0', 'tbreak helper.py:6', 'c', 'p by, self.value', 'b', 'c',
      'p by', 'ignore 1 1', 'b', 'c', 'where', 'p text', 'b', 'c', 'b']),
    ('up, down, list and return', 'shapes.py',
     ['b shapes.py:32', 'c', 's', 'where', 'up', 'p total', 'list', 'down', 'list', 'list',
      'return', 'p text', 'up', 'down', 'n', 'where']),
    ('statements', 'shapes.py',
     ['b shapes.py:30', 'c', 'p total', 'pp dict(a=1, b=[1, 2])',
      'p undefined_name', 'whatis c', 'whatis c.bump', 'whatis main', 'p c.value']),
    ('jumping', 'shapes.py',
     ['b shapes.py:31', 'c', 'p total', 'jump 29', 'where', 'n', 'n', 'p total', 'jump 99']),
    ('stepping through caught and re-raised exceptions', 'caught.py',
     ['step', 'where', LOCALS] * 60),
    ('conditions on locals, globals and attributes, changed, removed and ignored at a stop',
     'counts.py',
     ['b counts.py:15, i == LIMIT', 'b counts.py:16, box.count > 4', 'c', 'p i, box.count', 'b',
      'c', 'p i, box.count', 'condition 1 i == 1', 'c', 'p i', 'b', 'condition 2', 'ignore 2 1',
      'c', 'p i', 'c', 'p i', 'b', 'disable 2', 'c', 'p i', 'b', 'enable 2', 'c', 'p i', 'b', 'c']),
    ('temporary breakpoints with ignore counts, and the counts of those left', 'counts.py',
     ['tbreak counts.py:16', 'ignore 1 3', 'b counts.py:15, i < 0', 'b counts.py:15, i == 5',
      'c', 'p i', 'b', 'c', 'p i', 'b', 'disable 2', 'b', 'c']),
    ('breakpoint in a loop with a condition on a later hit', 'crash.py',
     ['b crash.py:6, text.startswith("b")', 'c', 'p text', 'where', 'b', 'r', 'n', 'n',
      'p values']),
]


# pdb has until from 2.6 on.
if sys.version_info[:2] >= (2, 6):
    CASES.append(('until', 'shapes.py',
                  ['b shapes.py:32', 'c', 's', 'return', 'up', 'n', 'until', 'until', 'where',
                   'p results']))

# pdb before 2.7 reads the frame's locals afresh for every command, which
# forgets an assignment made by the command before.
if sys.version_info[:2] >= (2, 7):
    CASES.append(('assignments', 'shapes.py',
                  ['b shapes.py:30', 'c', 'p total', 'total = 100', 'p total', 'n', 'n', 'p total',
                   '!s = 7', 'p s', 'p [x * 2 for x in range(s)]']))
    # A condition sees an assignment made at an earlier stop.
    CASES.append(('a condition reads a local assigned at a stop', 'counts.py',
                  ['b counts.py:16, total >= 100', 'b counts.py:15, i == 2', 'c', 'p total',
                   'total = 100', 'c', 'p i, total', 'b', 'c', 'p i, total', 'clear 1', 'c']))

class ComparedWithPdb(cs.WorkspaceTest):

    def check(self, name, program, commands, options=()):
        pairs = cs.compare_with_pdb(self.work.path(program), commands, cwd=self.work.dir,
                                    options=options)
        self.assertTrue(len(pairs) > 2, '%s: the sessions ended at once: %r' % (name, pairs))
        report = cs.differences(pairs)
        self.failIf(report, '%s: velkordb differs from pdb\n%s' % (name, report))

    def test_cases(self):
        for name, program, commands in CASES:
            self.check(name, program, commands)

    def test_cases_fully_traced(self):
        # The same without fast running: every line event reaches the tracer.
        for name, program, commands in CASES:
            self.check(name + ' (fully traced)', program, commands, ['--no-fast-running'])

    def test_post_mortem(self):
        # Without the live stop at the raise point (catch never) both go
        # straight to the post-mortem prompt. The breakpoint, never taken,
        # keeps pdb tracing: after a plain continue it stops tracing, and
        # its post-mortem shows the module at its first line.
        self.check('post-mortem', 'crash.py',
                   ['b crash.py:6, 0', 'c', 'where', 'p fields', 'up', 'p line', 'args', 'up', 'p values',
                    'down', 'down', 'down', 'list'],
                   options=['--catch', 'never'])


if __name__ == '__main__':
    unittest.main()
