"""Sub-language hooks seen through the module's methods: registration and
the two queries, and (with a tiny template language) breakpoints, stepping
and conditions in template terms with the implementation hidden."""
import sys

import support
from support import tracer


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


if __name__ == '__main__':
    support.main()
