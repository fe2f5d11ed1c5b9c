"""How the debug adapter shows values: reprs that fail or run long, reprs
of big and deep containers that cost what they show, children of each
kind of container with paging and a stable order, and objects that fight
back."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from velkordb.dap import values


class BadRepr(object):
    def __repr__(self):
        raise RuntimeError('no')


class Slotted(object):
    __slots__ = ('a', 'b')

    def __init__(self):
        self.a = 1          # b is never set


class Hostile(object):
    def __getattribute__(self, name):
        raise ValueError(name)


class OldStyle:
    def __init__(self):
        self.x = 1


class Counted(object):
    """Counts the reprs made of its instances."""
    made = 0

    def __repr__(self):
        Counted.made = Counted.made + 1
        return 'C'


class SpentBudget(object):
    def spent(self):
        return True


class Many(object):
    def __init__(self, count):
        for i in range(count):
            setattr(self, 'a%04d' % i, i)


def names(children):
    return [child[0] for child in children]


class Values(unittest.TestCase):

    def test_reprs(self):
        self.assertEqual(values.safe_repr(BadRepr()), '<repr of BadRepr raised RuntimeError: no>')
        self.assertEqual(values.safe_repr([1, BadRepr()]),
                         '<repr of list raised RuntimeError: no>')
        self.assertEqual(values.safe_repr('x' * 20, 10), "'xxxxxxxxx...")
        # Non-ASCII characters as themselves, in containers too; bytes,
        # control and invisible characters as Python escapes them.
        self.assertEqual(values.safe_repr(u'\xe9'), u"u'\xe9'")
        self.assertEqual(values.safe_repr([u'\u65e5', ('\xc3\xa9',), {u'k': set([u"\u2019'"])}]),
                         u"[u'\u65e5', ('\\xc3\\xa9',), {u'k': set([u\"\u2019'\"])}]")
        self.assertEqual(values.safe_repr(u'\x00\xa0\u200b\U000e0001\n'),
                         "u'\\x00\\xa0\\u200b\\U000e0001\\n'")
        self.assertEqual(values.safe_repr([u'\xe9' * 50] * 100, 20), u"[u'%s..." % (u'\xe9' * 17))
        self.assertEqual(values.type_name(OldStyle()), 'OldStyle')
        self.assertEqual(values.safe_repr(Counted(), budget=SpentBudget()), values.OUT_OF_TIME)

    def test_reprs_of_built_in_containers_as_the_interpreter_writes_them(self):
        loop = [1]
        loop.append(loop)
        cases = [[], [1, 'a'], (), (1,), (1, 2), {}, {'a': [1, (2,)]}, loop, set(), set([3]),
                 frozenset([1, 2]), u'text', 'x' * 50]
        for value in cases:
            self.assertEqual(values.safe_repr(value), repr(value), value)

    def test_a_big_container_costs_what_its_repr_shows(self):
        Counted.made = 0
        text = values.safe_repr([Counted() for i in range(100000)], 30)
        self.assertEqual(text, '[C, C, C, C, C, C, C, C, C, C,...')
        self.assertTrue(Counted.made < 20, Counted.made)
        text = values.safe_repr(dict([(i, [i]) for i in range(200000)]), 20)
        self.assertTrue(text.startswith('{0: [0], 1: [1], 2: '), text)
        self.assertEqual(len(values.safe_repr('y' * 5000000)), values.MAX_REPR + 3)
        nested = []
        inner = nested
        for i in range(300):
            inner.append([])
            inner = inner[0]
        depth = values.MAX_DEPTH + 1     # levels shown, then one whose items are not
        self.assertEqual(values.safe_repr(nested), '[' * depth + '...' + ']' * depth)

    def test_shapes(self):
        most = values.MAX_CHILDREN
        cases = [(1, (0, 0)), ('text', (0, 0)), (None, (0, 0)), (len, (0, 0)),
                 ([1, 2], (2, 0)), ((1,), (1, 0)), ({'a': 1}, (0, 1)), (Slotted(), (0, 1)),
                 (OldStyle(), (0, 1)), (Hostile(), (0, 0)), (set([1, 2, 3]), (3, 0)),
                 # More named children than a request without paging gets:
                 # indexed, which editors page.
                 (dict.fromkeys(range(most)), (0, most)),
                 (dict.fromkeys(range(most + 1)), (most + 1, 0)),
                 (Many(most + 1), (most + 1, 0))]
        for value, shape in cases:
            self.assertEqual(values.shape(value), shape, (value, shape))

    def test_children_and_their_expressions(self):
        self.assertEqual(values.children([5, 6]), [('[0]', 5, 0, '[0]'), ('[1]', 6, 1, '[1]')])
        # Keys in the order of their reprs.
        self.assertEqual(values.children({'b': 2, 1: 'one'}),
                         [("'b'", 2, 'b', "['b']"), ('1', 'one', 1, '[1]')])
        self.assertEqual(values.children(Slotted()), [('a', 1, 'a', '.a')])
        self.assertEqual(values.children(OldStyle()), [('x', 1, 'x', '.x')])
        self.assertEqual(values.children(Hostile()), [])
        self.assertEqual(values.children(set(['b', 'a'])), [('[0]', 'a', None, None),
                                                            ('[1]', 'b', None, None)])

    def test_paging_and_kinds(self):
        big = range(100)
        self.assertEqual(names(values.children(big, values.INDEXED, 95, 10)),
                         ['[95]', '[96]', '[97]', '[98]', '[99]'])
        self.assertEqual(values.children(big, values.NAMED), [])
        mapping = dict([(i, i) for i in range(10)])
        self.assertEqual(names(values.children(mapping, values.NAMED, 8)), ['8', '9'])
        self.assertEqual(values.children(mapping, values.INDEXED), [])
        big = dict([('k%d' % i, i) for i in range(50000)])
        self.assertEqual(values.children(big, values.NAMED), [])
        cache = {}
        self.assertEqual(names(values.children(big, values.INDEXED, 1, 2, cache)),
                         ["'k1'", "'k10'"])
        self.assertEqual(names(values.children(big, values.INDEXED, 49998, 5, cache)),
                         ["'k9998'", "'k9999'"])
        self.assertEqual(values.children(Many(400), values.INDEXED, 399)[0][:2], ('a0399', 399))

    def test_order_of_children(self):
        # Numbers and texts of one kind in their natural order; a mix by repr.
        self.assertEqual(values.ordered([10, 2, 1.5, True]), [True, 1.5, 2, 10])
        self.assertEqual(values.ordered(['b', 'a']), ['a', 'b'])
        self.assertEqual(values.ordered([u'b', 'a', 2]), ['a', 2, u'b'])
        self.assertEqual(names(values.children(set([30, 4, 100]))), ['[0]', '[1]', '[2]'])
        self.assertEqual([child[1] for child in values.children(set([30, 4, 100]))],
                         [4, 30, 100])
        # Keys that evaluate back are reached by their repr; others not.
        self.assertEqual([child[3] for child in values.children({(1, 'a'): 1, Counted(): 2})],
                         ["[(1, 'a')]", None])

    def test_finding_a_child_by_its_name(self):
        self.assertEqual(values.find_child([5, 6], '[1]'), ('[1]', 6, 1, '[1]'))
        self.assertEqual(values.find_child([5, 6], '[2]'), None)
        self.assertEqual(values.find_child({'a': 1}, "'a'"), ("'a'", 1, 'a', "['a']"))
        # A literal key straight away, another by a walk.
        Counted.made = 0
        big = dict.fromkeys(range(100000), Counted())
        self.assertEqual(values.find_child(big, '99999')[1:3], (big[0], 99999))
        self.assertEqual(Counted.made, 0)
        odd = Counted()
        self.assertEqual(values.find_child({odd: 5}, 'C'), ('C', 5, odd, None))
        self.assertEqual(values.find_child(OldStyle(), 'x'), ('x', 1, 'x', '.x'))
        self.assertEqual(values.find_child(OldStyle(), 'y'), None)

    def test_setting_children(self):
        items = [1, 2]
        values.set_child(items, 1, 'two')
        self.assertEqual(items, [1, 'two'])
        mapping = {'a': 1}
        values.set_child(mapping, 'a', 5)
        self.assertEqual(mapping, {'a': 5})
        obj = OldStyle()
        values.set_child(obj, 'x', 9)
        self.assertEqual(obj.x, 9)
        self.assertRaises(TypeError, values.set_child, (1,), 0, 2)
        self.assertRaises(TypeError, values.set_child, set([1]), None, 2)


if __name__ == '__main__':
    unittest.main()
