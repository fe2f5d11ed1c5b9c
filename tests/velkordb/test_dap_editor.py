"""The pieces behind the editor's requests, on each interpreter's own
bytecode: the calls of a statement, when a frame may restart, completion,
path mappings, log message formats, exception values and the text of
generated code (the requests themselves are tested in tests/dap)."""
import os
import sys
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from velkordb import bytecode, engine, source
from velkordb.dap import completions, logmessage
from velkordb.dap.paths import PathMap, PathMapError, basename


def function_code(body, arguments='self, a, b, obj, d, p, x'):
    """The code of a function whose body is `body` (first line 2)."""
    text = 'def f(%s):\n' % arguments + ''.join(['    %s\n' % line for line in body.split('\n')])
    namespace = {}
    exec compile(text, '<test>', 'exec') in namespace
    return namespace['f'].func_code


class StatementCalls(unittest.TestCase):

    def labels(self, body, last_line=2):
        code = function_code(body)
        start = [offset for offset, line in bytecode.line_starts(code) if line == 2][0]
        return [(call.label, call.enters) for call in bytecode.calls(code, start, 2, last_line)]

    def test_calls_in_the_order_they_run(self):
        cases = [
            ('x = g(a, h(b))', ['h', 'g']),
            ('self.items.append(k(1), *a)', ['k', 'self.items.append']),
            ('y = [m(z) for z in n(a)]', ['n', 'm']),
            ('return a and f2(b) or f3(b)', ['f2', 'f3']),
            ('print f(x)(y), obj.m()[0].n()', ['f', 'f()', 'obj.m', 'obj.m()[0].n']),
            ('d[key(1)] = val(2)', ['val', 'key']),
            ('(lambda v: v)(3)', ['lambda']),
            ('x = g(1)\ny = h(2)', ['g']),
        ]
        if sys.version_info >= (2, 5):
            cases.append(('w = p(a) if q(b) else r(b)', ['q', 'p', 'r']))
        for body, expected in cases:
            self.assertEqual([label for label, enters in self.labels(body)], expected, body)

    def test_a_statement_over_several_lines(self):
        self.assertEqual(self.labels('x = g(a,\n      h(b))', 3), [('h', True), ('g', True)])

    def test_calling_a_generator_function_runs_no_frame(self):
        genexpr = (v for v in ()).gi_frame.f_code.co_name      # 2.4 has another name
        self.assertEqual(self.labels('s = sum(t(v) for v in u())'),
                         [('u', True), (genexpr, False), ('sum', True)])

    def test_bytecode_beyond_the_model_still_gives_the_calls(self):
        # An import: the calls after it are numbered.
        calls = self.labels('import os; os.getcwd(); len(a)')
        self.assertEqual([label for label, enters in calls], ['(call 1)', '(call 2)'])


def while_calling(function, test, *args):
    """test(frame) of `function`'s frame while it calls here()."""
    found = []
    function.func_globals['here'] = lambda: found.append(test(sys._getframe(1)))
    result = function(*args)
    if hasattr(result, 'next'):
        result.next()
    return found[0]


SAMPLES = '''
def plain(a):
    b = a + 1
    here()

def rebinds(a, b):
    a = a + 1
    here()

def guarded(a):
    try:
        here()
    finally:
        pass

def looping(a):
    for i in range(1):
        here()

def generating(a):
    here()
    yield a
'''


class Restart(unittest.TestCase):

    def setUp(self):
        self.namespace = {}
        exec compile(SAMPLES, '<samples>', 'exec') in self.namespace
        self.engine = engine.Engine(engine.Frontend(), None)

    def problem(self, name, *args):
        return while_calling(self.namespace[name], self.engine.restart_problem, *args)

    def test_when_a_frame_may_restart(self):
        self.assertEqual(self.problem('plain', 1), None)
        self.assertEqual(self.problem('looping', 1), None)
        self.assertEqual(self.problem('rebinds', 1, 2),
                         'it assigns to its argument a, whose first value is gone')
        self.failUnless('try/finally' in self.problem('guarded', 1))
        self.failUnless('generator' in self.problem('generating', 1))
        module_frame = sys._getframe()
        while module_frame.f_back is not None:
            module_frame = module_frame.f_back
        self.failUnless('module' in self.engine.restart_problem(module_frame))


class Completion(unittest.TestCase):

    class Thing(object):
        field = 1

        def method(self):
            pass

        def prop(self):
            raise AssertionError('completion ran a property')
        prop = property(prop)

    def complete(self, text, scope):
        def evaluate(expression):
            return eval(expression, {}, scope)
        items, length = completions.complete(text, evaluate, lambda: scope.items())
        return [(item.label, item.kind, item.text) for item in items], length

    def test_names_attributes_and_keys(self):
        thing = self.Thing()
        thing.own = 'x'
        module = types.ModuleType('module')
        module.path = os.path
        module.pardir = '..'
        module.part = lambda: 1
        scope = {'thing': thing, 'table': {'one': 1, 'two': 2, 3: 'three'}, 'items': [7, 8],
                 'module': module, 'threshold': 5, 'names': {u'\xe9t\xe9': 1, u'ete': 2}}
        cases = [
            ('th', ([('thing', 'variable', None), ('threshold', 'variable', None)], 2)),
            ('x = (thi', ([('thing', 'variable', None)], 3)),
            ('thing.', ([('field', 'field', None), ('method', 'method', None),
                         ('own', 'field', None), ('prop', 'property', None)], 0)),
            ('thing.me', ([('method', 'method', None)], 2)),
            ('module.pa', ([('pardir', 'variable', None), ('part', 'function', None),
                            ('path', 'module', None)], 2)),
            ('table[', ([("'one'", 'value', "'one']"), ("'two'", 'value', "'two']"),
                        ('3', 'value', '3]')], 0)),
            ('table["t', ([('"two"', 'value', '"two"]')], 2)),
            ('items[', ([('0', 'value', '0]'), ('1', 'value', '1]')], 0)),
            ('items["', ([], 1)),
            ("names['", ([(u"'ete'", 'value', u"'ete']"),
                          (u"u'\xe9t\xe9'", 'value', u"u'\xe9t\xe9']")], 1)),
            ('missing.', ([], 0)),
            ('3', ([], 0)),
            ('whi', ([('while', 'keyword', None)], 3)),
        ]
        for text, expected in cases:
            self.assertEqual(self.complete(text, scope), expected, text)


class PathMappings(unittest.TestCase):

    def test_both_ways(self):
        paths = PathMap([{'localRoot': '/home/me/project/', 'remoteRoot': '/srv/app'},
                         {'localRoot': '/home/me/project/lib', 'remoteRoot': '/opt/lib'}])
        cases = [
            ('/home/me/project/main.py', '/srv/app/main.py'),
            ('/home/me/project/lib/util.py', '/opt/lib/util.py'),     # the longest root
            ('/home/me/projects/other.py', '/home/me/projects/other.py'),
            ('/elsewhere/x.py', '/elsewhere/x.py'),
        ]
        for local, remote in cases:
            self.assertEqual(paths.to_program(local), remote)
            self.assertEqual(paths.to_client(remote), local)

    def test_a_windows_editor(self):
        paths = PathMap([{'localRoot': u'C:\\Users\\me\\proj', 'remoteRoot': '/app'}])
        self.assertEqual(paths.to_program('c:\\users\\ME\\proj\\pkg\\mod.py'), '/app/pkg/mod.py')
        self.assertEqual(paths.to_program('C:/Users/me/proj/main.py'), '/app/main.py')
        self.assertEqual(paths.to_client('/app/pkg/mod.py'), 'C:\\Users\\me\\proj\\pkg\\mod.py')
        self.assertEqual(basename('C:\\Users\\me\\proj\\pkg\\mod.py'), 'mod.py')

    def test_bad_mappings(self):
        for bad in ['/a', [{'localRoot': '/a'}], [{'localRoot': '/a', 'remoteRoot': 3}],
                    [{'localRoot': '', 'remoteRoot': '/b'}], ['x']]:
            self.assertRaises(PathMapError, PathMap, bad)
        self.failIf(PathMap())
        self.failUnless(PathMap([]) is not None)


class LogMessages(unittest.TestCase):

    def render(self, text, names):
        return logmessage.render(logmessage.parse(text), lambda e: eval(e, {}, names),
                                 lambda t, v: engine.exception_name(t), repr)

    def test_conversions_and_specs(self):
        names = {'u': u'\xe9', 's': 'ab', 'n': 42, 'f': 3.14159, 'd': {'a:b': 1}, 'o': [1]}
        cases = [
            ('{u!r} {s!r} {n!r}', u"u'\\xe9' 'ab' 42"),
            ('{u!s}|{o!s}|{o}|{s}', u'\xe9|[1]|[1]|ab'),
            ('{n:>5}|{f:.2f}|{s:*^6}|{n:05d}|{s!r:>6}', "   42|3.14|**ab**|00042|  'ab'"),
            ("{d['a:b']}|{s[0:1]}|{n != 1}|{{n}}", '1|a|True|{n}'),
            ('{n:q}', '{ValueError}'),
            ('{nope}|{s!r', "{NameError}|{s!r"),
        ]
        for text, expected in cases:
            self.assertEqual(self.render(text, names), expected, text)

    def test_specs_without_format(self):
        # What 2.4 and 2.5 use: the format done with %.
        cases = [(3.14159, '.2f', '3.14'), ('ab', '*^7', '**ab***'), (-5, '05d', '-0005'),
                 (42, '>5', '   42'), ('ab', '4', 'ab  '), (0.5, '.0%', '50%'), (255, 'x', 'ff')]
        for value, spec, expected in cases:
            self.assertEqual(logmessage._percent_format(value, spec), expected, spec)
        self.assertRaises(ValueError, logmessage._percent_format, 1, ',d')


class ExceptionValues(unittest.TestCase):

    def test_values_made_as_the_traceback_makes_them(self):
        class Mine(Exception):
            pass
        mine = ('kept',)
        cases = [(KeyError, ('missing',), "'missing'"), (IOError, (2, 'gone'), '[Errno 2] gone'),
                 (ValueError, 'bad', 'bad'), (StopIteration, None, '')]
        for exc_type, value, expected in cases:
            made = engine.exception_instance(exc_type, value)
            self.failUnless(isinstance(made, exc_type), (exc_type, made))
            self.assertEqual(str(made), expected)
        # The program's own classes are not made: that would run its code.
        self.failUnless(engine.exception_instance(Mine, mine) is mine)


class GeneratedText(unittest.TestCase):

    def test_the_text_a_frame_on_the_stack_still_holds(self):
        text = 'def made(x):\n    return grab()\n'
        namespace = {'grab': lambda: sys._getframe(1)}
        exec compile(text, '<made>', 'exec') in namespace
        frame = namespace['made'](1)
        # The text is a local of this frame, which called the generated code.
        self.assertEqual(source.code_text(frame.f_code, sys._getframe()), text)
        self.assertEqual(source.code_text(frame.f_code, None), None)
        other = compile('def made(x):\n    return 2\n', '<made>', 'exec')
        self.assertEqual(source.compiled_codes(text, other), None)
        self.failUnless(frame.f_code in source.compiled_codes(text, frame.f_code))

    def test_the_text_an_import_hook_gives(self):
        class Loader(object):
            def __init__(self, text):
                self.text = text

            def get_source(self, name):
                return self.text
        namespace = {'__name__': 'hooked', 'grab': lambda: sys._getframe(1)}
        exec compile('def ' + 'hooked():\n    return grab()\n', '<hook>', 'exec') in namespace
        frame = namespace['hooked']()
        # Nothing holds the text: not the module's source for code of
        # another text, nor linecache's text for a pseudo name.
        namespace['__loader__'] = Loader('def ' + 'hooked():\n    return 2\n')
        self.assertEqual(source.code_text(frame.f_code, frame), None)
        self.assertEqual(source.get_text('<hook>', namespace), '')
        namespace['__loader__'] = Loader('def ' + 'hooked():\n    return grab()\n')
        self.assertEqual(source.code_text(frame.f_code, frame), namespace['__loader__'].text)

if __name__ == '__main__':
    unittest.main()
