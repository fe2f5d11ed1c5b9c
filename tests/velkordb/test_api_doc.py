"""docs/api.md against the module: it documents exactly the module's
methods, init's arguments in their order, and the seven methods of the
sub-language hook protocol; the methods that carry a doc string keep one."""
import os
import re
import unittest

import console_support as cs
import support

DOC = os.path.join(cs.REPOSITORY, 'docs', 'api.md')

# Entry points the interpreter calls, not the server: no doc string.
NO_DOC_STRING = ['bootstrap_new_thread', 'exitfunc', 'quillon_import_hook', 'thread_exiting',
                 'trace_dispatch']


def read_doc():
    f = open(DOC)
    try:
        return f.read()
    finally:
        f.close()


class ApiDocument(unittest.TestCase):

    def setUp(self):
        self.doc = read_doc()

    def test_every_method_and_no_other(self):
        documented = []
        for heading in re.findall(r'^#### (.*)$', self.doc, re.M):
            documented.extend(re.findall(r'`(\w+)\(', heading))
        methods = [name for name in dir(support.tracer) if not name.startswith('__')]
        documented.sort()
        methods.sort()
        self.assertEqual(documented, methods)

    def test_init_arguments_in_order(self):
        rows = re.findall(r'^\| (\d+) \| `(\w+)` \|', self.doc, re.M)
        names = [name for number, name in rows]
        self.assertEqual([int(number) for number, name in rows], range(1, 13))
        signature = support.tracer.init.__doc__.split('\n')[0]
        self.assertEqual(signature, 'init(%s)' % ', '.join(names))

    def test_hook_protocol(self):
        table = self.doc.split('## The sub-language hook protocol')[1]
        names = re.findall(r'^\| `(_\w+)\(', table, re.M)
        self.assertEqual(names, ['_GetMarkerFrames', '_GetModulePaths', '_GetSubLanguageFrames',
                                 '_StopHere', '_TranslateFrame', '_Eval', '_GetStepOutFrame'])

    def test_doc_strings(self):
        for name in dir(support.tracer):
            if name.startswith('__'):
                continue
            doc = getattr(support.tracer, name).__doc__
            if name in NO_DOC_STRING:
                self.assertEqual(doc, None, name)
            else:
                self.assertTrue(doc and doc.strip(), name)


if __name__ == '__main__':
    unittest.main()
