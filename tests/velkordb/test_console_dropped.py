"""The console's connection drops mid-session, while 32 threads run past a
breakpoint with a false condition.

- The input ends (the pipe or terminal it reads gives EOF): at the prompt,
  EOF is the quit command, so the program ends there, promptly, with status
  0, its buffered output written and no traceback; ended while the program
  runs, it changes nothing until the next stop, and a program that stops no
  more runs to its end unchanged.
- The output goes away (its reader closed the pipe): the console can show
  nothing more, so no stop waits for a command and the program runs to its
  end as it would without the debugger with that pipe closed.
"""
import os
import re
import subprocess
import sys
import termios
import time
import unittest

import console_support as cs

crowd = cs.Crowd


def wait_briefly(proc, seconds):
    """The process's exit status, or None while it still runs after that
    long."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        status = proc.poll()
        if status is not None:
            return status
        time.sleep(0.01)
    return proc.poll()


class Dropped(cs.WorkspaceTest):

    def setUp(self):
        cs.WorkspaceTest.setUp(self)
        self.program = self.work.path('crowd.py')
        self.args = crowd.ARGS
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                cs.kill_process(proc.pid)
                proc.wait()
        cs.WorkspaceTest.tearDown(self)

    def start(self, argv, **streams):
        env = cs.environment()
        env.pop('PYTHONUNBUFFERED', None)
        proc = subprocess.Popen(argv, cwd=self.work.dir, env=env, **streams)
        self.procs.append(proc)
        return proc

    def velkordb(self, options=(), args=None):
        # Neither -u nor PYTHONUNBUFFERED: the program's output is
        # buffered, as usual on a pipe.
        return [sys.executable, cs.MAIN] + list(options) + [self.program] + (args or self.args)

    def untraced(self, args=None):
        proc = self.start([sys.executable, self.program] + (args or self.args),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return cs.communicate(proc, ''), proc.returncode

    def assertClean(self, out):
        self.failIf('Traceback' in out or 'Internal error' in out or 'velkordb/' in out, out)

    # -- the input ends --------------------------------------------------
    def test_eof_at_the_prompt_ends_the_program(self):
        # In the main thread while the workers run, and in a worker while
        # the others run and the main thread waits for them: the program's
        # output written so far is there, the rest never comes.
        at_joins = '> %s(%d)<module>()\n-> for t in workers:\n' % (self.program, crowd.JOINS)
        in_worker = re.compile(r'\[Thread \d+ \(worker-7\)\]\nDeleted breakpoint 2\n'
                               r'> %s\(%d\)work\(\)\n-> total = total \+ i \* n .*\n$'
                               % (re.escape(self.program), crowd.CROWDED))
        for options in crowd.MODES:
            for command in ('b crowd.py:%d' % crowd.JOINS, crowd.ONE_STOP):
                proc = self.start(self.velkordb(options), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                out = cs.communicate(proc, '%s\n%s\nc\n' % (crowd.FALSE_CONDITION, command))
                self.assertEqual(proc.returncode, 0, out)
                self.assertClean(out)
                ran = out.split(cs.VELKORDB_PROMPT + 'c\n')[1]
                self.failUnless(ran.startswith(crowd.STARTING), (options, out))
                self.failUnless(ran.endswith(cs.VELKORDB_PROMPT + '\n'), (options, out))
                stop = ran[len(crowd.STARTING):-len(cs.VELKORDB_PROMPT + '\n')]
                if command == crowd.ONE_STOP:
                    self.failUnless(in_worker.match(stop), (options, out))
                else:
                    self.assertEqual(stop, at_joins, (options, out))

    def test_eof_while_the_program_runs(self):
        # The input ends once the program runs: with no further stop it
        # runs to its end unchanged; the next stop ends it, as at a prompt.
        expected, status = self.untraced()
        self.assertEqual(status, crowd.STATUS)
        last_stop = "> %s(%d)<module>()\n-> print >>out, 'done'\n" % (self.program, crowd.LAST)
        for options in crowd.MODES:
            for stops in (False, True):
                proc = self.start(self.velkordb(options), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                commands = [crowd.FALSE_CONDITION]
                if stops:
                    commands.append('b crowd.py:%d' % crowd.LAST)
                proc.stdin.write('\n'.join(commands + ['c']) + '\n')
                proc.stdin.flush()
                out = cs.read_until(proc.stdout.fileno(), crowd.STARTING)
                proc.stdin.close()
                out = out + cs.read_to_end(proc.stdout.fileno())
                status = proc.wait()
                self.assertClean(out)
                ran = out.split(cs.VELKORDB_PROMPT + 'c\n')[1]
                if stops:
                    self.assertEqual(status, 0, out)
                    self.assertEqual(ran, expected[:-len('done\n')] + last_stop +
                                     cs.VELKORDB_PROMPT + '\n')
                else:
                    self.assertEqual(status, crowd.STATUS, out)
                    self.assertEqual(ran, expected + crowd.EXITED)

    def test_eof_on_a_terminal_leaves_it_as_it_was(self):
        master, slave = os.openpty()
        try:
            before = termios.tcgetattr(slave)
            proc = self.start(self.velkordb(), stdin=slave, stdout=slave, stderr=slave,
                              close_fds=True, preexec_fn=os.setsid)
            out = cs.read_until(master, cs.VELKORDB_PROMPT)
            os.write(master, '%s\n%s\nc\n' % (crowd.FALSE_CONDITION, crowd.ONE_STOP))
            out = cs.read_until(master, 'Deleted breakpoint 2', out)
            out = cs.read_until(master, cs.VELKORDB_PROMPT, out)
            # The prompt may be out before the line editor holds the
            # terminal, and a Ctrl-D typed before then is not an end of
            # input to it: type it until the console has gone.
            status = None
            for _ in range(cs.DEADLOCK_GUARD * 5):
                os.write(master, '\x04')
                status = wait_briefly(proc, 0.2)
                if status is not None:
                    break
            if status is None:
                cs.kill_process(proc.pid)
            self.assertEqual(status, 0)
            self.assertEqual(termios.tcgetattr(slave), before)
        finally:
            os.close(master)
            os.close(slave)

    # -- the output goes away --------------------------------------------
    def test_output_closed_at_the_prompt(self):
        # The program writes to standard output (and meets the closed pipe
        # there, as without the debugger) or to standard error (and runs to
        # its end). The breakpoints set before the drop stop it no more.
        for stream in ('stdout', 'stderr'):
            args = self.args + [stream]
            reference = self.untraced_output_closed(args)
            self.assertEqual(reference[1], {'stdout': 1, 'stderr': crowd.STATUS}[stream])
            for options in crowd.MODES:
                traced = self.traced_output_closed(options, args)
                self.assertEqual(traced, reference, (stream, options))

    def untraced_output_closed(self, args):
        """(standard error, exit status) of the program whose output pipe
        has no reader from the start."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = self.start([sys.executable, self.program] + args, stdout=write_end,
                              stderr=subprocess.PIPE)
        finally:
            os.close(write_end)
        return cs.read_to_end(proc.stderr.fileno()), proc.wait()

    def traced_output_closed(self, options, args):
        """The same under the console, the reader of its output gone once
        two breakpoints are set: the next commands meet the closed pipe."""
        read_end, write_end = os.pipe()
        try:
            try:
                # The child must not hold the read end, or the pipe keeps a reader.
                proc = self.start(self.velkordb(options, args), stdin=subprocess.PIPE,
                                  stdout=write_end, stderr=subprocess.PIPE, close_fds=True)
            finally:
                os.close(write_end)
            proc.stdin.write('%s\nb crowd.py:%d\n' % (crowd.FALSE_CONDITION, crowd.LAST))
            proc.stdin.flush()
            cs.read_until(read_end, 'Breakpoint 2 at')
        finally:
            os.close(read_end)
        proc.stdin.write('p 1\nc\n')
        proc.stdin.close()
        return cs.read_to_end(proc.stderr.fileno()), proc.wait()


if __name__ == '__main__':
    unittest.main()
