"""Breakpoints in a sub-language: the hook names the file and line of its
key frames and evaluates conditions; whatever shape its answers take, the
hit test neither crashes nor leaves an error behind."""
import sys

import support
from support import tracer, unittest

TEMPLATE = '''\
def step(n):
    return n

def render(items):
    out = []
    for n in items:
        out.append(step(n))
    return out
'''


class Hook(object):
    def __init__(self, module):
        self.module = module
        self.translate = lambda frame: ('page.tpl', frame.f_locals['n'])
        self.translations = 0
        self.evals = []

    def _GetMarkerFrames(self):
        return [self.module.render.func_code]

    def _GetModulePaths(self):
        return [('/nonexistent-prefix/', 0)]

    def _GetSubLanguageFrames(self):
        return [self.module.step.func_code]

    def _StopHere(self, frame, event, action):
        return event == 1 and action == 1  # line events, as the hit test asks

    def _TranslateFrame(self, frame, flag):
        self.translations += 1
        return self.translate(frame)

    def _Eval(self, text, frame):
        self.evals.append(text)
        return eval(text, {}, {'n': frame.f_locals['n']})

    def _GetStepOutFrame(self, frame):
        return frame.f_back


# One template module and one registered hook for all the tests: a hook
# cannot be unregistered.
MODS = support.TempModules()
support.at_end(MODS.cleanup)
MODS.write('template', TEMPLATE)
HOOK = Hook(MODS.import_('template'))
support.server().prepare()
tracer.register_sub_language_hook(HOOK)


class SubLanguageBreakpointTest(unittest.TestCase):
    hook = HOOK

    def setUp(self):
        self.server = support.server().prepare()
        self.hook.translate = lambda frame: ('page.tpl', frame.f_locals['n'])
        self.hook.translations = 0
        del self.hook.evals[:]

    def tearDown(self):
        tracer.clear_all_breaks()

    def render(self, items):
        return support.run_traced(self.hook.module.render, items)

    def stopped_at(self):
        return [(s.funcname, s.lineno) for s in self.server.stops]

    def test_breakpoint_on_a_template_line(self):
        bp = tracer.set_break('page.tpl', 2, 1, 0, None, 0)
        self.assertEqual(self.render([1, 2, 3]), [1, 2, 3])
        self.assertEqual(self.stopped_at(), [('step', 2)])
        self.assertEqual(tracer.get_breaks('page.tpl', 2), [(bp, 1, 0, None, 0, 1)])

    def test_conditions_go_to_the_hook(self):
        tracer.set_break('page.tpl', 3, 1, 0, 'n * 2 == 6', 0)
        tracer.set_break('page.tpl', 4, 1, 0, 'n * 2 == 0', 0)
        tracer.set_break('page.tpl', 5, 1, 0, 'undefined_name', 0)
        self.render([3, 4, 5])
        # Each line event is counted once, though both the sub-language stop
        # test and the line handler ask about it.
        self.assertEqual(self.hook.evals, ['n * 2 == 6', 'n * 2 == 0', 'undefined_name'])
        self.assertEqual([tracer.get_breaks('page.tpl', n)[0][5] for n in (3, 4, 5)], [1, 1, 1])
        self.assertEqual(len(self.server.stops), 2)

    def test_answers_of_the_wrong_shape_never_stop(self):
        def raising(frame):
            raise RuntimeError('translation fails')
        shapes = [lambda f: None, lambda f: ('page.tpl',), lambda f: (2, 'page.tpl'),
                  lambda f: ('page.tpl', 'two'), lambda f: ['page.tpl', 2], lambda f: 'page.tpl',
                  lambda f: ('page.tpl', 2 ** 40), raising]
        tracer.set_break('page.tpl', 2, 1, 0, None, 0)
        for shape in shapes:
            self.hook.translate = shape
            self.hook.translations = 0
            self.assertEqual(self.render([2]), [2])
            self.assertEqual(sys.exc_info(), (None, None, None))
            self.assertTrue(self.hook.translations > 0)
        self.assertEqual(self.server.stops, [])
        self.assertEqual(tracer.get_breaks('page.tpl', 2)[0][5], 0)

    def test_longer_tuples_and_long_line_numbers_are_taken(self):
        self.hook.translate = lambda frame: ('page.tpl', long(frame.f_locals['n']), 'extra')
        tracer.set_break('page.tpl', 2, 1, 0, None, 0)
        self.render([2])
        self.assertEqual(self.stopped_at(), [('step', 2)])


if __name__ == '__main__':
    support.main()
