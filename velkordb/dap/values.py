"""How the program's values are shown to an editor: a short repr, a type
name, and the children of containers (items of lists and dicts, members
of sets, attributes of objects), with the expression that reaches each.

However big the program's data, an answer stays small and quick: reprs
are cut short, and a built-in container's repr is built from only as many
items as it shows; children come a page at a time, and a request that
does not page gets the first MAX_CHILDREN and an entry saying how many
more there are. A value with more named children than that (a big dict,
an object with many attributes) shows them as indexed ones, which editors
ask for in pages. Reprs run the program's own code: one that raises is
shown as such, and each request has a Budget of time for them, after
which the values left say that they were not shown.
"""
import sys
import time
import types

from velkordb import text as textmod

MAX_REPR = 1000             # characters of a value for hover, watch, variables
CLIPBOARD_REPR = 400000     # ... for the clipboard context
MAX_NAME = 200              # characters of a child's name or type
MAX_EXPRESSION = 2000       # longer expressions are not offered for evaluation
MAX_CHILDREN = 300          # children given for a request that does not page
MAX_PAGE = 1000             # children given at most for a page
REQUEST_TIME = 0.5          # seconds of the program's reprs per request
MAX_DEPTH = 8               # levels of nesting a repr shows
SORT_BY_REPR = 5000         # children of mixed kinds sorted by repr up to this many

OUT_OF_TIME = '<not shown: this request ran out of time>'

_ATOMS = (int, long, float, complex, bool, str, unicode, types.NoneType, type,
          types.ClassType, types.FunctionType, types.BuiltinFunctionType, types.MethodType,
          types.CodeType)


class Budget(object):
    """The time one request may spend in the program's reprs."""

    def __init__(self, seconds=REQUEST_TIME):
        self.deadline = time.time() + seconds

    def spent(self):
        return time.time() > self.deadline


# ====================================================================
# Text
# ====================================================================
def safe_repr(value, limit=MAX_REPR, budget=None):
    """The repr of a value in at most `limit` characters (None: no
    limit), then '...'; a repr that raises, or one the budget has no time
    left for, gives a text that says so."""
    if budget is not None and budget.spent():
        return OUT_OF_TIME
    writer = _Writer(limit, budget)
    try:
        writer.write(value, 0)
    except:
        return _failed_repr(value)
    text = writer.text()
    if limit is not None and len(text) > limit:
        text = text[:limit] + '...'
    return text


def _failed_repr(value):
    exc_type, exc_value = sys.exc_info()[:2]
    name = getattr(exc_type, '__name__', None) or str(exc_type)
    try:
        detail = str(exc_value)
    except:
        detail = ''
    if detail:
        name = '%s: %s' % (name, detail[:MAX_NAME])
    return '<repr of %s raised %s>' % (type_name(value), name)


def cut(text, limit=MAX_NAME):
    if len(text) > limit:
        return text[:limit] + '...'
    return text


# Containers whose repr is the built-in one: (opening, closing, closing
# after a single item) by the repr method their type has.
_CONTAINERS = {list.__repr__: ('[', ']', ']'), tuple.__repr__: ('(', ')', ',)'),
               dict.__repr__: ('{', '}', '}')}
try:
    _CONTAINERS[set.__repr__] = ('set([', '])', '])')
    _CONTAINERS[frozenset.__repr__] = ('frozenset([', '])', '])')
except NameError:     # 2.3's sets module only
    pass
_TEXTS = (str.__repr__, unicode.__repr__)


class _Writer(object):
    """Builds a repr piece by piece, stopping once past its limit: a big
    built-in container costs what it shows, not what it holds."""

    def __init__(self, limit, budget):
        self.parts = []
        self.size = 0
        self.limit = limit
        self.budget = budget
        self.active = {}        # ids of the containers being written: a cycle shows as ...

    def full(self):
        return self.limit is not None and self.size > self.limit

    def add(self, text):
        self.parts.append(text)
        self.size = self.size + len(text)

    def text(self):
        try:
            return ''.join(self.parts)
        except UnicodeError:
            # Unicode shown readably beside bytes of a repr of the program's.
            return u''.join([_as_unicode(part) for part in self.parts])

    def write(self, value, depth):
        method = getattr(type(value), '__repr__', None)
        brackets = _CONTAINERS.get(method)
        if brackets is None:
            if method in _TEXTS and self.limit is not None:
                # A slice of a long text: its repr, cut later, begins alike.
                value = value[:self.limit - self.size + 1]
            if method is unicode.__repr__:
                text = textmod.readable_repr(value)     # its characters, not escapes
            else:
                text = repr(value)
            if not isinstance(text, (str, unicode)):
                text = str(text)
            self.add(text)
            return
        opening, closing, single = brackets
        if id(value) in self.active or depth >= MAX_DEPTH:
            self.add(opening + '...' + closing)
            return
        self.active[id(value)] = 1
        self.add(opening)
        is_dict = closing == '}'
        if is_dict:
            items = value.iteritems()
        else:
            items = iter(value)
        count = 0
        for item in items:
            if count:
                self.add(', ')
            count = count + 1
            if self.full() or (self.budget is not None and self.budget.spent()):
                self.add('...')
                break
            if is_dict:
                self.write(item[0], depth + 1)
                self.add(': ')
                self.write(item[1], depth + 1)
            else:
                self.write(item, depth + 1)
        del self.active[id(value)]
        if count == 1:
            self.add(single)
        else:
            self.add(closing)


def _as_unicode(text):
    if isinstance(text, unicode):
        return text
    return text.decode('utf-8', 'replace')


def type_name(value):
    kind = getattr(value, '__class__', None) or type(value)
    try:
        name = kind.__name__
    except AttributeError:
        name = type(value).__name__
    if not isinstance(name, str):
        name = type(value).__name__
    return cut(name)


def thousands(number):
    """1234567 as '1,234,567'."""
    text = str(number)
    groups = []
    while len(text) > 3:
        groups.insert(0, text[-3:])
        text = text[:-3]
    groups.insert(0, text)
    return ','.join(groups)


# ====================================================================
# Children
# ====================================================================
# Kinds of children.
INDEXED = 'indexed'
NAMED = 'named'


def shape(value):
    """(indexed count, named count) of a value's children; (0, 0) for a
    value that does not expand. More named children than MAX_CHILDREN
    count as indexed."""
    if isinstance(value, _ATOMS):
        return 0, 0
    try:
        if isinstance(value, (list, tuple)) or _is_set(value):
            return len(value), 0
        if isinstance(value, dict):
            named = len(value)
        else:
            named = len(_attribute_names(value))
    except:
        return 0, 0
    return presented(named)


def presented(named):
    """(indexed, named) counts for `named` named children."""
    if named > MAX_CHILDREN:
        return named, 0
    return 0, named


def children(value, kind=None, start=0, count=None, cache=None):
    """[(name, child, key, evaluate suffix or None)] of a value: `key` is
    what set_child takes. `kind` INDEXED or NAMED picks one kind only (as
    shape counts them); start and count page through them. `cache`, a
    dict kept for one value while the program is stopped, holds the order
    of its children, so that paging sorts them once."""
    if isinstance(value, _ATOMS):
        return []
    if cache is None:
        cache = {}
    if isinstance(value, (list, tuple)):
        if kind == NAMED:
            return []
        stop = len(value)
        if count:
            stop = min(stop, start + count)
        return [('[%d]' % index, value[index], index, '[%d]' % index)
                for index in range(start, stop)]
    if _is_set(value):
        if kind == NAMED:
            return []
        members = _cached(cache, 'order', lambda: ordered(list(value)))
        return [('[%d]' % i, members[i], None, None)
                for i in _indexes(len(members), start, count)]
    if isinstance(value, dict):
        if not _kind_matches(kind, len(value)):
            return []
        keys = _cached(cache, 'order', lambda: ordered(value.keys()))
        result = []
        for i in _indexes(len(keys), start, count):
            key = keys[i]
            try:
                child = value[key]
            except:
                continue        # gone, or a key that no longer finds itself
            name = safe_repr(key, MAX_NAME)
            suffix = None
            if _literal(key) and not name.endswith('...'):
                suffix = '[%s]' % name
            result.append((name, child, key, suffix))
        return result
    try:
        names = _cached(cache, 'order', lambda: _attribute_names(value))
    except:
        names = []      # an object whose attributes cannot be listed shows none
    if not _kind_matches(kind, len(names)):
        return []
    result = []
    for i in _indexes(len(names), start, count):
        name = names[i]
        try:
            child = getattr(value, name)
        except:
            continue
        result.append((cut(name), child, name, '.' + name))
    return result


def _kind_matches(kind, named):
    indexed, named = presented(named)
    return kind is None or (kind == INDEXED and indexed) or (kind == NAMED and named)


def _cached(cache, key, make):
    if key not in cache:
        cache[key] = make()
    return cache[key]


def _indexes(total, start, count):
    stop = total
    if count:
        stop = min(total, start + count)
    return range(min(start, total), stop)


def find_child(value, name, cache=None):
    """The (name, child, key, suffix) of the child shown as `name`, or
    None."""
    if isinstance(value, (list, tuple)):
        if name.startswith('[') and name.endswith(']'):
            try:
                index = int(name[1:-1])
            except ValueError:
                return None
            if 0 <= index < len(value):
                return children(value, None, index, 1)[0]
        return None
    if isinstance(value, dict):
        key = _literal_key(name)
        if key is not _NO_KEY and type(value) is dict and key in value:
            return (name, value[key], key, '[%s]' % name)
    if isinstance(value, dict) or _is_set(value):
        for entry in children(value, None, 0, None, cache):
            if entry[0] == name:
                return entry
        return None
    if name in _attribute_names(value):
        try:
            return (name, getattr(value, name), name, '.' + name)
        except:
            return None
    return None


# Keys whose repr, evaluated, gives them back.
_LITERALS = (int, long, float, bool, str, unicode, types.NoneType)
_NO_KEY = object()


def _literal_key(name):
    """The key a child's name shows when it is a literal that gives its
    name back, found without a walk through a big dict."""
    try:
        key = eval(name, {'__builtins__': {}}, {})
    except:
        return _NO_KEY
    if not _literal(key) or safe_repr(key, MAX_NAME) != name:
        return _NO_KEY
    return key


def _literal(key, depth=0):
    if type(key) in _LITERALS:
        return True
    if type(key) is tuple and depth < 3:
        for item in key:
            if not _literal(item, depth + 1):
                return False
        return True
    return False


_NUMBERS = {int: 1, long: 1, float: 1, bool: 1}


def ordered(items):
    """Items in a stable order to page through: numbers or texts of one
    kind in their natural order, a mix of kinds by repr (for up to
    SORT_BY_REPR of them: more are left as they are, since every repr
    runs the program's code)."""
    items = list(items)
    kinds = {}
    for item in items:
        kinds[type(item)] = 1
    plain = [kind for kind in kinds if kind not in _NUMBERS]
    if not plain or (len(kinds) == 1 and plain[0] in (str, unicode)):
        try:
            items.sort()
            return items
        except:
            pass
    if len(items) > SORT_BY_REPR:
        return items
    keyed = [(safe_repr(item, MAX_NAME), i, item) for i, item in enumerate(items)]
    keyed.sort()
    return [entry[2] for entry in keyed]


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


def page(items, start, count):
    """Items from `start` on, `count` of them (all of them for 0)."""
    items = list(items)
    if count:
        return items[start:start + count]
    return items[start:]
