"""Full file names of running frames, as get_frame_file reports them: modules
imported from real files, relative names, compiled-file names, pseudo names
and over-long names."""
import os
import shutil
import sys
import tempfile

import support
from support import tracer

HERE_SOURCE = '''\
import sys
from support import tracer
def here():
    return tracer.get_frame_file(sys._getframe())
def outer():
    def inner():
        return tracer.get_frame_file(sys._getframe())
    return inner()
lam = lambda: tracer.get_frame_file(sys._getframe())
class K:
    def meth(self):
        return tracer.get_frame_file(sys._getframe())
    body = tracer.get_frame_file(sys._getframe())
class N(object):
    class Inner(object):
        def meth(self):
            return tracer.get_frame_file(sys._getframe())
top = tracer.get_frame_file(sys._getframe())
'''

FRAME_FILE_SOURCE = 'import sys\nresult = tracer.get_frame_file(sys._getframe())\n'


def frame_file_of_code(filename, globals_file=None):
    """get_frame_file inside module-level code compiled under `filename`."""
    namespace = {'tracer': tracer}
    if globals_file is not None:
        namespace['__file__'] = globals_file
    exec compile(FRAME_FILE_SOURCE, filename, 'exec') in namespace
    return namespace['result']


class FrameFile(support.unittest.TestCase):
    def setUp(self):
        support.server().prepare()
        self.mods = support.TempModules()
        self.old_cwd = os.getcwd()
        self.dirs = []

    def tearDown(self):
        os.chdir(self.old_cwd)
        self.mods.cleanup()
        for d in self.dirs:
            shutil.rmtree(d, ignore_errors=True)

    def make_dir(self):
        d = os.path.realpath(tempfile.mkdtemp(prefix='tvelkor-names-'))
        self.dirs.append(d)
        return d

    def test_all_code_of_a_module_reports_its_file(self):
        def report(m):
            return [m.here(), m.outer(), m.lam(), m.K().meth(), m.K.body,
                    m.N.Inner().meth(), m.top]
        for name, run in (('names_here', apply), ('names_here_traced', support.run_traced)):
            path = self.mods.write(name, HERE_SOURCE)
            reported = run(lambda: report(self.mods.import_(name)))
            self.assertEqual(reported, [path] * len(reported), name)

    def test_a_module_found_through_a_relative_path_keeps_its_full_path(self):
        base = self.make_dir()
        os.mkdir(os.path.join(base, 'sub'))
        source = ('import sys\nfrom support import tracer\n'
                  'def early():\n    return tracer.get_frame_file(sys._getframe())\n'
                  'def late():\n    return tracer.get_frame_file(sys._getframe())\n')
        f = open(os.path.join(base, 'sub', 'names_rel.py'), 'w')
        f.write(source)
        f.close()
        os.chdir(base)
        sys.path.insert(0, 'sub')
        try:
            names_rel = support.run_traced(__import__, 'names_rel')
        finally:
            sys.path.remove('sub')
            sys.modules.pop('names_rel', None)
        expected = os.path.join(base, 'sub', 'names_rel.py')
        self.assertEqual(names_rel.early.func_code.co_filename, 'sub/names_rel.py')
        self.assertEqual(support.run_traced(names_rel.early), expected)
        os.chdir(self.make_dir())
        self.assertEqual(support.run_traced(names_rel.early), expected)
        self.assertEqual(support.run_traced(names_rel.late), expected)
        self.assertEqual(names_rel.late(), expected)

    def test_a_relative_compiled_module_file_wins_over_a_foreign_code_file(self):
        # Compiled on another machine: the code's own name does not exist here.
        base = self.make_dir()
        os.chdir(base)
        self.assertEqual(frame_file_of_code('/no/such/build/pkg/names_c.py',
                                            globals_file='pkg/names_c.pyc'),
                         os.path.join(base, 'pkg', 'names_c.py'))
        # The code's own name, when it exists, is kept.
        own = self.mods.write('names_own', 'x = 1\n')
        self.assertEqual(frame_file_of_code(own, globals_file='elsewhere/names_own.pyc'), own)

    def test_compiled_code_names_are_reported_as_source_names(self):
        self.assertEqual(frame_file_of_code('/no/such/dir/names_x.pyc'), '/no/such/dir/names_x.py')
        self.assertEqual(frame_file_of_code('/x/./y.py'), '/x/./y.py')

    def test_over_long_file_names_are_replaced(self):
        for length in (32001, 40000):
            reported = frame_file_of_code('x' * length)
            self.assertTrue(reported.startswith('/'), reported[:100])
            self.assertTrue(reported.endswith('/<filename too long>'), reported[-100:])
        d = self.make_dir()
        os.chdir(d)
        at_limit = 'y' * 32000
        self.assertEqual(frame_file_of_code(at_limit), d + '/' + at_limit)

    def test_a_non_frame_is_refused(self):
        self.assertRaises(TypeError, tracer.get_frame_file, None)
        self.assertRaises(TypeError, tracer.get_frame_file)

    def test_repeated_questions_leak_nothing(self):
        path = self.mods.write('names_leak', HERE_SOURCE)
        m = self.mods.import_('names_leak')
        self.assertTrue(support.count_refs_growth(lambda: (m.here(), m.lam())) < 10)


SWEPT_SOURCE = '''\
import types, weakref
class Token(object):
    pass
def _template():
    pass
_c = _template.func_code
_token = Token()
# A function whose code carries the token among its constants: the token
# lives exactly as long as the code object.
swept = types.FunctionType(types.CodeType(
    _c.co_argcount, _c.co_nlocals, _c.co_stacksize, _c.co_flags, _c.co_code,
    _c.co_consts + (_token,), _c.co_names, _c.co_varnames, _c.co_filename,
    'swept', _c.co_firstlineno, _c.co_lnotab), globals())
token_ref = weakref.ref(_token)
del _token, _c
'''


class Registry(support.unittest.TestCase):
    def setUp(self):
        support.server().prepare()
        self.mods = support.TempModules()

    def tearDown(self):
        self.mods.cleanup()

    def test_code_that_only_the_registry_holds_is_released_by_the_sweep(self):
        self.mods.write('names_swept', SWEPT_SOURCE)
        m = self.mods.import_('names_swept')
        code = m.swept.func_code
        before = sys.getrefcount(code)
        for _ in range(2):
            self.assertEqual(tracer.register_module(m), self.mods.path('names_swept'))
            self.assertEqual(sys.getrefcount(code), before + 1)
        del code
        token_ref = m.token_ref
        del m.swept
        sys.modules.pop('names_swept')
        del m
        self.assertTrue(token_ref() is not None)  # the registry still holds the code
        frame = sys._getframe()
        for _ in range(5000):  # every lookup counts towards the sweep
            tracer.get_frame_file(frame)
        self.assertTrue(token_ref() is None)


STRING_CODE_SCRIPT = r'''
import os, sys, tempfile
import support
from support import tracer
support.server().prepare()
first = os.path.realpath(tempfile.mkdtemp())
second = os.path.realpath(tempfile.mkdtemp())
def string_frame_file():
    ns = {'tracer': tracer}
    exec compile('import sys\nresult = tracer.get_frame_file(sys._getframe())\n',
                 '<string>', 'exec') in ns
    return ns['result']
os.chdir(first)
a = string_frame_file()
os.chdir(second)
b = string_frame_file()
os.rmdir(first)
os.rmdir(second)
sys.stdout.write(repr((a, b, first)))
'''


class PseudoNames(support.unittest.TestCase):
    def test_string_code_is_placed_in_the_directory_current_when_first_seen(self):
        rc, out, err = support.run_subprocess(STRING_CODE_SCRIPT)
        self.assertEqual(rc, 0, err)
        a, b, first = eval(out)
        self.assertEqual(a, first + '/<string>')
        self.assertEqual(b, a)


if __name__ == '__main__':
    support.main()
