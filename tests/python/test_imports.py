"""Module tracking: the import hook, the import callback, explicit module
registration and what they do with tracing on and off."""
import sys
import __builtin__

import support
from support import tracer, unittest


class ImportHookTest(unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()
        self.mods = support.TempModules()

    def tearDown(self):
        tracer.stop_trace()
        tracer.set_import_cb(self.server.import_cb)
        self.server.raise_in = None
        self.mods.cleanup()

    def traced_import(self, name):
        tracer.start_trace()
        # The scan at start reports every module loaded before.
        del self.server.imports[:]
        try:
            return self.mods.import_(name)
        finally:
            tracer.stop_trace()

    def test_hook_is_the_builtin_import(self):
        self.assertEqual(__builtin__.__import__, tracer.quillon_import_hook)

    def test_each_import_while_tracing_reaches_the_callback(self):
        self.mods.write('cbmod', 'X = 1\n')
        module = self.traced_import('cbmod')
        self.assertEqual(module.X, 1)
        self.assertEqual(self.server.imports.count('cbmod'), 1)
        self.traced_import('cbmod')
        self.assertEqual(self.server.imports.count('cbmod'), 1)

    def test_imports_while_not_tracing_are_only_counted(self):
        self.mods.write('quiet', 'X = 1\n')
        self.mods.import_('quiet')
        self.assertEqual(self.server.imports, [])

    def test_raising_callback_leaves_the_import_good_and_nothing_pending(self):
        self.mods.write('raising', 'X = 3\n')
        self.server.raise_in = 'import'
        module = self.traced_import('raising')
        self.assertEqual(module.X, 3)
        self.assertEqual(sys.exc_info(), (None, None, None))
        self.assertEqual(self.server.imports, ['raising'])

    def test_import_made_by_the_callback_is_not_reported_to_it(self):
        self.mods.write('outer', 'X = 1\n')
        self.mods.write('inner', 'Y = 2\n')
        seen = []

        def cb(module):
            seen.append(module.__name__)
            __import__('inner')
        tracer.start_trace()
        try:
            tracer.set_import_cb(cb)
            self.mods.import_('outer')
        finally:
            tracer.stop_trace()
        self.assertEqual(seen, ['outer'])
        self.assertTrue('inner' in sys.modules)

    def test_failed_import_fails_as_without_the_debugger(self):
        self.mods.write('broken', 'raise ValueError("from the module")\n')
        tracer.start_trace()
        del self.server.imports[:]
        try:
            self.assertRaises(ValueError, self.mods.import_, 'broken')
            self.assertRaises(ImportError, self.mods.import_, 'no_such_module_here')
        finally:
            tracer.stop_trace()
        self.assertEqual(self.server.imports, [])

    def test_keyword_arguments_are_passed_on(self):
        self.mods.write('kwmod', 'Z = 5\n')
        module = tracer.quillon_import_hook('kwmod', globals(), fromlist=['Z'])
        self.assertEqual(module.Z, 5)

    def test_set_import_cb(self):
        self.assertRaises(TypeError, tracer.set_import_cb)
        self.mods.write('nocb', 'X = 1\n')
        tracer.set_import_cb(None)
        self.traced_import('nocb')
        self.assertEqual(self.server.imports, [])

    def test_register_module_of_a_non_module_calls_back_and_answers_none(self):
        marker = object()
        seen = []
        tracer.set_import_cb(seen.append)
        self.assertEqual(tracer.register_module(marker), None)
        self.assertEqual(seen, [marker])
        self.assertRaises(TypeError, tracer.register_module)

    def test_register_module_answers_its_full_path(self):
        path = self.mods.write('regmod', 'def f():\n    return 1\n')
        module = self.mods.import_('regmod')
        self.assertEqual(tracer.register_module(module), path)
        self.assertEqual(self.server.imports, ['regmod'])
        self.assertEqual(tracer.register_module(sys), None)

    def test_repeated_imports_do_not_leak(self):
        self.mods.write('leaky', 'X = 1\n')
        self.mods.import_('leaky')
        tracer.start_trace()
        try:
            growth = support.count_refs_growth(lambda: self.mods.import_('leaky'))
        finally:
            tracer.stop_trace()
        self.assertEqual(growth, 0)


class InstallTest(unittest.TestCase):
    def test_own_hook_as_default_import_is_refused(self):
        code = '\n'.join([
            'import __builtin__, support',
            'from support import tracer',
            'original = __builtin__.__import__',
            's = support.FakeServer()',
            'tracer.init(0.0, 0, s.install_thread_hooks_cb, s.idle_cb, s.line_cb, s.return_cb,',
            '            s.exception_cb, s.quit_cb, None, tracer.quillon_import_hook, None, {})',
            'print __builtin__.__import__ is original',
            # A later init does not test again, and installs the hook now.
            'tracer.init(0.0, 0, s.install_thread_hooks_cb, s.idle_cb, s.line_cb, s.return_cb,',
            '            s.exception_cb, s.quit_cb, None, original, None, {})',
            'print __builtin__.__import__ == tracer.quillon_import_hook',
            'import os',
        ])
        rc, out, err = support.run_subprocess(code)
        self.assertEqual((rc, out.split()), (0, ['True', 'True']), err)


if __name__ == '__main__':
    support.main()
