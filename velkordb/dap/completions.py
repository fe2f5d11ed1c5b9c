"""Completion of what the user types in the editor's debug console, in a
stopped frame: names of the frame (locals, globals, builtins, keywords),
attributes after a dot, keys and indexes after a bracket.

The object before a dot or a bracket is reached only through names and
attributes (as Python's own completer does): no call in the typed text
runs. Reading it and listing what it holds may still run code of its
class (a property, __getattr__, keys()); the kinds of attributes are read
from the class dictionaries, without getting them.
"""
import keyword
import re
import types

LIMIT = 500         # items in one answer

_NAME_TAIL = re.compile(r'(?:^|[^\w.])([A-Za-z_]\w*)?$')
_ATTRIBUTE_TAIL = re.compile(r'(?:^|[^\w.])([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)\.(\w*)$')
_KEY_TAIL = re.compile(r'''(?:^|[^\w.])([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)\[(['"]?)([^'"\[\]]*)$''')


class Item(object):

    def __init__(self, label, kind, text=None):
        self.label = label
        self.kind = kind
        self.text = text

    def __repr__(self):
        return '<Item %s %s>' % (self.label, self.kind)


def complete(text, evaluate, names):
    """(items, length of the text they replace) for the end of `text`.
    `evaluate(expression)` gives the value of a dotted name (or raises);
    `names()` gives [(name, value)] of the frame, innermost scope first."""
    match = _KEY_TAIL.search(text)
    if match is not None:
        expression, quote, prefix = match.groups()
        return _keys(_value(evaluate, expression), quote, prefix), len(quote) + len(prefix)
    match = _ATTRIBUTE_TAIL.search(text)
    if match is not None:
        expression, prefix = match.groups()
        return _attributes(_value(evaluate, expression), prefix), len(prefix)
    match = _NAME_TAIL.search(text)
    if match is None or (text and text[-1].isdigit() and match.group(1) is None):
        return [], 0
    prefix = match.group(1) or ''
    return _names(names(), prefix), len(prefix)


class _Missing(object):
    pass


def _value(evaluate, expression):
    try:
        return evaluate(expression)
    except Exception:
        return _Missing


def _names(scopes, prefix):
    seen = {}
    items = []
    for name, value in scopes:
        if name in seen or not name.startswith(prefix):
            continue
        if name.startswith('_') and not prefix.startswith('_') and \
                name.startswith('__') and name.endswith('__'):
            continue
        seen[name] = 1
        items.append(Item(name, _kind(value)))
    for name in keyword.kwlist:
        if name.startswith(prefix) and name not in seen:
            items.append(Item(name, 'keyword'))
    return _limited(items)


def _attributes(value, prefix):
    if value is _Missing:
        return []
    try:
        names = dir(value)
    except Exception:
        return []
    items = []
    for name in names:
        if not isinstance(name, str) or not name.startswith(prefix):
            continue
        if name.startswith('_') and not prefix.startswith('_'):
            continue
        items.append(Item(name, _attribute_kind(value, name)))
    return _limited(items)


def _keys(value, quote, prefix):
    if value is _Missing:
        return []
    items = []
    try:
        if isinstance(value, (list, tuple)):
            if quote:
                return []
            keys = range(min(len(value), LIMIT))
        elif isinstance(value, dict) or callable(getattr(value, 'keys', None)):
            keys = list(value.keys())
        else:
            return []
    except Exception:
        return []
    for key in keys:
        if quote:
            if not isinstance(key, (str, unicode)) or not _starts(key, prefix):
                continue
            if quote in key or '\\' in key or '\n' in key:
                text = repr(key)
            else:
                text = quote + key + quote
        else:
            try:
                text = repr(key)
            except Exception:
                continue
            if not text.startswith(prefix):
                continue
        items.append(Item(text, 'value', text + ']'))
        if len(items) >= LIMIT:
            break
    if not isinstance(value, (list, tuple)):
        items.sort(key=lambda item: item.label)
    return items


def _starts(text, prefix):
    try:
        return text.startswith(prefix)
    except UnicodeError:
        return False


def _limited(items):
    items.sort(key=lambda item: item.label)
    return items[:LIMIT]


def _kind(value):
    if isinstance(value, types.ModuleType):
        return 'module'
    if isinstance(value, (type, types.ClassType)):
        return 'class'
    if isinstance(value, (types.FunctionType, types.BuiltinFunctionType, types.MethodType)):
        return 'function'
    return 'variable'


def _attribute_kind(value, name):
    """The kind of an attribute, found without running its code: in the
    object's own dictionary, else in its class's and their bases'."""
    kind = getattr(value, '__class__', None) or type(value)
    for holder in [value] + _classes(kind):
        namespace = getattr(holder, '__dict__', None)
        try:
            if name not in namespace:
                continue
            found = namespace[name]
        except Exception:
            continue
        if isinstance(found, property):
            return 'property'
        if holder is not value and isinstance(found, (types.FunctionType, staticmethod,
                                                      classmethod)):
            return 'method'
        found_kind = _kind(found)
        if found_kind == 'variable' and not isinstance(value, types.ModuleType):
            return 'field'
        return found_kind
    return 'field'


def _classes(kind):
    """A class and its bases, in lookup order (classic classes too)."""
    mro = getattr(kind, '__mro__', None)
    if isinstance(mro, tuple):
        return list(mro)
    result = [kind]
    for base in getattr(kind, '__bases__', ()):
        for item in _classes(base):
            if item not in result:
                result.append(item)
    return result
