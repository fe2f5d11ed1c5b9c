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
        if support.PY_VERSION < (2, 5):
            # 2.4's own __import__ takes no keywords: the hook answers as it does.
            self.assertRaises(TypeError, support.ORIGINAL_IMPORT, 'kwmod', fromlist=['Z'])
            self.assertRaises(TypeError, tracer.quillon_import_hook, 'kwmod', fromlist=['Z'])
            module = tracer.quillon_import_hook('kwmod', globals(), None, ['Z'])
        else:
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


class NewImportsTest(unittest.TestCase):
    def setUp(self):
        self.server = support.server().prepare()
        self.mods = support.TempModules()
        tracer.get_new_imports()

    def tearDown(self):
        tracer.stop_trace()
        self.mods.cleanup()

    def test_first_import_and_reload_are_reported_string_code_and_repeats_are_not(self):
        path = self.mods.write('fresh', 'class C(object):\n    pass\nX = 1\n')

        def scenario():
            module = self.mods.import_('fresh')
            self.mods.import_('fresh')          # already loaded: no module code runs
            reload(module)
            exec compile('Y = 2\n', '<string>', 'exec') in {}
        support.run_traced(scenario)
        self.assertEqual(tracer.get_new_imports(), [path, path])
        self.assertEqual(tracer.get_new_imports(), [])
        self.assertEqual(self.server.imports.count('fresh'), 2)

    def test_imports_while_not_tracing_are_not_reported(self):
        self.mods.write('offline', 'X = 1\n')
        self.mods.import_('offline')
        self.assertEqual(tracer.get_new_imports(), [])

    def test_start_trace_reports_every_loaded_module(self):
        self.mods.write('before', 'X = 1\n')
        self.mods.import_('before')
        support.run_traced(lambda: None)
        self.assertTrue('before' in self.server.imports)
        self.assertTrue('sys' in self.server.imports)

    def test_breakpoint_in_the_main_script(self):
        script = self.mods.write('mainscript', '\n'.join([
            'import sys',
            'import support',
            'from support import tracer',
            'server = support.server().prepare()',
            'tracer.set_break(%r, 8, 1, 0, None, 0)' % self.mods.path('mainscript'),
            'tracer.start_trace()',
            'x = 1',
            'x = 2',
            'tracer.stop_trace()',
            'print [(s.kind, s.lineno) for s in server.stops]',
        ]) + '\n')
        code = 'import sys; sys.argv = [%r]; execfile(%r, {"__name__": "__main__"})' % (script, script)
        rc, out, err = support.run_subprocess(code)
        self.assertEqual((rc, out.strip()), (0, "[('line', 8)]"), err)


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
