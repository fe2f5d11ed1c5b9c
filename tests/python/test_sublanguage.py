"""Sub-language hooks seen through the module's methods: registration and
the two queries, and (with a tiny template language) breakpoints, stepping
and conditions in template terms with the implementation hidden."""
import os
import shutil
import sys
import tempfile
import threading

import support
from support import tracer

import tinytemplate
import tinytemplate_filters


def source_prefix(module):
    """A module's file name without its extension, as a path prefix."""
    return os.path.splitext(os.path.realpath(module.__file__))[0]

# The filters are part of the language but shown; the engine is hidden.
# The prefix of the engine leads the filters' file name too, so the order of
# the entries decides.
ENGINE = source_prefix(tinytemplate)
FILTERS = source_prefix(tinytemplate_filters)
SHOW_FILTERS = [(FILTERS, 0), (ENGINE, 1)]


def template_depth(frame, key_code):
    """How many template lines are running at this frame (includes nest)."""
    depth = 0
    while frame is not None:
        if frame.f_code is key_code:
            depth += 1
        frame = frame.f_back
    return depth


class TemplateHook(object):
    """What a debug server supplies for the tiny template language. A stop
    is made at the call of exec_line, the start of a template line. The
    server sets step_depth when it steps over or out."""

    def __init__(self, engine=lambda: tinytemplate, paths=SHOW_FILTERS):
        self.engine = engine      # the engine module, or None before its import
        self.paths = paths
        self.step_depth = None
        self.stop_on_exceptions = False
        self.asked = []
        self.evals = []

    def key_code(self):
        return self.engine().exec_line.func_code

    def _GetMarkerFrames(self):
        self.asked.append('markers')
        render = getattr(self.engine(), 'render', None)
        return render and [render.func_code] or []

    def _GetModulePaths(self):
        self.asked.append('paths')
        return list(self.paths)

    def _GetSubLanguageFrames(self):
        self.asked.append('frames')
        # Asked while the engine's module is still running its body.
        exec_line = getattr(self.engine(), 'exec_line', None)
        return exec_line and [exec_line.func_code] or []

    def _StopHere(self, frame, event, action):
        if event == -1:
            return self.stop_on_exceptions
        if event != 0:
            return False
        if action == 0:
            return True
        depth = template_depth(frame, self.key_code())
        if action == 1:
            return self.step_depth is None or depth <= self.step_depth
        if action == 2:
            return self.step_depth is not None and depth < self.step_depth
        return False

    def _TranslateFrame(self, frame, flag):
        # Flag 1 asks for the location an exception report carries; for
        # this language it is the line as well.
        loc = frame.f_locals
        return (loc['path'], loc['lineno'])

    def _Eval(self, cond, frame):
        self.evals.append(cond)
        return eval(cond, {}, dict(frame.f_locals['ctx']))

    def _GetStepOutFrame(self, frame):
        f = frame.f_back
        while f is not None:
            if f.f_code is self.key_code():
                return f
            if f.f_code is self.engine().render.func_code:
                return f.f_back
            f = f.f_back
        return None


class TemplateSession(object):
    """The server's side of a debugging session: each stop is recorded in
    template terms (template basename, line) or, in Python code, as (kind,
    function); the answers are the given commands, then continue_run."""

    def __init__(self, hook, commands=()):
        self.hook = hook
        self.commands = list(commands)
        self.where = []
        self.errors = []

    def on_stop(self, stop, frame):
        depth = None
        if frame.f_code is self.hook.key_code():
            path, line = self.hook._TranslateFrame(frame, 0)
            self.where.append((os.path.basename(path), line))
            depth = template_depth(frame, self.hook.key_code())
        else:
            self.where.append((stop.kind, stop.funcname))
        command = self.commands and self.commands.pop(0) or 'continue_run'
        self.hook.step_depth = None
        if command in ('step_over', 'step_out'):
            self.hook.step_depth = depth
        # The fake server gives the command returned; one that fails here
        # is recorded and replaced.
        try:
            getattr(tracer, command)()
        except Exception, e:
            self.errors.append(e)
            return 'continue_run'
        return command


def shout(value):
    return '%s!' % value


MAIN_TPL = """\
set name 'world'
say name
include part.tpl
say shout(name)
say upper(name)
"""

PART_TPL = """\
set n 3
say twice(n)
"""

OUTPUT = 'world\n6\nworld!\nWORLD\n'


class Templates(object):
    def __init__(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix='tvelkor-tpl-'))

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        f = open(path, 'w')
        try:
            f.write(text)
        finally:
            f.close()
        return path

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class TemplateCase(support.unittest.TestCase):

    def setUp(self):
        self.templates = Templates()
        self.main = self.templates.write('main.tpl', MAIN_TPL)
        self.templates.write('part.tpl', PART_TPL)
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.clear_all_breaks()
        self.templates.cleanup()

    def session(self, commands=(), hook=None):
        hook = hook or TemplateHook()
        tracer.register_sub_language_hook(hook)
        session = TemplateSession(hook, commands)
        self.server.on_stop = session.on_stop
        return session

    def render(self, context=None):
        ctx = {'shout': shout}
        ctx.update(context or {})
        return support.run_traced(tinytemplate.render, self.main, ctx)


class TemplateDebugging(TemplateCase):
    """Breakpoints, stepping and conditions in template terms."""

    def test_breakpoint_on_a_template_line(self):
        session = self.session()
        tracer.set_break(self.main, 4, 1, 0, None, 0)
        self.assertEqual(self.render(), OUTPUT)
        self.assertEqual(session.where, [('main.tpl', 4)])
        # Python line 4 of the engine and of this file never matched it.
        self.assertEqual(tracer.get_breaks(self.main, 4)[0][5], 1)

    def test_breakpoint_in_an_included_template(self):
        session = self.session()
        tracer.set_break(os.path.join(self.templates.dir, 'part.tpl'), 2, 1, 0, None, 0)
        self.assertEqual(self.render(), OUTPUT)
        self.assertEqual(session.where, [('part.tpl', 2)])

    def test_step_into_stops_at_template_lines_and_shown_code_only(self):
        session = self.session(['step_into'] * 30)
        tracer.set_break(self.main, 2, 1, 0, None, 0)
        self.assertEqual(self.render(), OUTPUT)
        self.assertEqual(session.where[:12], [
            ('main.tpl', 2), ('main.tpl', 3), ('part.tpl', 1), ('part.tpl', 2),
            ('line', 'twice'), ('line', 'twice'), ('return', 'twice'),
            ('main.tpl', 4), ('line', 'shout'), ('return', 'shout'),
            ('main.tpl', 5), ('line', 'upper'),
        ])
        hidden = set(['render', 'run_file', 'evaluate'])
        self.assertFalse([w for w in session.where if w[1] in hidden], session.where)

    def test_no_references_are_leaked(self):
        hook = TemplateHook()
        session = self.session(hook=hook)
        seen = []

        def probe(value):
            tid = tracer.get_current_tstate_id()
            f = sys._getframe(1)
            seen.append((tracer.sub_language_get_active_hook(tid),
                         tracer.sub_language_get_frame_category(tid, f)))
            return value
        self.main = self.templates.write('leak.tpl', MAIN_TPL + 'say probe(1)\n')

        def scenario():
            del seen[:]
            del self.server.stops[:]
            del hook.asked[:], hook.evals[:], session.errors[:]
            session.where = []
            session.commands = ['step_into', 'step_over', 'step_out']
            tracer.set_break(self.main, 2, 1, 0, "name == 'world'", 0)
            self.assertEqual(self.render({'probe': probe}), OUTPUT + '1\n')
            tracer.clear_all_breaks()
            tracer.get_changed_bps_lists()
        growth = support.count_refs_growth(scenario, n=3)
        self.assertEqual(seen, [(hook, 0)])
        self.assertTrue(session.where)
        # 27 more runs: a reference lost per run would show as 27 or more.
        self.assertTrue(growth < 20, growth)

    def test_broader_prefix_first_hides_the_filters_too(self):
        # A code object's category is decided once per process.
        if not os.environ.get('TVELKOR_FRESH_PROCESS'):
            rc, out, err = support.run_subprocess('\n'.join([
                'import unittest, test_sublanguage as T',
                'case = T.TemplateDebugging("test_broader_prefix_first_hides_the_filters_too")',
                'result = unittest.TextTestRunner().run(case)',
                'raise SystemExit(not result.wasSuccessful())',
            ]), env={'TVELKOR_FRESH_PROCESS': '1'})
            self.assertEqual(rc, 0, err)
            return
        session = self.session(['step_into'] * 30, hook=TemplateHook(paths=[(ENGINE, 1), (FILTERS, 0)]))
        tracer.set_break(self.main, 2, 1, 0, None, 0)
        self.assertEqual(self.render(), OUTPUT)
        self.assertEqual(session.where[:8], [
            ('main.tpl', 2), ('main.tpl', 3), ('part.tpl', 1), ('part.tpl', 2),
            ('main.tpl', 4), ('line', 'shout'), ('return', 'shout'), ('main.tpl', 5),
        ])
        self.assertFalse([w for w in session.where if w[1] in ('upper', 'twice')], session.where)

    def test_step_over_skips_the_included_template(self):
        session = self.session(['step_over'] * 3)
        tracer.set_break(self.main, 2, 1, 0, None, 0)
        self.assertEqual(self.render(), OUTPUT)
        self.assertEqual(session.where[:4], [('main.tpl', 2), ('main.tpl', 3), ('main.tpl', 4),
                                             ('main.tpl', 5)])

    def test_step_out_of_an_included_template(self):
        session = self.session(['step_out'])
        tracer.set_break(os.path.join(self.templates.dir, 'part.tpl'), 1, 1, 0, None, 0)
        self.assertEqual(self.render(), OUTPUT)
        self.assertEqual(session.where, [('part.tpl', 1), ('main.tpl', 4)])
        self.assertEqual(session.errors, [])

    def test_step_out_of_the_outermost_template(self):
        session = self.session(['step_out'])
        tracer.set_break(self.main, 2, 1, 0, None, 0)

        def program():
            output = tinytemplate.render(self.main, {'shout': shout})
            return output
        self.assertEqual(support.run_traced(program), OUTPUT)
        self.assertEqual(session.where, [('main.tpl', 2), ('line', 'program')])

    def test_conditions_are_evaluated_by_the_hook(self):
        # (condition, stops)
        cases = [("name == 'world'", True), ("name == 'nobody'", False),
                 ('undefined_name', True), ('', True)]
        for cond, stops in cases:
            hook = TemplateHook()
            session = self.session(hook=hook)
            tracer.set_break(self.main, 2, 1, 0, cond, 0)
            self.assertEqual(self.render(), OUTPUT)
            self.assertEqual(session.where, stops and [('main.tpl', 2)] or [], cond)
            tracer.clear_all_breaks()
            self.server.stops = []

    def test_frame_categories_and_active_hook_inside_a_template(self):
        seen = []
        main_tid = tracer.get_current_tstate_id()

        def probe(value):
            tid = tracer.get_current_tstate_id()
            frames = []
            f = sys._getframe()
            while f is not None and f.f_code.co_name != 'run_traced':
                frames.append((f.f_code.co_name, tracer.sub_language_get_frame_category(tid, f)))
                f = f.f_back
            seen.append((tracer.sub_language_get_active_hook(tid), frames,
                         tracer.sub_language_get_active_hook(main_tid), sys.exc_info()))
            return value
        hook = TemplateHook()
        self.session(hook=hook)
        self.main = self.templates.write('probe.tpl', 'say probe(1)\n')
        self.assertEqual(self.render({'probe': probe}), '1\n')
        worker = threading.Thread(target=support.run_traced, args=(tinytemplate.render, self.main,
                                                                   {'probe': probe}))
        worker.start()
        worker.join()
        self.assertEqual(seen[0][0], hook)
        self.assertEqual(seen[0][1], [('probe', -1), ('evaluate', 0), ('exec_line', 1),
                                      ('run_file', 0), ('render', 0)])
        self.assertEqual(seen[0][3], (None, None, None))
        self.assertEqual(len(seen), 2)
        self.assertEqual((seen[1][0], seen[1][2]), (hook, None))
        self.assertEqual(tracer.sub_language_get_active_hook(main_tid), None)

    def test_nested_render_keeps_the_outermost_entry(self):
        seen = []
        inner = self.templates.write('inner.tpl', 'say probe(2)\n')

        def probe(value):
            seen.append(tracer.sub_language_get_active_hook(tracer.get_current_tstate_id()))
            return value

        def nested(path):
            result = tinytemplate.render(path, {'probe': probe})
            seen.append(tracer.sub_language_get_active_hook(tracer.get_current_tstate_id()))
            return result.strip()
        hook = TemplateHook()
        self.session(hook=hook)
        self.main = self.templates.write('outer.tpl', "say nested('%s')\nsay probe(1)\n" % inner)
        self.assertEqual(self.render({'nested': nested, 'probe': probe}), '2\n1\n')
        self.assertEqual(seen, [hook, hook, hook])

    def test_hook_becomes_live_once_its_engine_is_imported(self):
        modules = support.TempModules()
        try:
            source = open(os.path.splitext(tinytemplate.__file__)[0] + '.py').read()
            modules.write('tt_late', source)
            hook = TemplateHook(engine=lambda: sys.modules.get('tt_late'),
                                paths=[(FILTERS, 0), (os.path.join(modules.dir, 'tt_late'), 1)])
            session = self.session(hook=hook)
            tracer.set_break(self.main, 2, 1, 0, None, 0)

            def program():
                before = tracer.sub_language_get_active_hook(tracer.get_current_tstate_id())
                engine = __import__('tt_late')
                return before, engine.render(self.main, {'shout': shout})
            before, output = support.run_traced(program)
            self.assertEqual((before, output), (None, OUTPUT))
            self.assertEqual(session.where, [('main.tpl', 2)])
            self.assertTrue(hook.asked.count('markers') >= 2, hook.asked)
            self.assertEqual(hook.asked[-3:], ['markers', 'paths', 'frames'])
        finally:
            modules.cleanup()


class MethodsTest(support.unittest.TestCase):

    def test_without_any_hook(self):
        code = '\n'.join([
            'import sys, support',
            'from support import tracer',
            'support.server().prepare()',
            'tid = tracer.get_current_tstate_id()',
            'frame = sys._getframe()',
            'print tracer.sub_language_get_active_hook(tid),',
            'print tracer.sub_language_get_frame_category(tid, frame),',
            'print tracer.sub_language_get_frame_category(0, frame)',
        ])
        rc, out, err = support.run_subprocess(code)
        self.assertEqual((rc, out.strip()), (0, 'None -1 -1'), err)

    def test_registration_returns_none_and_hooks_are_kept_across_reset(self):
        class Hook(object):
            pass
        support.server().prepare()
        self.assertEqual(tracer.register_sub_language_hook(Hook()), None)
        tracer.reset()
        self.assertEqual(tracer.register_sub_language_hook(Hook()), None)
        self.assertRaises(TypeError, tracer.register_sub_language_hook)
        self.assertRaises(TypeError, tracer.register_sub_language_hook, Hook(), Hook())

    def test_queries_check_their_items(self):
        frame = sys._getframe()
        self.assertRaises(TypeError, tracer.sub_language_get_active_hook)
        self.assertRaises(TypeError, tracer.sub_language_get_frame_category, 0)
        self.assertRaises(TypeError, tracer.sub_language_get_active_hook, 'thread')
        self.assertRaises(TypeError, tracer.sub_language_get_frame_category, None, frame)

    def test_stale_ids_and_non_frames(self):
        frame = sys._getframe()
        # An id that names no thread record: nothing is active there.
        self.assertEqual(tracer.sub_language_get_active_hook(12345), None)
        self.assertEqual(tracer.sub_language_get_frame_category(12345, frame), -1)
        tid = tracer.get_current_tstate_id()
        for not_a_frame in [None, 1, frame.f_code, 'frame', object()]:
            self.assertEqual(tracer.sub_language_get_frame_category(tid, not_a_frame), -1)


class NotRecorded(object):
    def append(self, item):
        pass


class Misbehaving(TemplateHook):
    """A hook with one method replaced by a failing or misshapen answer."""

    def __init__(self, method, answer):
        TemplateHook.__init__(self)
        self.method = method
        self.answer = answer

    def park(self):
        """What a hook that never loads is left as: it stays pending and is
        asked again at every event of later tests, so from now on it answers
        cheaply and records nothing (what it recorded stays in `recorded`)."""
        self.engine = lambda: None
        self.method = None
        self.recorded = self.asked
        self.asked = NotRecorded()

    def _misbehave(self, name, default, *args):
        if name != self.method:
            return default(*args)
        self.asked.append(name)
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer

    def _GetMarkerFrames(self):
        return self._misbehave('_GetMarkerFrames', TemplateHook._GetMarkerFrames, self)

    def _GetModulePaths(self):
        return self._misbehave('_GetModulePaths', TemplateHook._GetModulePaths, self)

    def _GetSubLanguageFrames(self):
        return self._misbehave('_GetSubLanguageFrames', TemplateHook._GetSubLanguageFrames, self)

    def _StopHere(self, frame, event, action):
        return self._misbehave('_StopHere', TemplateHook._StopHere, self, frame, event, action)

    def _TranslateFrame(self, frame, flag):
        return self._misbehave('_TranslateFrame', TemplateHook._TranslateFrame, self, frame, flag)

    def _Eval(self, cond, frame):
        return self._misbehave('_Eval', TemplateHook._Eval, self, cond, frame)

    def _GetStepOutFrame(self, frame):
        return self._misbehave('_GetStepOutFrame', TemplateHook._GetStepOutFrame, self, frame)


class NoTruth(object):
    def __nonzero__(self):
        raise ValueError('no truth value')


class EngineEvents(TemplateCase):
    """Exceptions raised by template lines, and key frames that arrive
    with an import made while a template runs."""

    def test_exceptions_of_template_lines(self):
        self.main = self.templates.write('failing.tpl', "say 1\nfail boom\nsay 2\n")

        def program():
            try:
                return tinytemplate.render(self.main, {})
            except tinytemplate.TemplateError:
                return 'failed'
        # Mode 1 reports at every frame the exception passes, as the raising
        # frame decides: a template line that the hook reports (under its
        # template location, which can be ignored) is reported again as it
        # passes the engine; where the hook declines, the engine's frames are
        # silent too. The program's frame, outside the language, reports.
        # (hook reports exceptions, location ignored, stops)
        engine = [('exception', 'run_file'), ('exception', 'render')]
        cases = [
            (False, False, []),
            (True, False, [('failing.tpl', 2)] + engine),
            (True, True, []),
        ]
        for reports, ignored, expected in cases:
            self.server = support.server().prepare(exc_mode=1)
            hook = TemplateHook()
            hook.stop_on_exceptions = reports
            session = self.session(hook=hook)
            if ignored:
                tracer.ignore_exception_loc(self.main, 2, 1)
            self.assertEqual(support.run_traced(program), 'failed')
            self.assertEqual(session.where, expected + [('exception', 'program')],
                             (reports, ignored, session.where))
            tracer.clear_exception_ignores()

    def test_key_frames_of_a_module_imported_inside_a_template(self):
        modules = support.TempModules()
        try:
            modules.write('tt_plugin', 'def plugin_line(path, lineno, text):\n'
                                       '    return text.upper()\n')

            class PluginHook(TemplateHook):
                def _GetSubLanguageFrames(self):
                    frames = TemplateHook._GetSubLanguageFrames(self)
                    plugin = sys.modules.get('tt_plugin')
                    return frames + (plugin and [plugin.plugin_line.func_code] or [])

            def plugin(text):
                import tt_plugin
                return tt_plugin.plugin_line('plugin.tpl', 7, text)
            session = self.session(hook=PluginHook())
            tracer.set_break('plugin.tpl', 7, 1, 0, None, 0)
            self.main = self.templates.write('uses.tpl', "say plugin('abc')\nsay plugin('d')\n")
            self.assertEqual(self.render({'plugin': plugin}), 'ABC\nD\n')
            self.assertEqual(session.where, [('line', 'plugin_line')] * 2)
        finally:
            modules.cleanup()


_engine_copies = []


def fresh_engine(modules):
    """A new copy of the engine under a new name: hooks registered by other
    tests know nothing of its code objects."""
    name = 'tt_copy%d' % len(_engine_copies)
    source = open(os.path.splitext(tinytemplate.__file__)[0] + '.py').read()
    modules.write(name, source)
    engine = modules.import_(name)
    _engine_copies.append(engine)
    return engine


class MisbehavingHooks(TemplateCase):
    """A hook that raises or answers in the wrong shape neither breaks the
    program nor leaves its error behind; what it was asked for counts as
    not done."""

    def setUp(self):
        TemplateCase.setUp(self)
        self.modules = support.TempModules()
        self.main = self.templates.write('probe.tpl', 'say probe(1)\nsay probe(2)\n')

    def tearDown(self):
        TemplateCase.tearDown(self)
        self.modules.cleanup()

    def hook(self, method, answer):
        engine = fresh_engine(self.modules)
        hook = Misbehaving(method, answer)
        hook.engine = lambda: engine
        hook.paths = [(FILTERS, 0), (source_prefix(engine), 1)]
        return hook

    def run_program(self, hook, commands=(), breakpoint=2, cond=None):
        session = self.session(commands, hook=hook)
        tracer.set_break(self.main, breakpoint, 1, 0, cond, 0)
        seen = []

        def probe(value):
            seen.append((tracer.sub_language_get_active_hook(tracer.get_current_tstate_id()),
                         sys.exc_info()))
            return value
        engine = hook.engine()
        try:
            output = support.run_traced(engine.render, self.main, {'probe': probe})
        finally:
            hook.park()
        return session, output, seen

    def test_failed_loading_leaves_the_hook_pending(self):
        code = tinytemplate.exec_line.func_code
        cases = [
            ('_GetMarkerFrames', RuntimeError('markers fail')),
            ('_GetMarkerFrames', (tinytemplate.render.func_code,)),
            ('_GetMarkerFrames', [tinytemplate.render.func_code, 'not code']),
            ('_GetModulePaths', KeyError('paths fail')),
            ('_GetModulePaths', 'not a list'),
            ('_GetModulePaths', (('x', 1),)),
            ('_GetModulePaths', []),
            ('_GetSubLanguageFrames', SystemExit(3)),
            ('_GetSubLanguageFrames', [code, None]),
            ('_GetSubLanguageFrames', []),
        ]
        for method, answer in cases:
            hook = self.hook(method, answer)
            session, output, seen = self.run_program(hook)
            self.assertEqual(output, '1\n2\n', (method, answer))
            self.assertEqual(seen, [(None, (None, None, None))] * 2, (method, answer))
            self.assertEqual(session.where, [], (method, answer))
            self.assertTrue(hook.recorded.count(method) > 1, (method, answer, hook.recorded))
            tracer.clear_all_breaks()

    def test_odd_module_path_entries_are_passed_over(self):
        # The valid entries hide what they hide, in their order, as if the
        # odd ones were not there; a list of odd entries only hides nothing.
        odd_entries = [(ENGINE,), (ENGINE, 1, 2), (1, ENGINE), (ENGINE, 'one'), [ENGINE, 1], None,
                       (ENGINE, 1L << 40)]
        runs = {}
        for name, odd in [('plain', None), ('odd', odd_entries), ('odd only', odd_entries)]:
            self.server = support.server().prepare()
            hook = self.hook('_GetModulePaths', None)
            paths = [(FILTERS, 0), (source_prefix(hook.engine()), 1)]
            if name == 'plain':
                hook.answer = paths
            elif name == 'odd':
                hook.answer = odd[:3] + paths[:1] + odd[3:] + paths[1:] + odd
            else:
                hook.answer = list(odd)
            session, output, seen = self.run_program(hook, ['step_into'] * 40)
            self.assertEqual(output, '1\n2\n', name)
            # Loaded: active while the template runs.
            self.assertEqual(seen, [(hook, (None, None, None))] * 2, name)
            self.assertEqual(hook.recorded.count('_GetModulePaths'), 1, name)
            runs[name] = session.where
            tracer.clear_all_breaks()
        self.assertEqual(runs['odd'], runs['plain'])
        self.assertNotEqual(runs['odd only'], runs['plain'])

    def test_failing_stop_test_means_no_stop(self):
        for answer in [RuntimeError('stop fails'), NoTruth()]:
            hook = self.hook('_StopHere', answer)
            session, output, seen = self.run_program(hook, ['step_into'])
            self.assertEqual(output, '1\n2\n')
            self.assertEqual(seen, [(hook, (None, None, None))] * 2)
            # Only the shown Python code stops when stepping.
            self.assertEqual(session.where, [], answer)
            tracer.clear_all_breaks()

    def test_misshapen_translation_matches_no_breakpoint(self):
        for answer in [RuntimeError('translate fails'), ['probe.tpl', 1], ('probe.tpl',),
                       (1, 'probe.tpl'), ('probe.tpl', 'one'), None]:
            hook = self.hook('_TranslateFrame', answer)
            session, output, seen = self.run_program(hook)
            self.assertEqual(output, '1\n2\n')
            self.assertEqual(self.server.stops, [], answer)
            tracer.clear_all_breaks()

    def test_failing_condition_stops_at_the_breakpoint(self):
        hook = self.hook('_Eval', ZeroDivisionError('condition fails'))
        session, output, seen = self.run_program(hook, cond='n > 0', breakpoint=2)
        self.assertEqual(session.where, [('probe.tpl', 2)])
        self.assertEqual(seen, [(hook, (None, None, None))] * 2)

    def test_hook_that_resets_the_tracer(self):
        # Thread records are freed under the hook's feet; the program goes
        # on untraced.
        for method in ['_GetMarkerFrames', '_GetSubLanguageFrames', '_StopHere']:
            hook = self.hook(None, None)
            original = getattr(hook, method)

            def resetting(*args):
                tracer.reset()
                return original(*args)
            setattr(hook, method, resetting)
            session, output, seen = self.run_program(hook, ['step_into'])
            self.assertEqual(output, '1\n2\n', method)
            self.assertEqual(session.where, [], method)

    def test_failing_step_out_frame_is_an_error_of_step_out(self):
        hook = self.hook('_GetStepOutFrame', LookupError('no step out'))
        session, output, seen = self.run_program(hook, ['step_out'], breakpoint=1)
        self.assertEqual(output, '1\n2\n')
        self.assertEqual([e.__class__ for e in session.errors], [LookupError])
        self.assertEqual(session.where, [('probe.tpl', 1)])


if __name__ == '__main__':
    support.main()
