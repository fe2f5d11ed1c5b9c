"""Threads under the console: breakpoints in workers, the threads and
thread commands, stepping another thread, an exception that nothing in a
worker catches, and (under Stackless) the tasklets of a thread. The
program synchronises its threads with events, so no outcome depends on
timing."""
import os
import re
import signal
import sys
import time
import unittest

import console_support as cs


class Threads(cs.WorkspaceTest):

    def setUp(self):
        cs.WorkspaceTest.setUp(self)
        self.program = self.work.path('threads.py')

    def test_breakpoint_in_a_worker(self):
        out, status = self.run_commands('threads.py',
                                        ['b compute', 'c', 'threads', 'where', 'p n', 'c', 'c'])
        self.assertIn_('[Thread 2 (first)]\n> %s(11)compute()' % self.program, out)
        listing = out.split('(velkordb) threads\n')[1].split('(velkordb)')[0]
        lines = listing.strip('\n').split('\n')
        self.assertEqual(len(lines), 2, listing)
        self.assertTrue(lines[0].startswith('  1 MainThread: '), listing)
        self.assertTrue(lines[1].startswith('* 2 first: %s(11)compute()' % self.program), listing)
        where = out.split('(velkordb) where\n')[1].split('(velkordb)')[0]
        self.assertIn_('  %s(20)worker()\n-> results.append(compute(n))\n> %s(11)compute()'
                       % (self.program, self.program), where)
        self.failIf('velkordb/' in where, where)
        self.assertIn_('(velkordb) p n\n4\n', out)
        self.assertIn_('results [6]\nThe program finished.\n', out)
        self.assertEqual(status, 0)

    def test_switching_threads(self):
        out, status = self.run_commands('threads.py', ['b compute', 'c', 'thread', 'thread 1', 'where',
                                         'thread 2', 'n', 'n', 'p total', 'c'])
        self.assertIn_('(velkordb) thread\nCurrent thread: 2 (first)\n', out)
        main_view = out.split('(velkordb) thread 1\n')[1].split('(velkordb) thread 2')[0]
        self.assertIn_('[Thread 1 (MainThread)]\n', main_view)
        # The main thread has released the worker: it is somewhere
        # between that and waiting for it to end.
        self.assertTrue(re.search(r'threads\.py\((31|32)\)<module>\(\)\n-> (release\.set|'
                                  r'first\.join)\(\)', main_view), main_view)
        self.assertEqual(re.findall(r'threads.py\((\d+)\)compute', out.split('thread 2')[1]),
                         ['11', '12', '13'])
        self.assertIn_('(velkordb) p total\n0\n', out)

    def test_stepping_another_thread(self):
        # The main thread stops before it releases the worker, which waits
        # in release.wait(). A step in the worker's frame lets the main
        # thread run on: the worker stops at its next line once released.
        session = cs.velkordb_session(self.program, cwd=self.work.dir)
        try:
            session.command('b threads.py:31')
            self.assertIn_('> %s(31)<module>()' % self.program, session.command('c'))
            where = session.command('thread 2')
            self.assertIn_('[Thread 2 (first)]', where)
            where = cs.drop_echo(session.command('where'), 'where')
            entries = [line for line in where.split('\n') if line[:2] in ('  ', '> ')]
            worker = [i for i in range(len(entries)) if 'worker()' in entries[i]]
            self.assertEqual(len(worker), 1, where)
            self.assertIn_('(19)worker()', entries[worker[0]])
            levels = len(entries) - 1 - worker[0]
            self.assertIn_('(19)worker()', session.command('up %d' % levels))
            stop = session.command('n')
            self.assertIn_('[Thread 2 (first)]\n> %s(20)worker()\n-> results.append('
                           % self.program, stop)
            listing = session.command('threads')
            self.assertIn_('* 2 first: %s(20)worker()' % self.program, listing)
            self.assertIn_('  1 MainThread: ', listing)
            rest, status = session.finish()
        finally:
            session.kill()
        self.assertEqual(status, 0)

    def test_uncaught_exception_in_a_thread_stops_at_its_raise(self):
        out, status = self.run_commands('threads.py', ['c', 'where', 'p data', 'c'])
        self.assertIn_("[Thread 3 (second)]\n--Uncaught exception--\nKeyError: %s\n"
                       "> %s(25)failing()\n-> return data['missing']"
                       % (cs.KEY_MISSING_MESSAGE, self.program), out)
        self.assertIn_("(velkordb) p data\n{'a': 1}\n", out)
        # Then the threading module reports it, as without the debugger,
        # and the program goes on.
        self.assertIn_('Exception in thread second:', out)
        self.assertIn_('results [6]\nThe program finished.\n', out)
        self.assertEqual(status, 0)


class Tasklets(cs.WorkspaceTest):

    def test_threads_lists_tasklets_and_thread_selects_one(self):
        if 'Stackless' not in sys.version:
            return
        program = self.work.path('tasklets.py')
        out, status = self.run_commands('tasklets.py', [
            'b tasklets.py:22', 'c', 'threads', 'thread 1.2', 'where', 'thread', 'n',
            'thread 1.3', 'p name, count', 'thread 1.9', 'thread 1', 'n', 'threads', 'c'])
        listing = out.split('(velkordb) threads\n')[1].split('(velkordb)')[0]
        self.assertEqual(listing.split('\n')[:5], [
            '* 1 MainThread: %s(22)stopper(): log.append(here)  # @stop' % program,
            '    1.1 main tasklet, waiting: %s(29)<module>(): stackless.run()  # @main' % program,
            '    1.2 tasklet, blocked: %s(10)consumer(): item = channel.receive()  # @blocked'
            % program,
            '    1.3 tasklet, runnable: %s(16)worker(): stackless.schedule()  # @runnable'
            % program,
            '  * 1.4 tasklet, running: %s(22)stopper(): log.append(here)  # @stop' % program])
        self.assertIn_('(velkordb) thread 1.2\n[Tasklet 1.2 of thread 1 (MainThread), blocked]\n'
                       '> %s(10)consumer()\n' % program, out)
        self.assertIn_('(velkordb) where\n> %s(10)consumer()\n' % program, out)
        self.assertIn_('(velkordb) thread\nCurrent thread: 1 (MainThread), tasklet 1.2\n', out)
        self.assertIn_('(velkordb) n\n*** Tasklet 1.2 is blocked: only the tasklet its thread '
                       'runs can step\n', out)
        self.assertIn_("(velkordb) p name, count\n('w', 1)\n", out)
        self.assertIn_('(velkordb) thread 1.9\n*** Thread 1 has no tasklet 9\n', out)
        # Back on the thread, a step steps the running tasklet.
        self.assertIn_('(velkordb) n\n> %s(23)stopper()\n' % program, out)
        self.assertIn_("['stopper', 'sent', 'w']\nThe program finished.", out)
        self.assertEqual(status, 0)


class CtrlC(cs.WorkspaceTest):
    """Ctrl-C (SIGINT, as the terminal sends it) pauses the program while
    its main thread waits in C, where no Python handler runs: the worker,
    which runs Python code, stops."""

    def test_pause_while_the_main_thread_waits(self):
        program = self.work.path('waiter.py')
        for how in ('join', 'lock'):
            session = cs.velkordb_session(program, args=[how], cwd=self.work.dir)
            try:
                session.proc.stdin.write('c\n')
                session.proc.stdin.flush()
                cs.read_until(session.proc.stdout.fileno(), 'waiting\n')
                for attempt in range(5):
                    time.sleep(0.5)     # into the wait
                    os.kill(session.proc.pid, signal.SIGINT)
                    stop = session.read_to_prompt()
                    if '(worker)' in stop:
                        break
                    # A machine so busy that the main thread was not
                    # waiting yet: it took the pause itself.
                    session.proc.stdin.write('c\n')
                    session.proc.stdin.flush()
                self.assertIn_("Program interrupted. (Use 'cont' to resume).\n"
                               "[Thread 2 (worker)]\n> %s(" % program, stop)
                self.assertTrue(re.search(r'\((13|14)\)work\(\)', stop), stop)
                session.command('go[0] = False')
                rest = session.command('c')
                status = session.finish()[1]
            finally:
                session.kill()
            self.assertIn_('done waiting\nThe program finished.\n', rest)
            self.assertEqual(status, 0)

    def test_the_programs_own_interruption_reaches_it(self):
        out, status = self.run_commands('interrupter.py', ['c'])
        self.failIf('Program interrupted' in out, out)
        self.assertIn_('interrupted by the watchdog\nThe program finished.\n', out)
        self.assertEqual(status, 0)


if __name__ == '__main__':
    unittest.main()
