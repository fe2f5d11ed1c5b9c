"""The console's commands with commands on standard input: breakpoints and
their errors, command lists, aliases, help, scripted sessions, the
program's own arguments and input, and every error as a message."""
import os
import re
import sys
import unittest

import console_support as cs


class Commands(cs.WorkspaceTest):

    def assertNoTraceback(self, out):
        self.failIf('Traceback' in out, out)

    # -- breakpoints -----------------------------------------------------
    def test_breakpoints_are_checked_as_pdb_checks_them(self):
        shapes = self.work.path('shapes.py')
        out, status = self.run_commands('shapes.py', [
            'b 4',                     # blank line
            'b 1',                     # inside the docstring's first line
            'b 9999',                  # past the end
            'b nosuch.py:3',
            'b shapes.py:x',
            'b no_function_here',
            'b 11',
            'b %s:11' % shapes,        # the same file by its absolute name
            'b ./shapes.py:30',
            'b', 'q'])
        self.assertNoTraceback(out)
        self.assertIn_('(velkordb) b 4\n*** Blank or comment\n', out)
        self.assertIn_('(velkordb) b 1\n*** Blank or comment\n', out)
        self.assertIn_('(velkordb) b 9999\nEnd of file\n', out)
        self.assertIn_("*** 'nosuch.py' not found from sys.path\n", out)
        self.assertIn_('*** Bad lineno: x\n', out)
        self.assertIn_("*** The specified object 'no_function_here' is not a function\n"
                       "or was not found along sys.path.\n", out)
        self.assertIn_('Breakpoint 1 at %s:11\n' % shapes, out)
        self.assertIn_('Breakpoint 2 at %s:11\n' % shapes, out)
        self.assertIn_('Breakpoint 3 at %s:30\n' % shapes, out)
        listing = out.split('(velkordb) b\n')[1]
        self.assertEqual(listing.count('breakpoint   keep yes   at %s:' % shapes), 3, listing)

    def test_function_breakpoints(self):
        # A function of the current file, a method by its class, a function
        # of a module by name, a value of the current frame.
        out, status = self.run_commands('shapes.py', [
            'b risky', 'b Counter.bump', 'b helper.describe', 'c', 'b self.bump', 'b', 'q'])
        self.assertNoTraceback(out)
        self.assertIn_('Breakpoint 1 at %s:21\n' % self.work.path('shapes.py'), out)
        self.assertIn_('Breakpoint 2 at %s:11\n' % self.work.path('shapes.py'), out)
        self.assertIn_('Breakpoint 3 at %s:6\n' % self.work.path('helper.py'), out)
        self.assertIn_('> %s(11)bump()' % self.work.path('shapes.py'), out)
        self.assertIn_('Breakpoint 4 at %s:11\n' % self.work.path('shapes.py'), out)

    def test_breakpoint_in_a_module_not_imported_yet(self):
        later = self.work.path('later.py')
        out, status = self.run_commands('importer.py', [
            'b later.py:5', 'b later.work', 'c', 'where', 'p n', 'c', 'p doubled', 'c'])
        self.assertNoTraceback(out)
        self.assertIn_('Breakpoint 1 at %s:5\n' % later, out)
        self.assertIn_('Breakpoint 2 at %s:5\n' % later, out)
        self.assertIn_('> %s(5)work()\n-> doubled = n * 2' % later, out)
        self.assertIn_('(velkordb) p n\n3\n', out)
        self.assertIn_('\n7\nThe program finished.\n', out)

    def test_listing_clearing_disabling_and_ignoring(self):
        out, status = self.run_commands('shapes.py', [
            'b shapes.py:11', 'b shapes.py:31', 'tbreak shapes.py:32', 'disable 1',
            'ignore 2 1', 'b', 'c', 'p s', 'b', 'enable 1', 'c', 'c', 'b', 'clear 2',
            'clear 9', 'clear x', 'disable 42', 'clear shapes.py:11', 'clear shapes.py:11',
            'b', 'c'])
        self.assertNoTraceback(out)
        first = out.split('(velkordb) b\n')[1]
        self.assertIn_('1   breakpoint   keep no    at', first)
        self.assertIn_('\tignore next 1 hits', first)
        self.assertIn_('3   breakpoint   del  yes   at', first)
        self.assertIn_('Will ignore next 1 crossing of breakpoint 2.', out)
        # The ignored crossing is the first: it stops at the second.
        self.assertIn_('(velkordb) p s\n1\n', out)
        second = out.split('(velkordb) b\n')[2]
        self.assertIn_('\tbreakpoint already hit 2 times', second)
        self.assertIn_('Deleted breakpoint 2\n', out)
        self.assertIn_('No breakpoint numbered 9\n', out)
        self.assertIn_("Breakpoint index 'x' is not a number\n", out)
        self.assertIn_('No breakpoint numbered 42\n', out)
        self.assertIn_('*** There is no breakpoint at %s:11\n' % self.work.path('shapes.py'), out)
        last = out.split('(velkordb) b\n')[-1].split('(velkordb)')[0]
        self.assertEqual(last.count('breakpoint   '), 1, last)
        self.assertIn_('3   breakpoint   del  yes', last)

    def test_clear_all_asks_first(self):
        out, status = self.run_commands('shapes.py', [
            'b 11', 'b 21', 'clear', 'no', 'b', 'clear', 'y', 'b', 'q'])
        self.assertIn_('Clear all breaks? no\n', out)
        self.assertIn_('Clear all breaks? y\n', out)
        listings = out.split('(velkordb) b\n')
        self.assertEqual(listings[-2].count('breakpoint   keep'), 2)
        self.assertEqual(listings[-1].count('breakpoint   keep'), 0)

    def test_conditions(self):
        out, status = self.run_commands('shapes.py', [
            'b shapes.py:11, by == 4', 'c', 'p by', 'condition 1', 'condition x', 'condition 7',
            'condition 1 by == 1', 'c', 'p by', 'q'])
        self.assertNoTraceback(out)
        self.assertIn_('(velkordb) p by\n4\n', out)
        self.assertIn_('Breakpoint 1 is now unconditional.\n', out)
        self.assertIn_("Breakpoint index 'x' is not a number\n", out)
        self.assertIn_('No breakpoint numbered 7\n', out)

    def test_command_lists(self):
        out, status = self.run_commands('shapes.py', [
            'b shapes.py:31', 'commands 1', 'silent', 'p "total is", total', 'c', 'b shapes.py:32',
            'commands', 'p "label next"', 'end', 'c', 'p total', 'q'])
        self.assertNoTraceback(out)
        self.assertIn_('(com) silent', out)
        # Silent, and continued by the list itself: no location, no prompt.
        self.assertEqual(out.count("('total is', "), 3, out)
        self.failIf('> %s(31)main()' % self.work.path('shapes.py') in out, out)
        self.assertIn_("'label next'\n> %s(32)main()" % self.work.path('shapes.py'), out)
        self.assertIn_('(velkordb) p total\n12\n', out)

    # -- evaluating -------------------------------------------------------
    def test_errors_are_messages(self):
        out, status = self.run_commands('shapes.py', [
            'nosuchcommand', 'p 1/0', 'pp nosuch', 'x = ', 'list x', 'up', 'down', 'jump x',
            'jump 99', 'until 3 4', 'whatis nosuch', 'args', 'retval', 'help nosuch',
            'catch bogus', 'catch ignore', 'thread x', 'thread 99', 'ignore', 'q'])
        self.assertNoTraceback(out)
        self.assertIn_("*** NameError: name 'nosuchcommand' is not defined\n", out)
        self.assertIn_('*** ZeroDivisionError: ZeroDivisionError(', out)
        self.assertIn_('*** SyntaxError: ', out)
        self.assertIn_("*** Error in argument: 'x'\n", out)
        self.assertIn_('*** Oldest frame\n', out)
        self.assertIn_('*** Newest frame\n', out)
        self.assertIn_("*** The 'jump' command requires a line number.\n", out)
        self.assertIn_('*** Jump failed: ', out)
        self.assertIn_('*** Not yet returned!\n', out)
        self.assertIn_('*** No help on nosuch\n', out)
        self.assertIn_("*** Unknown mode 'bogus'", out)
        self.assertIn_('*** catch ignore needs a stop at an exception\n', out)
        self.assertIn_('*** Bad thread number: x\n', out)
        self.assertIn_('*** No thread numbered 99\n', out)

    def test_values(self):
        out, status = self.run_commands('shapes.py', [
            'b helper.py:7', 'c', 'args', 'p text', 'pp [text] * 12', 'whatis text',
            'whatis describe', 'p PREFIX', '!PREFIX = "x"', 'p PREFIX', 'q'])
        self.assertIn_('(velkordb) args\nvalue = 12\n', out)
        self.assertIn_("(velkordb) p text\n'total=12'\n", out)
        self.assertIn_("['total=12',\n 'total=12',", out)
        self.assertIn_("(velkordb) whatis text\n<type 'str'>\n", out)
        self.assertIn_('(velkordb) whatis describe\nFunction describe\n', out)
        self.assertIn_("(velkordb) p PREFIX\n'x'\n", out)

    def test_aliases_and_separators(self):
        out, status = self.run_commands('shapes.py', [
            'alias pv p %1.value', 'alias', 'alias pv', 'b shapes.py:11', 'c', 'pv self',
            'p 1;; p 2', 'unalias pv', 'pv self', 'q'])
        self.assertIn_('(velkordb) alias\npv = p %1.value\n', out)
        self.assertIn_('(velkordb) alias pv\npv = p %1.value\n', out)
        self.assertIn_('(velkordb) pv self\n2\n', out)
        self.assertIn_('(velkordb) p 1;; p 2\n1\n2\n', out)
        self.assertIn_('(velkordb) pv self\n*** SyntaxError: invalid syntax', out)

    def test_aliases_that_name_themselves_expand_once(self):
        # pdb loops for ever on these.
        out, status = self.run_commands('shapes.py', [
            'alias x x', 'x', 'alias p p 6 * %1', 'p 7', 'alias a1 a2', 'alias a2 a1 + 1', 'a1',
            'unalias p', 'p "still here"', 'q'])
        self.assertIn_("(velkordb) x\n*** NameError: name 'x' is not defined\n", out)
        self.assertIn_('(velkordb) p 7\n42\n', out)
        self.assertIn_("(velkordb) a1\n*** NameError: name 'a1' is not defined\n", out)
        self.assertIn_("'still here'", out)
        self.assertEqual(status, 0)

    def test_empty_line_repeats_the_last_command(self):
        out, status = self.run_commands('shapes.py', ['b shapes.py:28', 'c', 'n', '', '',
                                                      'l', '', 'q'])
        self.assertEqual(re.findall(r'shapes.py\((\d+)\)main', out), ['28', '29', '30', '31'])
        self.assertIn_(' 33  \t    results', out)
        self.assertIn_(' 38  \t    print main()', out)
        # Plain text without a terminal: the current line is marked by the
        # arrow only.
        self.assertIn_(' 28 B\t    c = Counter(2)\n', out)
        self.assertIn_(' 31  ->\t        total = total + c.bump(s)\n', out)
        self.failIf('\x1b' in out, repr(out))

    def test_help(self):
        out, status = self.run_commands('shapes.py', ['help', 'help break', 'h threads',
                                                      'help exec', 'q'])
        self.assertIn_('Documented commands', out)
        for name in ('break', 'tbreak', 'clear', 'disable', 'enable', 'ignore', 'condition',
                     'commands', 'step', 'next', 'return', 'until', 'continue', 'jump',
                     'where', 'up', 'down', 'list', 'args', 'p', 'pp', 'display',
                     'undisplay', 'interact', 'alias', 'unalias', 'run', 'restart', 'help',
                     'quit', 'EOF', 'threads', 'thread', 'catch', 'll', 'longlist', 'source'):
            self.assertTrue(re.search(r'\b%s\b' % name, out.split('help break')[0]), name)
        self.assertIn_('(velkordb) help break\nb(reak) [ ([filename:]lineno | function)', out)
        self.assertIn_('(velkordb) h threads\nthreads\nList the program', out)
        self.assertIn_('(velkordb) help exec\n(!) statement\n', out)

    # -- exceptions --------------------------------------------------------
    def test_catch_modes(self):
        out, status = self.run_commands('caught.py', [
            'catch', 'catch always', 'c', 'where', 'catch ignore', 'c', 'catch never', 'c'])
        self.assertNoTraceback(out)
        self.assertIn_('(velkordb) catch\nStopping at unhandled exceptions\n', out)
        self.assertIn_('Stopping at all exceptions\n', out)
        self.assertIn_('--Exception--\nValueError: ', out)
        caught = self.work.path('caught.py')
        self.assertIn_('> %s(6)inner()\n-> raise ValueError' % caught, out)
        self.assertIn_('Exceptions raised at %s:6 will not stop the program again\n' % caught,
                       out)
        # The same exception passing through middle and outer stops no more;
        # the next raise happens in the ignored place.
        self.assertEqual(out.count('--Exception--'), 1, out)
        self.assertIn_("[1, 'negative: -2', 3, 'negative: -4']\nThe program finished.", out)

    def test_catch_by_class(self):
        out, status = self.run_commands('caught.py', [
            'catch always ValueError', 'c', 'p n', 'c', 'p n', 'catch default ValueError',
            'catch never os.error', 'catch always nosuch', 'catch always outer', 'catch', 'c'])
        self.assertNoTraceback(out)
        self.assertIn_('(velkordb) catch always ValueError\nStopping at unhandled exceptions\n'
                       'Always stopping at: ValueError\n', out)
        # Where it is raised, although a caller catches it: not "uncaught".
        self.failIf('Uncaught' in out, out)
        self.assertEqual(out.count('--Exception--\nValueError: '), 2, out)
        self.assertIn_('(velkordb) p n\n-2\n', out)
        self.assertIn_('(velkordb) p n\n-4\n', out)
        self.assertIn_('(velkordb) catch default ValueError\nStopping at unhandled exceptions\n'
                       '(velkordb)', out)
        self.assertIn_('Never stopping at: OSError\n', out)
        self.assertIn_('*** nosuch is not defined here nor in a loaded module\n', out)
        self.assertIn_('*** outer is not an exception class\n', out)
        # Never: it does not stop where nothing catches it either.
        out, status = self.run_commands('crash.py', ['catch never ValueError', 'c', 'q'])
        self.failIf('--Uncaught exception--' in out, out)
        self.assertIn_('Uncaught exception. Entering post mortem debugging', out)

    def test_one_stop_per_exception(self):
        # The same object raised again is a new exception; passing through
        # the callers it is not, even after a step out of the raising frame.
        out, status = self.run_commands('again.py', ['catch always', 'c', 'c', 'c', 'c'])
        self.assertEqual(out.count('--Exception--'), 3, out)
        self.assertEqual(out.count('> %s(6)fail()' % self.work.path('again.py')), 3, out)
        self.assertIn_('done\nThe program finished.', out)
        # Fully traced, the step stops where parse is left; running fast,
        # parse had finished already (no line events ran in it), and the
        # step stops in its caller, at the exception's event there.
        crash = self.work.path('crash.py')
        fully_traced = '--Return--\n> %s(7)parse()->None' % crash
        running_fast = 'ValueError: %r\n> %s(13)load()' % (cs.INT_X_MESSAGE, crash)
        if 'Stackless' in sys.version:
            running_fast = fully_traced  # Stackless always traces fully
        for options, step_stop in [(['--no-fast-running'], fully_traced), ([], running_fast)]:
            out, status = self.run_commands('crash.py', ['c', 'n', 'c', 'c'], options=options)
            self.assertEqual(out.count('--Uncaught exception--'), 1, out)
            self.assertIn_('(velkordb) n\n' + step_stop, out)
            self.assertIn_('(velkordb) c\nTraceback (most recent call last)', out)

    def test_caught_exceptions_do_not_stop_by_default(self):
        out, status = self.run_commands('caught.py', ['c'])
        self.failIf('Exception--' in out, out)
        self.assertIn_("[1, 'negative: -2', 3, 'negative: -4']\n", out)

    # -- the program -------------------------------------------------------
    def test_the_program_runs_as_the_interpreter_would_run_it(self):
        out, status = self.run_commands('exits.py', ['c'], args=['0', 'two words'])
        self.assertIn_("argv ['%s', '0', 'two words']\n" % self.work.path('exits.py'), out)
        self.assertIn_('file %s\n' % self.work.path('exits.py'), out)
        self.assertIn_('path0 %s\n' % self.work.dir, out)
        # A relative name, as the user typed it.
        out, status = cs.run_velkordb('exits.py', 'c\n', args=['5'], cwd=self.work.dir)
        self.assertIn_("argv ['exits.py', '5']\nfile exits.py\npath0 %s\n" % self.work.dir, out)
        self.assertEqual(status, 5)

    def test_a_program_reading_its_input(self):
        if cs.launched_only(self, "the program's standard input is not the console's"):
            return
        # One input for both: the program reads its lines while it runs,
        # the console its commands while the program is stopped.
        out, status = self.run_commands('reader.py', [
            'b reader.py:10', 'c', 'first', 'p line', 'c', 'second', 'p count', 'clear 1', 'c',
            'third'])
        self.assertIn_("(velkordb) p line\n'first\\n'\n", out)
        self.assertIn_('read 1: FIRST\n', out)
        self.assertIn_('(velkordb) p count\n2\n', out)
        self.assertIn_('read 2: SECOND\nread 3: THIRD\nlines 3\nThe program finished.\n', out)
        # With no breakpoint the rest of the input is the program's.
        out, status = self.run_commands('reader.py', ['c'], stdin_tail='a\nb\nc\n')
        self.assertIn_('read 1: A\nread 2: B\nread 3: C\nlines 3\n', out)

    def test_missing_and_broken_scripts(self):
        out, status = cs.run_velkordb(self.work.path('nosuch.py'))
        self.assertEqual(status, 1)
        self.assertIn_('Error: %s does not exist' % self.work.path('nosuch.py'), out)
        self.work.write('broken.py', 'x = 1\ndef f(:\n    pass\n')
        out, status = cs.run_velkordb(self.work.path('broken.py'))
        self.assertEqual(status, 1)
        self.assertIn_('SyntaxError: invalid syntax', out)
        self.failIf('velkordb/' in out, out)
        out, status = cs.run_velkordb(self.work.dir)
        self.assertEqual(status, 1)
        self.assertIn_('is a folder, not a script', out)
        proc_out, status = cs.run_velkordb('', options=['--catch', 'sometimes'])
        self.assertEqual(status, 2)
        self.assertIn_("invalid choice: 'sometimes'", proc_out)

    def test_scripted_sessions(self):
        commands = self.work.write('session.txt', '# a comment\nb shapes.py:31\n\nc\n')
        out, status = cs.run_velkordb(self.work.path('shapes.py'), 'p s\nq\n',
                                      options=['-x', commands, '-c', 'p "from -c"', '-c', 'c'],
                                      cwd=self.work.dir)
        self.assertIn_('(velkordb) b shapes.py:31\nBreakpoint 1 at', out)
        self.assertIn_('(velkordb) c\n> %s(31)main()' % self.work.path('shapes.py'), out)
        # Commands left when one resumes run at the next stop, before the
        # standard input's.
        self.assertIn_("(velkordb) p \"from -c\"\n'from -c'\n(velkordb) c\n", out)
        self.assertIn_('(velkordb) p s\n1\n', out)
        out, status = cs.run_velkordb(self.work.path('shapes.py'), '',
                                      options=['-x', self.work.path('nosuch.txt')])
        self.assertEqual(status, 1)
        self.assertIn_('Error: cannot read', out)

    def test_commands_before_the_first_prompt_run_in_the_order_given(self):
        second = self.work.write('second.txt', 'p 2\n')
        out, status = self.run_commands('shapes.py', ['q'],
                                        options=['-c', 'p 1', '-x', second, '-c', 'p 3'])
        self.assertIn_('(velkordb) p 1\n1\n(velkordb) p 2\n2\n(velkordb) p 3\n3\n', out)

    def test_pdbrc_from_home_and_the_current_folder(self):
        home = os.path.join(self.work.dir, 'home')
        self.work.write('home/.pdbrc', '# the home folder\'s\nalias hi p "home"\n')
        self.work.write('.pdbrc', 'alias there p "here"\n')
        env = {'HOME': home}
        commands = 'hi\nthere\nq\n'
        out, status = cs.run_velkordb(self.work.path('shapes.py'), commands, cwd=self.work.dir,
                                      env=env, options=['-c', 'hi'])
        # Read as pdb reads it, before -c, and not printed.
        self.failIf('alias' in out, out)
        self.assertIn_('(velkordb) hi\n\'home\'\n(velkordb) hi\n\'home\'\n'
                       '(velkordb) there\n\'here\'\n', out)
        theirs = cs.run(cs.pdb_argv(self.work.path('shapes.py')), commands, cwd=self.work.dir,
                        env=env)[0]
        self.assertIn_("(Pdb) 'home'\n(Pdb) 'here'\n", theirs)
        out, status = cs.run_velkordb(self.work.path('shapes.py'), commands, cwd=self.work.dir,
                                      env=env, options=['--no-rc'])
        self.assertIn_("(velkordb) hi\n*** NameError: name 'hi' is not defined\n", out)

    def test_longlist_and_source(self):
        shapes = self.work.path('shapes.py')
        out, status = self.run_commands('shapes.py', [
            'll', 'b Counter.bump', 'c', 'longlist', 'source helper.describe', 'source Counter',
            'source 1', 'source nosuch', 'q'])
        whole = out.split('(velkordb) ll\n')[1].split('(velkordb)')[0]
        self.assertTrue(whole.startswith('  1  \t"""Calls, a class,'), whole)
        self.assertTrue('  2  ->\tthe program' in whole, whole)
        self.assertTrue(whole.endswith(' 38  \t    print main()\n'), whole)
        self.assertIn_('(velkordb) longlist\n 10  \t    def bump(self, by):\n'
                       ' 11 B->\t        self.value = self.value + by\n'
                       ' 12  \t        return self.value\n(velkordb)', out)
        self.assertIn_('(velkordb) source helper.describe\n  5  \tdef describe(value):\n'
                       "  6  \t    text = '%s=%d' % (PREFIX, value)\n"
                       '  7  \t    return text.upper()\n(velkordb)', out)
        self.assertIn_('(velkordb) source Counter\n  6  \tclass Counter(object):\n', out)
        self.assertIn_('(velkordb) source 1\n*** ', out)
        self.assertIn_("(velkordb) source nosuch\n*** NameError: ", out)
        # On a pipe: no colours, no highlight.
        self.failIf('\x1b' in out, repr(out))

    def test_until_a_line(self):
        shapes = self.work.path('shapes.py')
        out, status = self.run_commands('shapes.py', [
            'b shapes.py:31', 'c', 'until 31', 'until x', 'until 32', 'p total', 'q'])
        self.assertIn_('(velkordb) until 31\n*** "until" line number is smaller than current '
                       'line number\n', out)
        self.assertIn_("(velkordb) until x\n*** Error in argument: 'x'\n", out)
        # Past the loop, whose first round stopped at the breakpoint: the
        # breakpoint stops the next rounds.
        self.assertIn_('(velkordb) until 32\n> %s(31)main()' % shapes, out)
        out, status = self.run_commands('shapes.py', [
            'b shapes.py:31', 'c', 'cl 1', 'until 32', 'p total', 'q'])
        self.assertIn_('(velkordb) until 32\n> %s(32)main()\n' % shapes, out)
        self.assertIn_('(velkordb) p total\n12\n', out)

    def test_commands_that_take_no_argument_say_so(self):
        commands = ['n 3', 's 2', 'c 5', 'r 1', 'where 2', 'args x', 'retval 1', 'll 4']
        out, status = self.run_commands('shapes.py', ['b shapes.py:29', 'c'] + commands + ['q'])
        usages = ['n(ext)', 's(tep)', 'c(ont(inue))', 'r(eturn)', 'w(here)', 'a(rgs)',
                  'retval', 'll | longlist']
        for command, usage in zip(commands, usages):
            self.assertIn_('(velkordb) %s\n*** Invalid argument: %s\n      Usage: %s\n'
                           % (command, command.split()[1], usage), out)
        # None of them ran: the program is where it stopped.
        self.assertEqual(out.count('(29)main()'), 1, out)

    def test_break_on_a_bare_function_name_among_the_loaded_modules(self):
        self.work.write('first.py', 'def compute(x):\n    return x + 1\n')
        self.work.write('second.py', 'class Box(object):\n    def compute(self, x):\n'
                        '        return x * 2\n\n    def only(self):\n        return 5\n')
        self.work.write('both.py', 'import first, second\n'
                        'print first.compute(1), second.Box().compute(2), second.Box().only()\n')
        out, status = self.run_commands('both.py', ['b only', 'n', 'b only', 'b compute',
                                                    'b second.Box.compute', 'c', 'c', 'c'])
        self.assertIn_("(velkordb) b only\n*** The specified object 'only' is not a function\n",
                       out)
        self.assertIn_('(velkordb) b only\nBreakpoint 1 at %s:6\n' % self.work.path('second.py'),
                       out)
        self.assertIn_('(velkordb) b compute\n*** Several loaded modules define compute:\n'
                       '    first.compute\n    second.Box.compute\n'
                       'Give its dotted name, as in: break first.compute\n', out)
        self.assertIn_('Breakpoint 2 at %s:3\n' % self.work.path('second.py'), out)
        self.assertIn_('> %s(3)compute()' % self.work.path('second.py'), out)
        self.assertIn_('> %s(6)only()' % self.work.path('second.py'), out)
        self.assertIn_('5\nThe program finished.', out)

    def test_run_starts_again_with_the_breakpoints(self):
        if cs.launched_only(self, 'run starts a new process, which the relay did not start'):
            return
        # The session's state goes through a file in TMPDIR.
        out, status = cs.run_velkordb(self.work.path('exits.py'), '\n'.join([
            'b exits.py:5', 'alias pa p sys.argv', 'catch always KeyError', 'catch never os.error',
            'c', 'pa', 'run 7 eight', 'b', 'catch', 'c', 'pa',
            'c']) + '\n', args=['1'], cwd=self.work.dir, env={'TMPDIR': self.work.dir})
        self.assertIn_("(velkordb) pa\n['%s', '1']\n" % self.work.path('exits.py'), out)
        self.assertIn_('Restarting %s with arguments:\n\t7 eight\n' % self.work.path('exits.py'),
                       out)
        self.assertIn_("(velkordb) pa\n['%s', '7', 'eight']\n" % self.work.path('exits.py'), out)
        after = out.split('Restarting')[1]
        self.assertIn_('1   breakpoint   keep yes   at %s:5' % self.work.path('exits.py'), after)
        self.assertIn_('\tbreakpoint already hit 1 time', after)
        self.assertIn_('(velkordb) catch\nStopping at unhandled exceptions\n'
                       'Always stopping at: KeyError\nNever stopping at: OSError\n', after)
        self.assertEqual(status, 7)
        leftovers = [n for n in os.listdir(self.work.dir) if n.endswith('.state')]
        self.assertEqual(leftovers, [])

    def test_exit_functions_run_after_the_debugger_ends(self):
        # The tracer hands back the interpreter's exit function and import,
        # keeping the exit function the program's atexit put in place.
        out, status = self.run_commands('atexits.py', ['c'])
        self.assertIn_('main done\nThe program finished.\nexit function, import __import__\n',
                       out)

    def test_end_of_input_quits(self):
        out, status = cs.run_velkordb(self.work.path('busy.py'), '')
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith('(velkordb) \n'), out)


if __name__ == '__main__':
    unittest.main()
