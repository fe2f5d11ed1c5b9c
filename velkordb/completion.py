"""Completion of an expression typed in a stopped frame, for every front
end: names of the frame, attributes after a dot, keys and indexes after a
bracket. Each item has a label, a kind and the text it puts in place of
the part typed; the front end shows them its own way.

The object before a dot or a bracket is reached only through names and
attributes (as Python's own completer does): no call in the typed text
runs. Reading it and listing what it holds may still run code of its
class (a property, __getattr__, keys()); the kinds of attributes are read
from the class dictionaries, without getting them.

Kinds: 'module', 'class', 'function', 'method', 'property', 'variable' (a
plain value in the frame or a module), 'attribute' (a plain value of any
other object), 'keyword' and 'key' (a key or an index).
"""
import keyword
import re
import types

KEYS = 500          # keys and indexes read from one container

_DOTTED = r'([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)'
_NAME_TAIL = re.compile(r'(?:^|[^\w.])([A-Za-z_]\w*)?$')
_ATTRIBUTE_TAIL = re.compile(r'(?:^|[^\w.])' + _DOTTED + r'\.(\w*)$')
_KEY_TAIL = re.compile(r'''(?:^|[^\w.])''' + _DOTTED + r'''\[(['"]?)([^'"\[\]]*)$''')


class Item(object):

    def __init__(self, label, kind, text=None):
        self.label = label
        self.kind = kind
        self.text = text        # where it is not the label

    def __repr__(self):
        return '<Item %s %s>' % (self.label, self.kind)


def complete(text, evaluate, names, keywords=False, hide_private=False):
    """(items sorted by label, length of the end of `text` they replace)
    for the end of `text`. `evaluate(expression)` gives the value of a
    dotted name (or raises); `names()` gives [(name, value)] of the frame,
    innermost scope first. With `keywords`, Python's keywords are names
    too; with `hide_private`, special names (__name__) and attributes that
    start with an underscore are left out until an underscore is typed."""
    key = _KEY_TAIL.search(text)
    if key is not None and key.group(2):
        expression, quote, prefix = key.groups()
        return _keys(_value(evaluate, expression), quote, prefix), len(quote) + len(prefix)
    attribute = _ATTRIBUTE_TAIL.search(text)
    if attribute is not None:
        expression, prefix = attribute.groups()
        return _attributes(_value(evaluate, expression), prefix, hide_private), len(prefix)
    name = _typed_name(text)
    if key is not None and (not name or name == key.group(3)):
        # After a bracket a key, or a name typed there to index with.
        expression, quote, prefix = key.groups()
        items = _keys(_value(evaluate, expression), quote, prefix)
        if name:
            items = _sorted(items + _names(names(), name, keywords, hide_private))
        return items, len(prefix)
    if name is None:
        return [], 0
    return _names(names(), name, keywords, hide_private), len(name)


def frame_names(frame, local_names, builtins=True):
    """[(name, value)] of a frame, innermost scope first: `local_names`
    (its locals, or a snapshot of them), its globals, and builtins if
    asked."""
    scopes = []
    if local_names is not frame.f_globals:
        scopes.append(local_names)
    scopes.append(frame.f_globals)
    if builtins:
        found = frame.f_globals.get('__builtins__')
        if isinstance(found, types.ModuleType):
            found = found.__dict__
        if isinstance(found, dict):
            scopes.append(found)
    result = []
    for scope in scopes:
        for name, value in scope.items():
            if isinstance(name, str):
                result.append((name, value))
    return result


def _typed_name(text):
    """The start of a name that ends `text` ('' where one may begin), or
    None where none may (after a number)."""
    match = _NAME_TAIL.search(text)
    if match is None or (text and text[-1].isdigit() and match.group(1) is None):
        return None
    return match.group(1) or ''


class _Missing(object):
    pass


def _value(evaluate, expression):
    try:
        return evaluate(expression)
    except Exception:
        return _Missing


def _names(scopes, prefix, keywords, hide_private):
    seen = {}
    items = []
    for name, value in scopes:
        if name in seen or not name.startswith(prefix):
            continue
        if hide_private and not prefix.startswith('_') and \
                name.startswith('__') and name.endswith('__'):
            continue
        seen[name] = 1
        items.append(Item(name, _kind(value)))
    if keywords:
        for name in keyword.kwlist:
            if name.startswith(prefix) and name not in seen:
                items.append(Item(name, 'keyword'))
    return _sorted(items)


def _attributes(value, prefix, hide_private):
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
        if hide_private and name.startswith('_') and not prefix.startswith('_'):
            continue
        items.append(Item(name, _attribute_kind(value, name)))
    return _sorted(items)


def _keys(value, quote, prefix):
    """Keys in the order of the keys' labels, indexes in order."""
    if value is _Missing:
        return []
    items = []
    try:
        if isinstance(value, (list, tuple)):
            if quote:
                return []
            keys = range(min(len(value), KEYS))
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
            elif isinstance(key, unicode) and not _is_ascii(key):
                # Typed as a plain literal it would be the bytes, another key.
                text = 'u' + quote + key + quote
            else:
                text = quote + key + quote
        else:
            try:
                text = repr(key)
            except Exception:
                continue
            if not text.startswith(prefix):
                continue
        items.append(Item(text, 'key', text + ']'))
        if len(items) >= KEYS:
            break
    if not isinstance(value, (list, tuple)):
        _sorted(items)
    return items


def _is_ascii(text):
    try:
        text.encode('ascii')
    except UnicodeError:
        return False
    return True


def _starts(text, prefix):
    try:
        return text.startswith(prefix)
    except UnicodeError:
        return False


def _sorted(items):
    items.sort(key=lambda item: item.label)
    return items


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
            return 'attribute'
        return found_kind
    return 'attribute'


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
