"""Ignored exception locations: the table and its file-identity lookup,
bad location objects, and the built-in location of the regular-expression
parser, checked on this interpreter's own sre_parse.py."""
import inspect
import os
import re
import sys
import sre_parse

import support
from support import tracer
import exc_support


class FilterTableTest(support.unittest.TestCase):
    def setUp(self):
        support.server().prepare()
        self.mods = support.TempModules()
        self.a = self.mods.write('filta', 'x = 1\n')
        self.b = self.mods.write('filtb', 'x = 2\n')

    def tearDown(self):
        tracer.clear_exception_ignores()
        self.mods.cleanup()

    def test_add_ask_remove(self):
        tracer.ignore_exception_loc(self.a, 10, 1)
        tracer.ignore_exception_loc(self.a, 10, 1)
        self.assertEqual((1, 0), (tracer.exception_loc_ignored(self.a, 10),
                                  tracer.exception_loc_ignored(self.a, 11)))
        tracer.ignore_exception_loc(self.a, 10, 0)   # one record: one removal
        self.assertEqual(0, tracer.exception_loc_ignored(self.a, 10))
        tracer.ignore_exception_loc(self.a, 10, 0)   # absent: no error

    def test_locations_are_compared_by_hash_number(self):
        tracer.ignore_exception_loc(self.a, 7, 1)
        self.assertEqual(1, tracer.exception_loc_ignored(self.a, (3, 4)))
        self.assertEqual(1, tracer.exception_loc_ignored(self.a, (3, 4, 'extra')))
        self.assertEqual(1, tracer.exception_loc_ignored(self.a, 7L))

    def test_chain_of_two_files(self):
        tracer.ignore_exception_loc(self.a, 5, 1)
        tracer.ignore_exception_loc(self.b, 5, 1)
        tracer.ignore_exception_loc(self.a, 5, 0)
        self.assertEqual((0, 1), (tracer.exception_loc_ignored(self.a, 5),
                                  tracer.exception_loc_ignored(self.b, 5)))
        tracer.ignore_exception_loc(self.b, 5, 0)
        tracer.ignore_exception_loc(self.b, 5, 1)
        self.assertEqual(1, tracer.exception_loc_ignored(self.b, 5))

    def test_other_form_of_the_same_file(self):
        other = os.path.join(os.path.dirname(self.a), '.', os.path.basename(self.a))
        tracer.ignore_exception_loc(self.a, 3, 1)
        self.assertEqual(1, tracer.exception_loc_ignored(other, 3))
        tracer.ignore_exception_loc(other, 3, 0)      # removal compares names
        self.assertEqual(1, tracer.exception_loc_ignored(self.a, 3))

    def test_clear(self):
        tracer.ignore_exception_loc(self.a, 1, 1)
        tracer.ignore_exception_loc(self.b, (1, 1), 1)
        tracer.clear_exception_ignores()
        self.assertEqual((0, 0), (tracer.exception_loc_ignored(self.a, 1),
                                  tracer.exception_loc_ignored(self.b, 2)))

    def test_releases_that_touch_the_table_during_a_clear(self):
        # A location's third item is released with it, in the middle of
        # the clear's walk, and runs code that changes the table.
        def add():
            tracer.ignore_exception_loc(self.b, 500, 1)

        def remove():
            tracer.ignore_exception_loc(self.a, 7, 0)
        actions = {'clear': tracer.clear_exception_ignores, 'add': add, 'remove': remove}
        for outer in (tracer.clear_exception_ignores, support.server().prepare):
            for name, action in actions.items():
                for line in range(40):
                    if line % 10 == 3:
                        tracer.ignore_exception_loc(self.a, (line, 0, Finalizer(action)), 1)
                    else:
                        tracer.ignore_exception_loc(self.a, line, 1)
                outer()
                still = [line for line in range(40) if tracer.exception_loc_ignored(self.a, line)]
                self.assertEqual(still, [], (outer, name))
                # What was added while the clear ran was added after it began.
                self.assertEqual(tracer.exception_loc_ignored(self.b, 500), name == 'add', (outer, name))
                tracer.clear_exception_ignores()

    def test_bad_locations_raise_type_error(self):
        for bad in ('7', None, 1.5, (1,), (1, 'x'), [1, 2], 1 << 80):
            for call in (lambda: tracer.ignore_exception_loc(self.a, bad, 1),
                         lambda: tracer.ignore_exception_loc(self.a, bad, 0),
                         lambda: tracer.exception_loc_ignored(self.a, bad)):
                self.assertRaises(TypeError, call)
        self.assertRaises(TypeError, tracer.ignore_exception_loc, self.a, 1)
        self.assertRaises(TypeError, tracer.exception_loc_ignored, None, 1)


class Finalizer(object):
    def __init__(self, action):
        self.action = action

    def __del__(self):
        self.action()


def sre_item_access_lines():
    """Lines of 'return self.data[index]' in SubPattern.__getitem__."""
    lines, first = inspect.getsourcelines(sre_parse.SubPattern.__getitem__)
    return [first + i for i, text in enumerate(lines) if text.strip() == 'return self.data[index]']


class SreParseLocationTest(support.unittest.TestCase):
    def test_line_is_the_subpattern_item_access(self):
        # The module's built-in location for this interpreter version.
        wanted = {(2, 4): 131, (2, 5): 137, (2, 6): 139, (2, 7): 145}[sys.version_info[:2]]
        self.assertEqual([wanted], sre_item_access_lines())

    def test_regex_compile_reports_nothing_there_even_in_mode_1(self):
        line = sre_item_access_lines()[0]
        server = support.server().prepare(exc_mode=1)

        def compile_some():
            for p in (r'a(b)?c', r'(?P<x>a)|b', r'x{2,3}', r'(a|b)*?c'):
                re.purge()
                re.compile(p)
        exc_support.run_isolated(compile_some)
        sre = [s for s in server.stops if s.basename == 'sre_parse.py']
        self.assertEqual([], sre)
        # The event happens there: with the interpreter's own trace function.
        seen = []

        def trace(frame, event, arg):
            if event == 'exception' and frame.f_code.co_filename.endswith('sre_parse.py'):
                seen.append(frame.f_lineno)
            return trace
        sys.settrace(trace)
        try:
            compile_some()
        finally:
            sys.settrace(None)
        self.assertTrue(line in seen, seen)


if __name__ == '__main__':
    support.main()
