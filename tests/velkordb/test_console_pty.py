"""The console on a terminal: its prompt, the marked line of list, Ctrl-C
while the program runs and at the prompt, a program reading the terminal,
questions asked on the terminal whatever the program's streams, and the
interact command ended by Ctrl-D."""
import re
import sys
import unittest

import console_support as cs

CTRL_C = '\x03'
CTRL_D = '\x04'


def has_readline():
    try:
        import readline
    except ImportError:
        return False
    return True


def plain(text):
    """Terminal output without carriage returns and the terminal's own
    control sequences (bracketed paste)."""
    text = text.replace('\r\n', '\n').replace('\r', '')
    return re.sub(r'\x1b\[\?2004[hl]', '', text)


class OnATerminal(cs.WorkspaceTest):

    def setUp(self):
        cs.WorkspaceTest.setUp(self)
        self.session = None

    def tearDown(self):
        if self.session is not None:
            self.session.kill()
        cs.WorkspaceTest.tearDown(self)

    def start(self, program, options=(), env=None):
        self.session = cs.PtySession(self.work.path(program), self.work.dir, options=options,
                                     env=env)
        return plain(self.session.read_until(cs.VELKORDB_PROMPT))

    def stop_in_main(self):
        self.session.command('b shapes.py:29')
        self.session.command('c')

    def test_prompt_and_list(self):
        first = self.start('shapes.py')
        # Syntax colours: the docstring's last line is a string.
        self.assertTrue(first.endswith('-> \x1b[32mthe program the console\'s stops are '
                                       'compared with pdb\'s on."""\x1b[39m\n(velkordb) '),
                        repr(first))
        listing = plain(self.session.command('list'))
        # The terminal echoes the command; the console does not repeat it.
        self.assertEqual(listing.count('list\n'), 1, repr(listing))
        # The current line in reverse video, which the colours leave on.
        self.assertTrue('\x1b[7m  2  ->\t\x1b[32mthe program the console' in listing,
                        repr(listing))
        self.assertTrue('\n  3  \t\x1b[35mimport\x1b[39m helper\n' in listing, repr(listing))
        self.stop_in_main()
        where = plain(self.session.command('where'))
        self.assertTrue('\n-> total = \x1b[33m0\x1b[39m\n' in where, repr(where))
        longlist = plain(self.session.command('ll'))
        self.assertTrue('\x1b[35mdef\x1b[39m main():' in longlist, repr(longlist))
        self.session.send('q\n')
        self.assertEqual(self.session.wait(), 0)

    def test_no_colors_when_asked(self):
        for options, env in [(['--no-color'], None), ((), {'NO_COLOR': '1'})]:
            first = self.start('shapes.py', options, env)
            listing = plain(self.session.command('list'))
            self.failIf('\x1b[3' in first + listing, repr(first + listing))
            self.assertTrue('\x1b[7m  2  ->\tthe program the console' in listing, repr(listing))
            self.session.kill()

    def test_ctrl_c_pauses_the_running_program(self):
        self.start('busy.py')
        self.session.send('c\n')
        self.session.read_until('running')
        self.session.send(CTRL_C)
        stop = plain(self.session.read_until(cs.VELKORDB_PROMPT))
        self.assertTrue("Program interrupted. (Use 'cont' to resume)." in stop, repr(stop))
        self.assertTrue(re.search(r'> \S+busy\.py\([789]\)<module>\(\)', stop), repr(stop))
        self.assertTrue('True' in plain(self.session.command('p go')))
        # At the prompt Ctrl-C abandons the line, as pdb's. It is sent once
        # the line is seen echoed: 2.4's readline loses a Ctrl-C that comes
        # before it reads. One that comes while readline is still handling
        # a key waits for the next key, so it is pressed again, as a user
        # would.
        self.session.send('p "never')
        self.session.read_until('p "never')
        self.session.send(CTRL_C)
        interrupted = plain(self.session.read_until('--KeyboardInterrupt--', again=CTRL_C))
        # On a line of its own: the typed text stays as it was.
        self.assertTrue(re.search(r'^[^\n]*\n--KeyboardInterrupt--$', interrupted),
                        repr(interrupted))
        self.session.read_until(cs.VELKORDB_PROMPT)
        self.session.command('go = False')
        self.session.send('c\n')
        end = plain(self.session.read_until('finished.'))
        self.assertTrue('stopped with go False' in end, repr(end))
        self.assertEqual(self.session.wait(), 0)

    def test_tab_completion(self):
        if not has_readline():
            return
        self.start('shapes.py')
        self.stop_in_main()
        # A command, an attribute after a dot, a name of the frame, a
        # function for break, keys after a bracket (after a quote too), a
        # name typed in the bracket.
        for typed, completed, shown in [
                ('longl', 'longlist', ' 29 B->\t'),
                ('p c.bu', 'p c.bump', '<bound method Counter.bump of'),
                ('p Coun', 'p Counter', "<class '__main__.Counter'>"),
                ('b helper.desc', 'b helper.describe', 'Breakpoint 2 at %s:6'
                 % self.work.path('helper.py')),
                ('p c.__dict__[', "p c.__dict__['value']", '\n2\n'),
                ('p c.__dict__["v', 'p c.__dict__["value"]', '\n2\n'),
                ('p c.__dict__[Coun', 'p c.__dict__[Counter', '*** SyntaxError')]:
            self.session.send(typed)
            self.session.read_until(typed)
            self.session.send('\t')
            self.session.read_until(completed[len(typed):])
            out = plain(self.session.command(''))
            self.assertTrue(shown in out, (typed, out))
        self.session.send('q\n')
        self.assertEqual(self.session.wait(), 0)

    def test_a_program_reading_the_terminal(self):
        self.start('reader.py')
        self.session.command('b reader.py:10')
        self.session.send('c\n')
        self.session.send('typed by the user\n')
        stop = plain(self.session.read_until(cs.VELKORDB_PROMPT))
        self.assertTrue('(10)<module>()' in stop, repr(stop))
        self.assertTrue("'typed by the user\\n'" in plain(self.session.command('p line')))
        self.session.command('clear 1')
        self.session.send('c\n')
        self.session.send('more\n')
        self.assertTrue('read 2: MORE' in plain(self.session.read_until('read 2: MORE')))
        self.session.send(CTRL_D)
        self.assertTrue('lines 2' in plain(self.session.read_until('finished.')))
        self.assertEqual(self.session.wait(), 0)

    def test_questions_are_asked_on_the_terminal(self):
        # Not on the program's sys.stdin and sys.stdout, which it replaced.
        f = open(self.work.path('redirected.py'), 'w')
        f.write('import sys, StringIO\n'
                'sys.stdin, sys.stdout = StringIO.StringIO("y\\n"), StringIO.StringIO()\n'
                'x = 1\n')
        f.close()
        self.start('redirected.py')
        self.session.command('b 3')
        self.session.command('c')
        self.session.send('clear\n')
        self.session.read_until('Clear all breaks? ')
        self.session.send('n\n')
        self.session.read_until(cs.VELKORDB_PROMPT)
        self.assertTrue('redirected.py:3' in plain(self.session.command('b')))
        self.session.send('q\n')
        self.assertEqual(self.session.wait(), 0)

    def test_interact_ends_with_ctrl_d(self):
        # Before 2.7, input read without readline stays at its end once
        # Ctrl-D was read there (the interpreter clears the end of the file
        # from 2.7 on): the prompt after interact would read the end too.
        if sys.version_info[:2] < (2, 7) and not has_readline():
            return
        self.start('shapes.py')
        self.stop_in_main()
        self.session.send('interact\n')
        self.session.read_until('>>> ')
        self.session.send('print c.value * 10\n')
        self.assertTrue('20' in plain(self.session.read_until('>>> ')))
        self.session.send(CTRL_D)
        self.session.read_until(cs.VELKORDB_PROMPT)
        self.assertTrue('2\n' in plain(self.session.command('p c.value')))
        self.session.send('q\n')
        self.assertEqual(self.session.wait(), 0)


if __name__ == '__main__':
    unittest.main()
