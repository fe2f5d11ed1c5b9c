"""The console under load: 32 threads run one line 32,000 times in all
past a breakpoint whose condition is false. The program runs to its end as
it does without the debugger (the same output and exit status), and the
breakpoint's hit count is the number of times the line ran, with fast
running on and off; so it is when one worker stops amid the others, and
when every worker stops again and again."""
import re
import sys
import unittest

import console_support as cs

crowd = cs.Crowd
RUNS = crowd.THREADS * crowd.ROUNDS


def hits(listing, number):
    """The hit count of breakpoint `number` in a breakpoint listing."""
    for entry in re.split(r'\n(?=\d+ +breakpoint)', listing):
        if entry.startswith('%d ' % number):
            found = re.search(r'breakpoint already hit (\d+) time', entry)
            if found:
                return int(found.group(1))
            return 0
    raise AssertionError('no breakpoint %d in:\n%s' % (number, listing))


def answers(out, command):
    """What the console printed after each `command`, up to its next
    prompt."""
    parts = out.split(cs.VELKORDB_PROMPT + command + '\n')
    if len(parts) < 2:
        raise AssertionError('no %r in:\n%s' % (command, out))
    return [part.split(cs.VELKORDB_PROMPT)[0] for part in parts[1:]]


class Crowd(cs.WorkspaceTest):

    def setUp(self):
        cs.WorkspaceTest.setUp(self)
        self.program = self.work.path('crowd.py')
        self.untraced, status = cs.run([sys.executable, '-u', self.program] + crowd.ARGS, '',
                                       self.work.dir)
        self.assertEqual(status, crowd.STATUS)
        self.assertTrue(self.untraced.endswith('line ran %d times\ndone\n' % RUNS),
                        self.untraced)
        # What the program writes until its last line, and the stop there.
        self.before_last = self.untraced[:-len('done\n')]
        self.last_stop = '> %s(%d)<module>()\n' % (self.program, crowd.LAST)

    def run_crowd(self, commands, options):
        out, status = self.run_commands('crowd.py', commands, options, crowd.ARGS)
        self.assertEqual(status, crowd.STATUS, out)
        self.failIf('Traceback' in out or 'Internal error' in out, out)
        return out

    def test_a_false_condition_leaves_the_program_as_it_is(self):
        for options in crowd.MODES:
            out = self.run_crowd([crowd.FALSE_CONDITION, 'b crowd.py:%d' % crowd.LAST,
                                     'c', 'b', 'c'], options)
            # Everything the program wrote, and nothing of the debugger's,
            # comes between the continue and the stop at its last line.
            ran = answers(out, 'c')
            self.assertEqual(ran[0].split(self.last_stop)[0], self.before_last, (options, out))
            self.assertEqual(ran[1], 'done\n' + crowd.EXITED)
            listing = answers(out, 'b')[0]
            self.assertEqual(hits(listing, 1), RUNS, (options, listing))
            self.assertEqual(hits(listing, 2), 1, (options, listing))

    def test_a_stop_amid_the_crowd(self):
        # Worker 7 stops while the others run the same line; a breakpoint
        # set there and then counts every later run: the counts add up.
        for options in crowd.MODES:
            out = self.run_crowd([
                crowd.FALSE_CONDITION, 'b crowd.py:%d' % crowd.LAST, crowd.ONE_STOP,
                'c', 'p n, i', 'b', 'b crowd.py:%d, n < 0' % crowd.CROWDED,
                'c', 'b', 'c'], options)
            first, second, last = answers(out, 'c')
            self.assertTrue(re.match(r'%s\[Thread \d+ \(worker-7\)\]\nDeleted breakpoint 3\n'
                                     r'> %s\(%d\)work\(\)\n'
                                     % (crowd.STARTING, re.escape(self.program), crowd.CROWDED),
                                     first), first)
            self.assertEqual(answers(out, 'p n, i'), ['(7, 100)\n'])
            self.assertEqual(second.split('[Thread 1 (MainThread)]\n' + self.last_stop)[0],
                             self.before_last[len(crowd.STARTING):], (options, out))
            self.assertEqual(last, 'done\n' + crowd.EXITED)
            early, late = answers(out, 'b')
            at_stop = hits(early, 1)
            self.failUnless(100 <= at_stop < RUNS, early)
            self.assertEqual(hits(late, 1), RUNS, (options, late))
            self.assertEqual(hits(late, 4), RUNS - at_stop, (options, early, late))

    def test_an_ignore_count_spent_by_every_thread(self):
        # Ignoring all runs but the last, it stops at the last round of
        # whichever worker ran the line last.
        for options in crowd.MODES:
            out = self.run_crowd(['b crowd.py:%d' % crowd.CROWDED, 'ignore 1 %d' % (RUNS - 1),
                                     'c', 'p i', 'b', 'c'], options)
            self.assertEqual(answers(out, 'p i'), ['%d\n' % (crowd.ROUNDS - 1)], options)
            self.assertEqual(hits(answers(out, 'b')[0], 1), RUNS, options)
            self.assertEqual(answers(out, 'c')[1], self.before_last[len(crowd.STARTING):] +
                             'done\n' + crowd.EXITED, (options, out))

    def test_every_thread_stops_in_turn(self):
        # Every 100th round stops: 320 stops in 32 threads at once, each
        # printing where it is and going on from its command list.
        every = 100
        for options in crowd.MODES:
            out = self.run_crowd([
                'b crowd.py:%d, i %% %d == 0' % (crowd.CROWDED, every),
                'commands', 'silent', 'p (n, i)', 'c',
                'b crowd.py:%d' % crowd.LAST, 'c', 'b', 'c'], options)
            ran = answers(out, 'c')[0]
            stops = re.split(r'\[Thread \d+ \(worker-\d+\)\]\n', ran)
            self.assertEqual(stops[0], crowd.STARTING, out)
            seen = re.findall(r'^\((\d+), (\d+)\)\n', ''.join(stops[1:]), re.M)
            seen = [(int(n), int(i)) for n, i in seen]
            seen.sort()
            expected = [(n, i) for n in range(crowd.THREADS) for i in range(0, crowd.ROUNDS, every)]
            self.assertEqual(seen, expected, options)
            self.failUnless(self.before_last[len(crowd.STARTING):] + '[Thread 1 (MainThread)]\n' +
                            self.last_stop in ran, (options, out))
            self.assertEqual(hits(answers(out, 'b')[0], 1), RUNS, options)


if __name__ == '__main__':
    unittest.main()
