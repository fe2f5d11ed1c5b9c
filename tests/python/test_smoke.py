import support
from support import tracer


class ModuleLoads(support.unittest.TestCase):
    def test_name_and_method_count(self):
        names = [n for n in dir(tracer) if not n.startswith('__')]
        # and stop_thread, set_options, start_trace_everywhere, stop_trace_everywhere,
        # thread_frames, change_break, clear_break
        self.assertEqual(len(names), 62 + 7)
        self.assertEqual(tracer.__name__, support.MODULE_NAME)


if __name__ == '__main__':
    support.main()
