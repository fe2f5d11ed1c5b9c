# -*- coding: utf-8 -*-
"""Text typed at the console is compiled in the terminal's encoding:
unicode literals hold the characters typed, in expressions, statements,
conditions, display and command lists alike. And the errors of the
program's own code while a value is shown are the program's, shown as p
shows an error of the expression."""
import unittest

import console_support as cs

U_UMLAUT = u'\xfc'


class TypedText(cs.WorkspaceTest):

    def run_in(self, locale, commands):
        """velkordb on texts.py on a pipe, in that locale."""
        env = {'LC_ALL': locale, 'LC_CTYPE': locale, 'LANG': locale}
        return cs.run_velkordb(self.work.path('texts.py'), '\n'.join(commands) + '\n',
                               cwd=self.work.dir, env=env)

    def test_input_in_the_terminals_encoding(self):
        # An ASCII locale cannot have typed other bytes: UTF-8 is taken.
        for locale, encoding in [('C.UTF-8', 'utf-8'), ('en_US.ISO-8859-1', 'latin-1'),
                                 ('C', 'utf-8')]:
            typed = U_UMLAUT.encode(encoding)
            out, status = self.run_in(locale, ['!x = u"%s"' % typed, 'p x, len(x)',
                                               'p "%s"' % typed, 'q'])
            self.assertIn_("\n(u'\\xfc', 1)\n", out)
            # A str literal holds the bytes typed.
            self.assertIn_('\n%r\n' % typed, out)

    def test_expressions_conditions_display_and_commands(self):
        out, status = self.run_in('C.UTF-8', [
            'b greet, name == u"Jürgen"', 'commands 1', 'p u"ü" in name', 'end',
            'c', 'p u"日本" in words', 'p "日本" in data', 'display u"ß" in message', 'n', 'q'])
        self.assertIn_('(velkordb) p u"日本" in words\nTrue\n', out)
        self.assertIn_('(velkordb) p "日本" in data\nTrue\n', out)
        # Anna passes by; Jürgen stops, and the command list sees him.
        self.assertIn_('Grüß Anna\n', out)
        self.assertIn_('Grüß Anna\nTrue\n> %s(16)greet()' % self.work.path('texts.py'), out)
        self.assertIn_('display u"ß" in message: ** raised NameError: ', out)
        self.assertIn_('display u"ß" in message: True  [old: ** raised NameError: ', out)
        self.assertEqual(status, 0)


class ProgramErrors(cs.WorkspaceTest):

    def test_shown_as_p_shows_them(self):
        out, status = self.run_commands('texts.py', [
            'b greet', 'c', 'p loud', 'pp loud', 'args', 'display loud', 'pp mixed', 'q'])
        self.failIf('Internal error' in out, out)
        message = "*** ValueError: ValueError('no repr today',)\n"
        self.assertIn_('(velkordb) p loud\n' + message, out)
        self.assertIn_('(velkordb) pp loud\n' + message, out)
        self.assertIn_("(velkordb) args\nname = Anna\n*** ValueError: ValueError('no str today',)\n",
                       out)
        self.assertIn_('display loud: ** repr raised ValueError: no repr today **\n', out)
        # pprint sorts the keys: a str that is not ASCII against a unicode
        # key fails (2.4's pprint does not sort them that way).
        if cs.MODULE_CODE_NAME != '?':
            self.assertIn_('*** UnicodeDecodeError: ', out.split('(velkordb) pp mixed\n')[1])


if __name__ == '__main__':
    unittest.main()
