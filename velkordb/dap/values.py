"""How the program's values are shown to an editor: a short repr, a type
name, and the children of containers (items of lists and dicts, members
of sets, attributes of objects), with the expression that reaches each.

Reprs run the program's own code; one that raises is shown as such
instead of failing the request.
"""
import types

from velkordb import text as textmod

MAX_REPR = 1000

_ATOMS = (int, long, float, complex, bool, str, unicode, types.NoneType, type,
          types.ClassType, types.FunctionType, types.BuiltinFunctionType, types.MethodType,
          types.CodeType)


def safe_repr(value, limit=MAX_REPR):
    try:
        text = textmod.readable_repr(value, limit)
        if not isinstance(text, (str, unicode)):
            text = str(text)
    except:
        return '<repr of %s failed>' % type_name(value)
    if limit is not None and len(text) > limit:
        text = text[:limit] + '...'
    return text


def type_name(value):
    kind = getattr(value, '__class__', None) or type(value)
    try:
        return kind.__name__
    except AttributeError:
        return type(value).__name__


# Kinds of children.
INDEXED = 'indexed'
NAMED = 'named'


def shape(value):
    """(indexed count, named count) of a value's children; (0, 0) for a
    value that does not expand."""
    if isinstance(value, _ATOMS):
        return 0, 0
    try:
        if isinstance(value, (list, tuple)):
            return len(value), 0
        if isinstance(value, dict):
            return 0, len(value)
        if _is_set(value):
            return len(value), 0
        return 0, len(_attribute_names(value))
    except:
        return 0, 0


def children(value, kind=None, start=0, count=None):
    """[(name, child, key, evaluate suffix or None)] of a value: `key` is
    what set_child takes. `kind` INDEXED or NAMED picks one kind only;
    start and count page through them."""
    result = []
    if isinstance(value, _ATOMS):
        return result
    if isinstance(value, (list, tuple)):
        if kind == NAMED:
            return result
        stop = len(value)
        if count:
            stop = min(stop, start + count)
        for index in range(start, stop):
            result.append(('[%d]' % index, value[index], index, '[%d]' % index))
        return result
    if _is_set(value):
        if kind == NAMED:
            return result
        members = _sorted_by_repr(list(value))
        return [('[%d]' % i, item, None, None) for i, item in page(enumerate(members),
                                                                    start, count)]
    if kind == INDEXED:
        return result
    if isinstance(value, dict):
        keys = _sorted_by_repr(value.keys())
        for key in page(keys, start, count):
            name = safe_repr(key, 200)
            result.append((name, value[key], key, '[%s]' % name))
        return result
    try:
        names = _attribute_names(value)
    except:
        names = []      # an object whose attributes cannot be listed shows none
    for name in page(names, start, count):
        try:
            child = getattr(value, name)
        except:
            continue
        result.append((name, child, name, '.' + name))
    return result


def set_child(value, key, new):
    """Makes a child named by `key` (from children) hold a new value; raises
    what the container raises (TypeError for a tuple)."""
    if isinstance(value, (list, dict)):
        value[key] = new
    elif isinstance(value, tuple) or _is_set(value) or key is None:
        raise TypeError("%s items cannot be changed" % type_name(value))
    else:
        setattr(value, key, new)


def _is_set(value):
    try:
        return isinstance(value, (set, frozenset))
    except NameError:     # 2.3's sets module only
        return False


def _attribute_names(value):
    names = []
    namespace = getattr(value, '__dict__', None)
    if isinstance(namespace, dict) or hasattr(namespace, 'keys'):
        try:
            names = [name for name in namespace.keys() if isinstance(name, str)]
        except:
            names = []
    for kind in _mro(type(value)):
        slots = kind.__dict__.get('__slots__', ())
        if isinstance(slots, str):
            slots = (slots,)
        for name in slots:
            if name not in ('__dict__', '__weakref__') and name not in names and \
                    hasattr(value, name):
                names.append(name)
    names.sort()
    return names


def _mro(kind):
    return getattr(kind, '__mro__', (kind,))


def _sorted_by_repr(items):
    keyed = [(safe_repr(item, 200), i, item) for i, item in enumerate(items)]
    keyed.sort()
    return [entry[2] for entry in keyed]


def page(items, start, count):
    """Items from `start` on, `count` of them (all of them for 0)."""
    items = list(items)
    if count:
        return items[start:start + count]
    return items[start:]
