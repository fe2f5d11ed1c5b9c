"""velkordb --pid and --dump on real processes started under a plain
interpreter, in each state a service may be in when someone attaches:
sleeping in C, in select, in a blocking socket read, in a pure-Python loop,
in a call into C that holds the interpreter lock, with many threads, and
blocked on a lock with no timeout. After the debugger has left, the
program must print what it prints when nobody attached. Also the refusals,
each one line and a non-zero status, with the process left as it was."""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

import console_support as cs

SERVICE = os.path.join(cs.PROGRAMS, 'service.py')
GUARD = 60


def have_gdb():
    for folder in os.environ.get('PATH', '').split(os.pathsep):
        if os.access(os.path.join(folder, 'gdb'), os.X_OK):
            return True
    return False


def ptrace_forbidden():
    """Why this machine cannot attach, or None: gdb tries on a child."""
    if not have_gdb():
        return 'gdb is not installed'
    child = subprocess.Popen(['sleep', '30'])
    try:
        gdb = subprocess.Popen(['gdb', '-nx', '-batch', '-p', str(child.pid), '-ex', 'detach'],
                               stdin=open(os.devnull), stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=cs.environment({'LD_PRELOAD': ''}))
        out = gdb.communicate()[0]
    finally:
        cs.kill_process(child.pid)
        child.wait()
    if 'not permitted' in out or 'Permission denied' in out:
        return 'the kernel does not let gdb trace a process here'
    return None


FORBIDDEN = ptrace_forbidden()


class Service(object):
    """service.py running in MODE, its output in a file."""

    def __init__(self, work, mode, argv=None):
        self.stop_file = work.path('stop-' + mode)
        self.out_path = work.path('out-' + mode)
        out = open(self.out_path, 'w')
        if argv is None:
            argv = [sys.executable, '-u', SERVICE]
        self.proc = subprocess.Popen(argv + [mode, self.stop_file], stdout=out,
                                     stderr=subprocess.STDOUT, stdin=open(os.devnull),
                                     cwd=work.dir, env=cs.environment())
        out.close()
        self.pid = self.proc.pid
        deadline = time.time() + GUARD
        while 'ready' not in self.output():
            if time.time() > deadline or self.proc.poll() is not None:
                self.kill()
                raise AssertionError('the service did not start: %r' % self.output())
            time.sleep(0.02)

    def output(self):
        f = open(self.out_path)
        try:
            return f.read()
        finally:
            f.close()

    def finish(self):
        """Its whole output once told to stop."""
        open(self.stop_file, 'w').close()
        deadline = time.time() + GUARD
        while self.proc.poll() is None:
            if time.time() > deadline:
                self.kill()
                raise AssertionError('the service did not end: %r' % self.output())
            time.sleep(0.02)
        return cs.without_refs_line(self.output()), self.proc.returncode

    def kill(self):
        cs.kill_process(self.pid)
        self.proc.wait()


def copy_sources(source, target):
    """A copy of the package's files, less the compiled ones: an older
    interpreter's tests, running beside, may be writing those."""
    for folder, subfolders, names in os.walk(source):
        into = os.path.join(target, folder[len(source):].lstrip(os.sep))
        os.makedirs(into)
        for name in names:
            if os.path.splitext(name)[1] not in ('.pyc', '.pyo'):
                shutil.copy2(os.path.join(folder, name), os.path.join(into, name))


def velkordb(args, commands=(), env=None, preexec=None):
    """velkordb with these arguments and commands on its input: (output,
    errors, exit status, seconds)."""
    started = time.time()
    proc = subprocess.Popen([sys.executable, cs.MAIN] + list(args), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=cs.environment(env), preexec_fn=preexec)
    out, err = cs.exchange(proc, ''.join([c + '\n' for c in commands]), GUARD)
    return cs.as_from_2_5(out), cs.without_refs_line(err), proc.returncode, time.time() - started


class AttachTest(cs.WorkspaceTest):

    expected = {}       # mode -> output when nobody attaches

    def setUp(self):
        if FORBIDDEN:
            self.skip = True
            return
        self.skip = False
        cs.WorkspaceTest.setUp(self)
        self.services = []

    def tearDown(self):
        if self.skip:
            return
        for service in self.services:
            if service.proc.poll() is None:
                service.kill()
        cs.WorkspaceTest.tearDown(self)

    def service(self, mode, argv=None):
        service = Service(self.work, mode, argv)
        self.services.append(service)
        return service

    def unattached(self, mode):
        if mode not in self.expected:
            self.expected[mode] = self.service(mode).finish()
        return self.expected[mode]


def skipped(test):
    if FORBIDDEN:
        sys.stderr.write('skipped, attaching is not possible here: %s\n' % FORBIDDEN)
        return True
    return False


class States(AttachTest):
    """Each state: attach, look, leave; the program's output is unchanged."""

    def attach_and_leave(self, mode, commands, expected_parts):
        if skipped(self):
            return
        service = self.service(mode)
        out, err, status, seconds = velkordb(['--pid', str(service.pid)], commands + ['quit'])
        self.assertEqual(status, 0, out + err)
        for part in expected_parts:
            self.assertTrue(part in out, 'missing %r in:\n%s\n%s' % (part, out, err))
        self.assertTrue('Detached: the program runs on without the debugger.' in out, out)
        self.failIf('Internal error' in out, out)
        self.assertEqual(service.finish(), self.unattached(mode))
        return out

    def test_sleeping_in_c(self):
        self.attach_and_leave('sleep', ['where'], ['(velkordb) where\n', 'service.py(', 'main()'])

    def test_in_select(self):
        out = self.attach_and_leave('select', ['where'], ['select.select([r], [], [], 600)'])
        # The main thread stays in C: the stop shows where it waits.
        self.assertTrue(out.startswith('> %s(' % SERVICE), out)

    def test_in_a_blocking_socket_read(self):
        self.attach_and_leave('recv', ['where'], ['-> a.recv(1)'])

    def test_in_a_pure_python_loop(self):
        out = self.attach_and_leave('loop', ['p counter > 0', 'where', 'next'],
                                    ['(velkordb) p counter > 0\nTrue\n', 'spin()'])
        after = out.split('(velkordb) next\n')[1]
        self.assertTrue(after.startswith('> %s(' % SERVICE), after)

    def test_in_a_call_into_c_that_holds_the_lock(self):
        # It stops once the call returns, at the next line.
        self.attach_and_leave('ccall', ['where'], [')main()\n-> ', ')<module>()\n-> main()'])

    def test_blocked_on_a_lock(self):
        self.attach_and_leave('lock', ['where', 'threads'], ['-> lock.acquire()',
                                                             '* 1 MainThread: '])

    def test_many_threads(self):
        out = self.attach_and_leave('threads', ['threads'], ['worker-49: ', '* 1 MainThread'])
        listing = out.split('(velkordb) threads\n')[1].split('(velkordb)')[0]
        self.assertEqual(len(listing.strip().split('\n')), 51, listing)


class Sessions(AttachTest):

    def test_breakpoint_step_and_continue_then_attach_again(self):
        if skipped(self):
            return
        service = self.service('loop')
        line = spin_line()
        out, err, status, seconds = velkordb(
            ['--pid', str(service.pid)],
            ['b %s:%d' % (SERVICE, line), 'c', 'p counter % 20000 == 0', 'n', 'c', 'b', 'quit'])
        self.assertEqual(status, 0, out + err)
        self.assertTrue('Breakpoint 1 at %s:%d' % (SERVICE, line) in out, out)
        self.assertTrue('(velkordb) c\n> %s(%d)spin()' % (SERVICE, line) in out, out)
        self.assertTrue('breakpoint already hit 2 times' in out, out)
        again, err, status, seconds = velkordb(['--pid', str(service.pid)], ['where', 'b', 'quit'])
        self.assertEqual(status, 0, again + err)
        self.failIf('Num Type' in again, again)       # the old breakpoints went
        self.assertEqual(service.finish(), self.unattached('loop'))

    def test_end_of_input_detaches_and_help_says_so(self):
        if skipped(self):
            return
        service = self.service('sleep')
        out, err, status, seconds = velkordb(['--pid', str(service.pid)], ['help quit'])
        self.assertEqual(status, 0, out + err)
        self.assertTrue('runs on without the debugger' in out, out)
        self.assertTrue('Detached: the program runs on' in out, out)
        self.assertEqual(service.finish(), self.unattached('sleep'))

    def test_a_second_session_is_told_who_holds_the_process(self):
        if skipped(self):
            return
        service = self.service('sleep')
        first = subprocess.Popen([sys.executable, cs.MAIN, '--pid', str(service.pid)],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, env=cs.environment())
        try:
            cs.read_until(first.stdout.fileno(), '(velkordb) ')
            out, err, status, seconds = velkordb(['--pid', str(service.pid)], ['quit'])
            self.assertNotEqual(status, 0)
            self.assertEqual(err.count('\n'), 1, err)
            self.assertTrue('already being debugged by velkordb (console, from process %d)'
                            % first.pid in err, err)
        finally:
            first.communicate('quit\n')
        self.assertEqual(first.returncode, 0)
        self.assertEqual(service.finish(), self.unattached('sleep'))

    def test_kill_ends_the_program(self):
        if skipped(self):
            return
        service = self.service('sleep')
        out, err, status, seconds = velkordb(['--pid', str(service.pid)], ['kill'])
        self.assertEqual(status, 0, out + err)
        self.assertTrue('Killed process %d.' % service.pid in out, out)
        service.proc.wait()
        self.assertEqual(service.proc.returncode, -signal.SIGKILL)

    def test_a_child_of_a_debugged_program_as_the_console_says(self):
        # The console names the command that attaches to a child it let go.
        if skipped(self):
            return
        stop_file = self.work.path('stop-child')
        parent = subprocess.Popen([sys.executable, cs.MAIN,
                                   os.path.join(cs.PROGRAMS, 'forkwait.py'), stop_file],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, cwd=self.work.dir,
                                  env=cs.environment())
        try:
            parent.stdin.write('c\n')
            parent.stdin.flush()
            said = cs.read_until(parent.stdout.fileno(), ' attaches to it\n')
            child = int(said.split('velkordb --pid ')[1].split()[0])
            out, err, status, seconds = velkordb(['--pid', str(child)], ['where', 'quit'])
        finally:
            open(stop_file, 'w').close()
        rest = cs.as_from_2_5(parent.communicate()[0])
        self.assertEqual(status, 0, out + err)
        self.assertTrue('forkwait.py(' in out, out)
        self.assertTrue('Detached: the program runs on without the debugger.' in out, out)
        self.assertEqual(parent.returncode, 0, said + rest)
        self.assertEqual(cs.without_refs_line(said + rest).count('child done\n'), 1, said + rest)
        self.assertTrue('parent done\n' in rest, said + rest)

    def test_dump_shows_every_thread_and_leaves(self):
        if skipped(self):
            return
        service = self.service('threads')
        out, err, status, seconds = velkordb(['--dump', str(service.pid)])
        self.assertEqual(status, 0, out + err)
        self.assertTrue(out.startswith('Thread MainThread (ident '), out)
        self.assertEqual(out.count('\nThread worker-'), 50, out)
        self.assertTrue('  File "%s", line ' % SERVICE in out, out)
        self.assertTrue('    t.join()\n' in out, out)
        self.failIf('velkordb' in out.replace(SERVICE, ''), out)
        self.assertEqual(service.finish(), self.unattached('threads'))


class Refusals(AttachTest):
    """Each: one line naming the cause, a non-zero status within 20 s."""

    def refused(self, args, cause, env=None, preexec=None):
        out, err, status, seconds = velkordb(args, env=env, preexec=preexec)
        self.assertNotEqual(status, 0)
        self.assertTrue(seconds < 20, seconds)
        self.assertEqual(out, '')
        self.assertEqual(err.count('\n'), 1, err)
        self.assertTrue(cause in err, 'missing %r in %r' % (cause, err))

    def other_process(self, argv):
        proc = subprocess.Popen(argv, stdin=open(os.devnull), stdout=open(os.devnull, 'w'))
        self.addCleanupProcess(proc)
        time.sleep(0.3)
        return proc

    def addCleanupProcess(self, proc):
        class Holder(object):
            pass
        holder = Holder()
        holder.proc = proc
        holder.kill = lambda: (cs.kill_process(proc.pid), proc.wait())
        self.services.append(holder)

    def test_no_such_process(self):
        if skipped(self):
            return
        self.refused(['--pid', '999999999'], 'there is no process 999999999')

    def test_not_python(self):
        if skipped(self):
            return
        proc = self.other_process(['sleep', '60'])
        self.refused(['--pid', str(proc.pid)], 'process %d is not a Python program' % proc.pid)
        self.assertEqual(proc.poll(), None)

    def test_python_3(self):
        if skipped(self):
            return
        python3 = None
        for candidate in ('/usr/bin/python3', '/usr/local/bin/python3'):
            if os.path.exists(candidate):
                python3 = candidate
        if python3 is None:
            return
        proc = self.other_process([python3, '-c', 'import time; time.sleep(60)'])
        self.refused(['--pid', str(proc.pid)], 'runs Python 3')
        self.assertEqual(proc.poll(), None)

    def test_module_not_built(self):
        if skipped(self):
            return
        # A copy of velkordb far from any build folder, and no module on the path.
        copy = self.work.path('elsewhere')
        copy_sources(os.path.join(cs.REPOSITORY, 'velkordb'), os.path.join(copy, 'velkordb'))
        service = self.service('sleep')
        env = {'PYTHONPATH': '', 'TVELKOR_BUILD': ''}
        out, err, status, seconds = self.run_copy(copy, ['--pid', str(service.pid)], env)
        self.assertNotEqual(status, 0)
        self.assertEqual(err.count('\n'), 1, err)
        self.assertTrue('is not built: build it with "make module PYTHON2=' in err, err)
        self.assertEqual(service.finish(), self.unattached('sleep'))

    def run_copy(self, copy, args, env):
        proc = subprocess.Popen([sys.executable, os.path.join(copy, 'velkordb', '__main__.py')] +
                                args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=cs.environment(env))
        out, err = proc.communicate('')
        return out, cs.without_refs_line(err), proc.returncode, 0

    def test_gdb_missing(self):
        if skipped(self):
            return
        service = self.service('sleep')
        self.refused(['--pid', str(service.pid)], 'gdb is not installed',
                     env={'PATH': self.work.dir})
        self.assertEqual(service.finish(), self.unattached('sleep'))

    def test_another_users_process(self):
        if skipped(self) or os.geteuid() != 0:
            return
        try:
            subprocess.call([sys.executable, '-c', 'pass'], preexec_fn=lambda: os.setuid(65534))
        except OSError:
            sys.stderr.write('skipped: user nobody cannot run %s\n' % sys.executable)
            return
        service = self.service('sleep')
        self.refused(['--pid', str(service.pid)], 'belongs to another user',
                     preexec=lambda: os.setuid(65534))
        self.assertEqual(service.finish(), self.unattached('sleep'))


def spin_line():
    f = open(SERVICE)
    try:
        lines = f.readlines()
    finally:
        f.close()
    for number in range(len(lines)):
        if lines[number].strip() == 'counter = counter + 1':
            return number + 1


if __name__ == '__main__':
    unittest.main()
