"""The breakpoint store seen through its methods: ids, listings, changes
from the server, clearing, argument errors and leaks. Nothing here needs a
traced program."""
import support
from support import tracer, unittest

A = '/tmp/tvelkor-bpstore/a.py'
B = '/tmp/tvelkor-bpstore/b.py'


class StoreTest(unittest.TestCase):
    def setUp(self):
        support.server().prepare()

    def tearDown(self):
        tracer.clear_all_breaks()

    def test_ids_count_up_and_two_breaks_on_one_line_are_listed_newest_first(self):
        first = tracer.set_break(A, 10, 1, 0, None, 0)
        second = tracer.set_break(A, 10, 1, 1, 'x > 1', 3)
        self.assertEqual(second, first + 1)
        self.assertEqual(tracer.get_breaks(A, 10),
                         [(second, 1, 1, 'x > 1', 3, 0), (first, 1, 0, None, 0, 0)])
        tracer.clear_breaks(A, 10)
        self.assertEqual(tracer.get_breaks(A, 10), [])
        self.assertEqual(tracer.get_file_breaks(A), [])

    def test_same_line_of_two_files_is_kept_apart(self):
        a = tracer.set_break(A, 10, 1, 0, None, 0)
        b = tracer.set_break(B, 10, 1, 0, None, 0)
        tracer.enable_breaks(A, 10, 0)
        tracer.ignore_breaks(B, 10, 7)
        tracer.set_breaks_cond(A, 10, 'y')
        self.assertEqual(tracer.get_breaks(A, 10), [(a, 0, 0, 'y', 0, 0)])
        self.assertEqual(tracer.get_breaks(B, 10), [(b, 1, 0, None, 7, 0)])
        tracer.clear_breaks(A, 10)
        self.assertEqual(tracer.get_breaks(A, 10), [])
        self.assertEqual(tracer.get_breaks(B, 10), [(b, 1, 0, None, 7, 0)])

    def test_get_file_breaks_lists_every_line_of_the_file(self):
        ids = [tracer.set_break(A, line, 1, 0, None, 0) for line in (3, 300, 30000)]
        tracer.set_break(B, 3, 1, 0, None, 0)
        found = sorted(tracer.get_file_breaks(A))
        self.assertEqual(found, [(3, ids[0], 1, 0, None, 0, 0), (300, ids[1], 1, 0, None, 0, 0),
                                 (30000, ids[2], 1, 0, None, 0, 0)])

    def test_flags_are_stored_as_sixteen_bits_and_enable_stores_one_or_zero(self):
        cases = [(1, 1), (0, 0), (65536, 0), (65537, 1), (-1, 1)]
        for given, listed in cases:
            tracer.clear_all_breaks()
            bp = tracer.set_break(A, 5, given, given, None, 0)
            self.assertEqual(tracer.get_breaks(A, 5), [(bp, listed, listed, None, 0, 0)], given)
        tracer.enable_breaks(A, 5, 42)
        self.assertEqual(tracer.get_breaks(A, 5)[0][1], 1)
        tracer.enable_breaks(A, 5, 0)
        self.assertEqual(tracer.get_breaks(A, 5)[0][1], 0)

    def test_ignore_counts_take_any_int(self):
        tracer.set_break(A, 5, 1, 0, None, 0)
        for count in (5, 0, -3):
            tracer.ignore_breaks(A, 5, count)
            self.assertEqual(tracer.get_breaks(A, 5)[0][4], count)

    def test_conditions(self):
        tracer.set_break(A, 5, 1, 0, 'a', 0)
        tracer.set_breaks_cond(A, 5, '')
        self.assertEqual(tracer.get_breaks(A, 5)[0][3], '')
        tracer.set_breaks_cond(A, 5, 'b == 2')
        self.assertEqual(tracer.get_file_breaks(A)[0][4], 'b == 2')
        tracer.set_breaks_cond(A, 5, None)
        self.assertEqual(tracer.get_breaks(A, 5)[0][3], None)

    def test_condition_of_the_wrong_type_removes_the_condition_and_raises(self):
        tracer.set_break(A, 5, 1, 0, 'a', 0)
        self.assertRaises(TypeError, tracer.set_breaks_cond, A, 5, 42)
        self.assertEqual(tracer.get_breaks(A, 5)[0][3], None)
        # Nothing is left pending: the next call works.
        self.assertEqual(tracer.get_breaks(A, 5)[0][3], None)

    def test_set_break_with_a_condition_of_the_wrong_type_uses_up_its_id(self):
        first = tracer.set_break(A, 5, 1, 0, None, 0)
        self.assertRaises(MemoryError, tracer.set_break, A, 6, 1, 0, 12, 0)
        self.assertEqual(tracer.get_breaks(A, 6), [])
        self.assertEqual(tracer.set_break(A, 6, 1, 0, None, 0), first + 2)

    def test_unknown_file_or_line_changes_nothing(self):
        bp = tracer.set_break(A, 5, 1, 0, None, 0)
        for f, line in ((A, 6), (B, 5)):
            self.assertEqual(tracer.clear_breaks(f, line), None)
            self.assertEqual(tracer.enable_breaks(f, line, 0), None)
            self.assertEqual(tracer.ignore_breaks(f, line, 3), None)
            self.assertEqual(tracer.set_breaks_cond(f, line, 'q'), None)
        self.assertEqual(tracer.get_breaks(A, 5), [(bp, 1, 0, None, 0, 0)])

    def test_clear_all_keeps_ids_counting_and_reset_starts_them_again(self):
        tracer.set_break(A, 5, 1, 0, None, 0)
        bp = tracer.set_break(B, 9, 1, 0, None, 0)
        tracer.clear_all_breaks()
        self.assertEqual(tracer.get_file_breaks(A) + tracer.get_file_breaks(B), [])
        self.assertEqual(tracer.set_break(A, 5, 1, 0, None, 0), bp + 1)
        tracer.reset()
        self.assertEqual(tracer.get_breaks(A, 5), [])
        self.assertEqual(tracer.set_break(A, 5, 1, 0, None, 0), 1)

    def test_changed_lists_are_empty_without_hits(self):
        tracer.set_break(A, 5, 1, 1, None, 0)
        self.assertEqual(tracer.get_changed_bps_lists(), ([], []))

    def test_argument_errors_come_from_the_parser(self):
        calls = [
            (tracer.set_break, (A, 5, 1, 0, None)),
            (tracer.set_break, (5, 5, 1, 0, None, 0)),
            (tracer.clear_breaks, (A,)),
            (tracer.enable_breaks, (A, 'x', 1)),
            (tracer.ignore_breaks, (A, 5)),
            (tracer.set_breaks_cond, (A, 5)),
            (tracer.get_breaks, (None, 5)),
            (tracer.get_file_breaks, ()),
            (tracer.get_changed_bps_lists, (1,)),
        ]
        for method, args in calls:
            self.assertRaises(TypeError, method, *args)
        self.assertEqual(tracer.clear_all_breaks('ignored', 1), None)

    def test_very_long_file_names_are_kept_exactly(self):
        name = '/' + 'x' * 40000 + '.py'
        bp = tracer.set_break(name, 5, 1, 0, None, 0)
        self.assertEqual(tracer.get_file_breaks(name), [(5, bp, 1, 0, None, 0, 0)])
        self.assertEqual(tracer.get_breaks(name[:-1], 5), [])

    def test_methods_before_init_do_not_crash(self):
        code = '\n'.join([
            'from support import tracer',
            'try:',
            '    tracer.set_break("a.py", 1, 1, 0, None, 0)',
            'except RuntimeError:',
            '    print "refused"',
            'print tracer.get_breaks("a.py", 1), tracer.get_file_breaks("a.py")',
            'tracer.clear_breaks("a.py", 1); tracer.enable_breaks("a.py", 1, 0)',
            'print tracer.get_changed_bps_lists()',
        ])
        rc, out, err = support.run_subprocess(code)
        self.assertEqual((rc, out.splitlines()), (0, ['refused', '[] []', '([], [])']), err)

    def test_set_and_clear_cycles_do_not_leak(self):
        def scenario():
            tracer.set_break(A, 5, 1, 0, 'x', 0)
            tracer.set_break(A, 5, 1, 1, None, 2)
            tracer.set_breaks_cond(A, 5, 'y')
            tracer.get_breaks(A, 5)
            tracer.get_file_breaks(A)
            tracer.clear_breaks(A, 5)
            tracer.set_break(B, 7, 1, 0, None, 0)
            tracer.clear_all_breaks()
            tracer.get_changed_bps_lists()
        self.assertEqual(support.count_refs_growth(scenario), 0)


if __name__ == '__main__':
    support.main()
