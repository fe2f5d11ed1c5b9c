"""Starting the debugger: bin/velkordb finding an interpreter, python -m
velkordb, the command line's usage errors, and the loader's message when
the native module is missing."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import console_support as cs

sys.path.insert(0, cs.REPOSITORY)
from velkordb import loader, version


def run(argv, env=None, cwd=None, stdin_text='c\n'):
    return cs.run(argv, stdin_text, cwd, env)


class Launcher(cs.WorkspaceTest):

    def setUp(self):
        cs.WorkspaceTest.setUp(self)
        self.empty = tempfile.mkdtemp(prefix='velkordb-empty-')

    def tearDown(self):
        cs.WorkspaceTest.tearDown(self)
        shutil.rmtree(self.empty, True)

    def test_python_given(self):
        out, status = run([cs.LAUNCHER, '--python', sys.executable, self.work.path('exits.py'),
                           '4'])
        self.assertEqual(status, 4, out)
        self.assertTrue('The program exited via sys.exit(). Exit status: 4' in out, out)
        out, status = run([cs.LAUNCHER, '-c', 'p 6 * 7', '--python=%s' % sys.executable,
                           self.work.path('exits.py'), '0'])
        self.assertEqual(status, 0, out)
        self.assertTrue('\n42\n' in out, out)

    def test_options_in_any_order(self):
        out, status = run([cs.LAUNCHER, '--catch', 'never', '-c', 'p 6 * 7',
                           '--python', sys.executable, self.work.path('exits.py'), '0'])
        self.assertEqual(status, 0, out)
        self.assertTrue('\n42\n' in out, out)
        # --dap after other options; the adapter ends after disconnect,
        # its input still open.
        messages = ''
        for seq, command in ((1, 'initialize'), (2, 'disconnect')):
            body = '{"seq": %d, "type": "request", "command": "%s"}' % (seq, command)
            messages = messages + 'Content-Length: %d\r\n\r\n%s' % (len(body), body)
        proc = subprocess.Popen([cs.LAUNCHER, '--python', sys.executable, '--dap'],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=cs.environment(None))
        proc.stdin.write(messages)
        proc.stdin.flush()
        guard = threading.Timer(cs.DEADLOCK_GUARD, cs.kill_process, (proc.pid,))
        guard.start()
        try:
            out = proc.stdout.read()
            proc.wait()
        finally:
            guard.cancel()
            proc.stdin.close()
        self.assertEqual(proc.returncode, 0, out)
        self.assertTrue('"supportsConfigurationDoneRequest"' in out, out)
        self.assertTrue('"command":"disconnect"' in out.replace(' ', ''), out)
        out, status = run([sys.executable, cs.MAIN, '--port', 'x', '--dap'])
        self.assertEqual(status, 2, out)
        self.assertTrue('--port needs a port number, not x' in out, out)

    def test_python_given_that_does_not_run(self):
        out, status = run([cs.LAUNCHER, '--python', os.path.join(self.empty, 'python'),
                           self.work.path('exits.py')])
        self.assertEqual(status, 2)
        self.assertTrue('does not run as a Python 2 interpreter' in out, out)

    def test_python_found_on_the_path(self):
        folder = os.path.join(self.empty, 'bin')
        os.mkdir(folder)
        os.symlink(sys.executable, os.path.join(folder, 'python2.7'))
        env = {'PATH': folder + os.pathsep + '/usr/bin:/bin', 'HOME': self.empty}
        out, status = run([cs.LAUNCHER, self.work.path('exits.py'), '3'], env)
        self.assertEqual(status, 3, out)

    def test_no_python_at_all(self):
        env = {'PATH': '/usr/bin:/bin', 'HOME': self.empty, 'PYENV_ROOT': self.empty}
        out, status = run(['/bin/sh', cs.LAUNCHER, self.work.path('exits.py')], env)
        self.assertEqual(status, 2, out)
        self.assertTrue('no Python 2 interpreter found; give one with --python PATH' in out, out)

    def test_python_dash_m(self):
        env = {'PYTHONPATH': cs.REPOSITORY + os.pathsep + os.environ.get('PYTHONPATH', '')}
        # -m runs a package's __main__ from 2.7 on; before, it is named;
        # 2.4 runs no module of a package with -m.
        if sys.version_info[:2] < (2, 5):
            return
        module = 'velkordb'
        if sys.version_info[:2] < (2, 7):
            module = 'velkordb.__main__'
        out, status = run([sys.executable, '-m', module, 'exits.py', '0'], env,
                          cwd=self.work.dir)
        self.assertEqual(status, 0, out)
        # The program sees its own folder first on sys.path.
        self.assertTrue('path0 %s\n' % self.work.dir in out, out)

    def test_usage(self):
        out, status = run([sys.executable, cs.MAIN])
        self.assertEqual(status, 2)
        self.assertTrue('give the script to debug' in out, out)
        out, status = run([sys.executable, cs.MAIN, '--help'])
        self.assertEqual(status, 0)
        for option in ('-c COMMAND', '-x FILE', '--catch', '--no-fast-running',
                       '--no-precise-handlers', '--python', '--version'):
            self.assertTrue(option in out, out)
        out, status = run([cs.LAUNCHER, '--version'])
        self.assertEqual((cs.without_refs_line(out), status), ('velkordb %s\n' % version.VERSION, 0))

    def test_loader_names_the_module_and_the_places(self):
        # A checkout searches TVELKOR_BUILD, sys.path and its build folders;
        # an installed package only its own folder.
        checkout = os.path.join(self.empty, 'checkout')
        os.makedirs(os.path.join(checkout, 'src', 'module'))
        open(os.path.join(checkout, 'src', 'module', 'velkormodule.cpp'), 'w').close()
        installed = os.path.join(self.empty, 'site-packages')
        package = os.path.join(self.empty, 'package')
        os.mkdir(installed)
        os.mkdir(package)
        name = loader.module_name()
        cases = [(checkout, [self.empty, 'sys.path', os.path.join(checkout, 'build-' + name[7:]),
                             os.path.join(checkout, 'build'), package]),
                 (installed, [package])]
        saved = (os.environ.get('TVELKOR_BUILD'), loader.REPOSITORY, loader.PACKAGE_DIR,
                 sys.path[:])
        module = sys.modules.pop(name, None)
        os.environ['TVELKOR_BUILD'] = self.empty
        loader.PACKAGE_DIR = package
        sys.path[:] = [p for p in sys.path if not os.path.exists(os.path.join(p, name + '.so'))]
        try:
            for repository, places in cases:
                loader.REPOSITORY = repository
                try:
                    loader.load()
                except loader.LoaderError, e:
                    self.assertEqual(e.module_name, name)
                    self.assertEqual(e.reason, 'not found')
                    self.assertEqual(e.places, places)
                    remedy = {checkout: 'make module', installed: 'setup.py install'}[repository]
                    self.assertTrue(remedy in e.report(), e.report())
                else:
                    self.fail('loaded from nowhere')
        finally:
            if saved[0] is None:
                del os.environ['TVELKOR_BUILD']
            else:
                os.environ['TVELKOR_BUILD'] = saved[0]
            loader.REPOSITORY, loader.PACKAGE_DIR = saved[1:3]
            sys.path[:] = saved[3]
            if module is not None:
                sys.modules[name] = module

    def test_module_name_of_this_interpreter(self):
        name = 'tvelkor%d%d' % sys.version_info[:2]
        if hasattr(sys, 'gettotalrefcount'):
            name = name + 'pydebug'
        self.assertTrue(loader.module_name() in (name, name + 'stackless'))

    def test_console_says_what_it_could_not_load(self):
        # PYTHONPATH without the build, TVELKOR_BUILD elsewhere: found only
        # through the repository's build folder, when there is one.
        env = {'PYTHONPATH': '', 'TVELKOR_BUILD': self.empty}
        out, status = run([sys.executable, cs.MAIN, self.work.path('exits.py'), '0'], env)
        name = loader.module_name()
        places = loader.search_places()
        repository_places = places[places.index('sys.path') + 1:]
        if [place for place in repository_places
                if os.path.exists(os.path.join(place, name + '.so'))]:
            self.assertEqual(status, 0, out)
        else:
            self.assertEqual(status, 1)
            self.assertTrue('cannot load the native tracer module %s: not found' % name in out,
                            out)


if __name__ == '__main__':
    unittest.main()
