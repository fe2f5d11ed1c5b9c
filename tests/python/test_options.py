"""set_options: our extensions, switched on by name; with every option at 0
the module behaves as it always has."""
import support
from support import tracer

DEFAULTS = {'fast_running': 0, 'precise_handlers': 0, 'native_breakpoints': 0}
# What this run of the suite set at start (support reads it from the
# environment); every test leaves the options so.
IN_FORCE = support.OPTIONS


class Options(support.unittest.TestCase):

    def setUp(self):
        tracer.set_options(DEFAULTS)

    def tearDown(self):
        tracer.set_options(IN_FORCE)

    def test_empty_dict_reports_the_options_in_force(self):
        self.assertEqual(tracer.set_options({}), DEFAULTS)
        self.assertEqual(tracer.set_options(IN_FORCE), IN_FORCE)

    def test_set_values_are_reported_and_kept(self):
        answer = tracer.set_options({'precise_handlers': 1})
        self.assertEqual(answer['precise_handlers'], 1)
        self.assertEqual(tracer.set_options({})['precise_handlers'], 1)
        self.assertEqual(tracer.set_options({'fast_running': True})['fast_running'], 1)

    def test_bad_items_name_the_option_and_change_nothing(self):
        cases = [
            ({'no_such_option': 1}, ValueError, 'no_such_option'),
            ({1: 1}, ValueError, '1'),
            ({'fast_running': '1'}, TypeError, 'fast_running'),
            ({'fast_running': 1.0}, TypeError, 'fast_running'),
            ({'fast_running': None}, TypeError, 'fast_running'),
            ({'precise_handlers': 2 ** 40}, ValueError, 'precise_handlers'),
        ]
        for options, error, name in cases:
            # A good item beside the bad one must not take effect either.
            items = {'precise_handlers': 7}
            items.update(options)
            try:
                tracer.set_options(items)
            except error, e:
                self.assertTrue(name in str(e), (options, str(e)))
            else:
                self.fail('%r was accepted' % (options,))
            self.assertEqual(tracer.set_options({}), DEFAULTS, options)

    def test_not_a_dict(self):
        self.assertRaises(TypeError, tracer.set_options, [('fast_running', 1)])
        self.assertRaises(TypeError, tracer.set_options)

    def test_init_and_reset_keep_them(self):
        tracer.set_options({'precise_handlers': 1})
        support.server().prepare()
        tracer.reset()
        self.assertEqual(tracer.set_options({})['precise_handlers'], 1)


if __name__ == '__main__':
    support.main()
