"""How the debug adapter shows values: reprs that fail or run long,
children of each kind of container with paging, and objects that fight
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


def names(children):
    return [child[0] for child in children]


class Values(unittest.TestCase):

    def test_reprs(self):
        self.assertEqual(values.safe_repr(BadRepr()), '<repr of BadRepr failed>')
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

    def test_shapes(self):
        cases = [(1, (0, 0)), ('text', (0, 0)), (None, (0, 0)), (len, (0, 0)),
                 ([1, 2], (2, 0)), ((1,), (1, 0)), ({'a': 1}, (0, 1)), (Slotted(), (0, 1)),
                 (OldStyle(), (0, 1)), (Hostile(), (0, 0)), (set([1, 2, 3]), (3, 0))]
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
