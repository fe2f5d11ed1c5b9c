"""How a child process is told apart and brought up: the interpreter's
command line split into its options and its program, the kinds of programs
an exec starts, and the bootstrap on PYTHONPATH, which must leave a program
it does not bring under the debugger exactly as it would have run."""
import os
import shutil
import sys
import tempfile
import unittest

import console_support as cs

sys.path.insert(0, cs.REPOSITORY)
from velkordb import children
del sys.path[0]

# What a program sees, written for Python 2 and 3 alike.
PROGRAM = '''import os, sys
show = lambda value: sys.stdout.write(repr(value) + '\\n')
show((sys.argv, sys.path[0], os.environ.get('PYTHONPATH')))
show([name for name in os.environ if name.startswith('VELKORDB')])
show([entry for entry in sys.path if 'bootstrap' in entry])
show(getattr(sys.modules.get('sitecustomize'), 'MARK', None))
sys.exit(3)
'''

USER_SITE = 'MARK = "the program\'s own"\n'


class SplitCommand(unittest.TestCase):

    def test_table(self):
        for argv, expected in [
                (['py', 'x.py', 'a'], ([], ('--', 'x.py', ['a']))),
                (['py', '-u', '-O', 'x.py'], (['-u', '-O'], ('--', 'x.py', []))),
                (['py', '-uc', 'code', 'a'], (['-u'], ('-c', 'code', ['a']))),
                (['py', '-ccode'], ([], ('-c', 'code', []))),
                (['py', '-W', 'ignore', '-m', 'mod', 'b'], (['-W', 'ignore'], ('-m', 'mod', ['b']))),
                (['py', '-Wignore', 'x.py', '-i'], (['-Wignore'], ('--', 'x.py', ['-i']))),
                (['py', '--', '-x.py'], ([], ('--', '-x.py', []))),
                (['py'], None), (['py', '-'], None), (['py', '-i', 'x.py'], None),
                (['py', '-c'], None), (['py', '--version'], None), (['py', '-x', 'x.py'], None)]:
            self.assertEqual(children.split_command(argv), expected, argv)

    def test_runner_command_is_the_runner(self):
        options, program = children.split_command(['py', '-u', 'x.py', 'a'])
        command = children.runner_command('py', options, program)
        split = children.split_command(command)
        self.assertEqual(split[0], ['-u'])
        self.assertTrue(children.is_runner(split[1]))
        self.assertFalse(children.is_runner(program))


class ProgramKinds(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='velkordb-test-')

    def tearDown(self):
        shutil.rmtree(self.dir, True)

    def script(self, name, first_line):
        path = os.path.join(self.dir, name)
        f = open(path, 'w')
        try:
            f.write(first_line + '\nexit 0\n')
        finally:
            f.close()
        return path

    def test_table(self):
        link = os.path.join(self.dir, 'python2.6')
        os.symlink('/bin/true', link)
        for path, kind in [
                (sys.executable, 'self'), (link, 'python2'), ('/bin/sh', 'shell'),
                ('/bin/true', None), (os.path.join(self.dir, 'missing'), None),
                (self.script('a', '#!/usr/bin/env python2'), 'python2'),
                (self.script('b', '#!/usr/bin/python3 -u'), None),
                (self.script('c', '#!/usr/bin/env -S python'), 'python'),
                (self.script('d', '#!/bin/bash'), 'shell'),
                (self.script('e', 'echo no line'), None)]:
            self.assertEqual(children.program_kind(path), kind, path)


class Bootstrap(cs.WorkspaceTest):
    """A Python started with the bootstrap, where no session can come (the
    contact's port takes no connection), against the same run without it."""

    def setUp(self):
        cs.WorkspaceTest.setUp(self)
        self.program = self.work.write('child.py', PROGRAM)
        self.site = os.path.join(self.work.dir, 'site')
        self.work.write('site/sitecustomize.py', USER_SITE)
        self.pythonpath = os.pathsep.join([self.site, os.environ.get('PYTHONPATH', '')])

    def outputs(self, argv, env=None):
        """(with the bootstrap, without it) of one command line."""
        plain = dict(env or {})
        plain['PYTHONPATH'] = self.pythonpath
        booted = dict(plain)
        booted.update({'PYTHONPATH': children.BOOTSTRAP_DIR + os.pathsep + self.pythonpath,
                       children.VARIABLE: '127.0.0.1:1 token =' + self.pythonpath})
        return cs.run(argv, cwd=self.work.dir, env=booted), \
            cs.run(argv, cwd=self.work.dir, env=plain)

    def test_a_python_2_runs_as_without_it(self):
        for argv in ([sys.executable, '-u', self.program, 'a'],
                     [sys.executable, '-c', open(self.program).read(), 'b']):
            booted, plain = self.outputs(argv)
            self.assertEqual(booted, plain)
            self.assertEqual(plain[1], 3)
            self.assertTrue("the program's own" in plain[0], plain[0])

    def test_another_python_takes_it_out(self):
        python3 = children_python3()
        if python3 is None:
            return
        # The sanitizer build's runtime is for the module: not for this
        # interpreter, nor for whatever starts it.
        booted, plain = self.outputs([python3, self.program, 'c'], {'LD_PRELOAD': ''})
        self.assertEqual(booted, plain)
        self.assertTrue("the program's own" in plain[0], plain[0])


def children_python3():
    for folder in os.environ.get('PATH', '').split(os.pathsep):
        path = os.path.join(folder, 'python3')
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    return None


if __name__ == '__main__':
    unittest.main()
