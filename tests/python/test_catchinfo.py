"""The catch-info list: filing by code name, the module and class tests,
search failures that mean "no entry", and the two printing questions as the
catch-info modes ask them."""
import sys

import support
from support import tracer
import exc_support
from exc_support import CatchInfo

PROGRAM = '''\
def show():
    raise KeyError                       # show raise

class Shower(object):
    def show(self):
        raise KeyError                   # method raise

def call_method():
    Shower().show()
'''


class CatchInfoTest(support.unittest.TestCase):
    def setUp(self):
        self.mods = support.TempModules()
        self.path = self.mods.write('catchprog', PROGRAM)
        self.prog = self.mods.import_('catchprog')

    def tearDown(self):
        tracer.stop_trace()
        tracer.set_exc_catch_info_list([])
        self.mods.cleanup()

    def stops_with(self, infos, func, mode=4, reset_between=False):
        server = support.server().prepare(exc_mode=mode)
        tracer.set_exc_catch_info_list(infos)
        if reset_between:
            tracer.reset()
        exc_support.run_isolated(func)
        return [s.funcname for s in exc_support.exception_stops(server, 'catchprog.py')]

    def test_printing_frame(self):
        self.assertEqual(['show'], self.stops_with([CatchInfo('show')], self.prog.show))
        self.assertEqual([], self.stops_with([CatchInfo('show', prints=False)], self.prog.show))
        self.assertEqual([], self.stops_with([], self.prog.show))
        self.assertEqual([], self.stops_with([CatchInfo('other')], self.prog.show))

    def test_first_matching_instance_wins(self):
        infos = [CatchInfo('show', mod_name='elsewhere', prints=True),
                 CatchInfo('show', mod_name='*', prints=False)]
        self.assertEqual([], self.stops_with(infos, self.prog.show))
        infos = [CatchInfo('show', mod_name='catchprog', prints=True),
                 CatchInfo('show', mod_name='*', prints=False)]
        self.assertEqual(['show'], self.stops_with(infos, self.prog.show))

    def test_non_string_module_name_is_passed_over(self):
        infos = [CatchInfo('show', mod_name=None, prints=False), CatchInfo('show')]
        self.assertEqual(['show'], self.stops_with(infos, self.prog.show))

    def test_missing_containing_class_ends_the_search(self):
        broken = CatchInfo('show', prints=False)
        del broken.containing_class
        self.assertEqual([], self.stops_with([broken, CatchInfo('show')], self.prog.show))
        self.assertFalse(sys.exc_info()[0])

    def test_containing_class(self):
        named = [CatchInfo('show', containing_class='Shower')]
        self.assertEqual([], self.stops_with(named, self.prog.show))
        self.assertEqual(['show'], self.stops_with(named, self.prog.call_method))
        other = [CatchInfo('show', containing_class='Other')]
        self.assertEqual([], self.stops_with(other, self.prog.call_method))

    def test_attributes_are_read_at_each_search(self):
        info = CatchInfo('show', prints=False)
        self.assertEqual([], self.stops_with([info], self.prog.show))
        server = support.server().prepare(exc_mode=5)
        tracer.set_exc_catch_info_list([info])
        info.prints = True
        exc_support.run_isolated(self.prog.show)
        self.assertEqual(['show'], [s.funcname for s in exc_support.exception_stops(server, 'catchprog.py')])

    def test_table_survives_reset(self):
        self.assertEqual(['show'], self.stops_with([CatchInfo('show')], self.prog.show, reset_between=True))

    def test_item_without_co_name_fails_after_filing_the_first(self):
        support.server().prepare(exc_mode=4)
        self.assertRaises(AttributeError, tracer.set_exc_catch_info_list,
                          [CatchInfo('show'), CatchInfo('x'), object()])
        server = support.server().prepare(exc_mode=4)
        exc_support.run_isolated(self.prog.show)
        self.assertEqual(['show'], [s.funcname for s in exc_support.exception_stops(server, 'catchprog.py')])

    def test_list_growing_while_it_is_read(self):
        # Each co_name read adds an item: the items added are not read, so
        # the walk ends with the list as given.
        infos = []

        class Growing(CatchInfo):
            reads = 0

            def __getattribute__(self, name):
                if name == 'co_name' and Growing.reads < 100000:
                    Growing.reads += 1
                    infos.append(Growing('show'))
                return CatchInfo.__getattribute__(self, name)
        infos.extend([Growing('show'), Growing('show')])
        support.server().prepare(exc_mode=4)
        tracer.set_exc_catch_info_list(infos)
        self.assertEqual(Growing.reads, 2)

    def test_argument_must_be_a_list(self):
        self.assertRaises(TypeError, tracer.set_exc_catch_info_list, (CatchInfo('show'),))
        self.assertRaises(TypeError, tracer.set_exc_catch_info_list)

    def test_failing_truth_test_means_not_printing(self):
        class Bad(object):
            def __nonzero__(self):
                raise ValueError('no truth')
        self.assertEqual([], self.stops_with([CatchInfo('show', prints=Bad())], self.prog.show))


if __name__ == '__main__':
    support.main()
