"""Text that passes between the user and the program.

What the user types (at the console, or through an editor) is compiled as
Python compiles a source file written in the user's encoding: unicode
literals hold the characters typed, str literals the bytes typed. Values
are shown to an editor with their characters rather than as escapes.
"""
import codecs
import locale

try:
    import unicodedata
except ImportError:
    unicodedata = None


def input_encoding(stream):
    """The encoding of the text typed on `stream`: the terminal's, else the
    locale's. An ASCII locale cannot have produced other bytes, so such
    input is taken as UTF-8, the likeliest."""
    encoding = getattr(stream, 'encoding', None)
    if not encoding:
        try:
            encoding = locale.getdefaultlocale()[1]
        except (ValueError, TypeError, AttributeError):
            encoding = None
    return usable_encoding(encoding)


def usable_encoding(encoding):
    if not encoding:
        return 'utf-8'
    try:
        found = codecs.lookup(encoding)
    except (LookupError, TypeError, ValueError):
        return 'utf-8'
    if found == codecs.lookup('ascii'):
        return 'utf-8'
    return encoding


_DECLARATION = '# -*- coding: %s -*-\n'


def typed_source(text, mode, encoding='utf-8'):
    """(source, declared): the str that compile_typed compiles for a text
    the user typed, unicode or a str in `encoding`, and whether it begins
    with a declaration of its encoding (text that is not ASCII)."""
    if isinstance(text, unicode):
        text = text.encode('utf-8')
        encoding = 'utf-8'
    if mode == 'eval':
        # As eval() takes a string.
        text = text.lstrip(' \t')
    try:
        text.decode('ascii')
    except UnicodeError:
        return _DECLARATION % encoding + text, True
    return text, False


def compile_typed(text, filename, mode, encoding='utf-8'):
    """The code of a text the user typed: unicode, or a str in `encoding`.
    Text that is not ASCII is compiled under a declaration of its encoding;
    a SyntaxError names the line as the user typed it."""
    source, declared = typed_source(text, mode, encoding)
    if not declared:
        return compile(source, filename, mode)
    try:
        return compile(source, filename, mode)
    except SyntaxError, e:
        if isinstance(getattr(e, 'lineno', None), int) and e.lineno > 1:
            e.lineno = e.lineno - 1
            args = getattr(e, 'args', ())
            if len(args) == 2 and isinstance(args[1], tuple) and len(args[1]) == 4:
                where = args[1]
                e.args = (args[0], (where[0], e.lineno, where[2], where[3]))
        raise


# ====================================================================
# Showing values
# ====================================================================
# Characters a unicode repr keeps as they are: ASCII is left to Python's
# own escapes, and these categories do not show as themselves.
_INVISIBLE = ('Cc', 'Cf', 'Cs', 'Co', 'Cn', 'Zl', 'Zp', 'Zs')


def readable_repr(value, limit=None):
    """repr() of a value, with the printable non-ASCII characters of the
    unicode strings in it (directly, or in lists, tuples, dicts and sets of
    the built-in types) shown as themselves. Past `limit` characters it
    stops early; the caller cuts the text."""
    text = repr(value)
    if unicodedata is None or '\\' not in text:
        return text
    writer = _Writer(limit)
    try:
        writer.write(value)
    except _Enough:
        pass
    return u''.join(writer.parts)


class _Enough(Exception):
    pass


_OPENING = {list: ('[', ']'), tuple: ('(', ')'), set: ('set([', '])'),
            frozenset: ('frozenset([', '])')}
_RECURSION = {list: '[...]', tuple: '(...)', dict: '{...}'}


class _Writer(object):

    def __init__(self, limit):
        self.parts = []
        self.left = limit
        self.open = {}      # ids of the containers being written

    def add(self, text):
        self.parts.append(text)
        if self.left is not None:
            self.left = self.left - len(text)
            if self.left < 0:
                raise _Enough()

    def write(self, value):
        kind = type(value)
        if kind is unicode:
            self.add(_unicode_literal(value))
        elif kind not in _RECURSION and kind not in _OPENING:
            self.add(repr(value))
        elif id(value) in self.open:
            self.add(_RECURSION[kind])
        else:
            self.open[id(value)] = 1
            try:
                self.container(value, kind)
            finally:
                del self.open[id(value)]

    def container(self, value, kind):
        if kind is dict:
            self.add('{')
            first = True
            for key, item in value.items():
                if not first:
                    self.add(', ')
                first = False
                self.write(key)
                self.add(': ')
                self.write(item)
            self.add('}')
            return
        opening, closing = _OPENING[kind]
        self.add(opening)
        first = True
        for item in value:
            if not first:
                self.add(', ')
            first = False
            self.write(item)
        if kind is tuple and len(value) == 1:
            self.add(',')
        self.add(closing)


def _unicode_literal(text):
    """A unicode literal as repr() writes it, with the printable non-ASCII
    characters left as they are."""
    if "'" in text and '"' not in text:
        quote = '"'
    else:
        quote = "'"
    parts = [u'u', quote]
    i = 0
    n = len(text)
    while i < n:
        char = text[i]
        code = ord(char)
        if code < 0x80:
            if char == quote or char == '\\':
                parts.append('\\' + char)
            elif char == '\n':
                parts.append('\\n')
            elif char == '\r':
                parts.append('\\r')
            elif char == '\t':
                parts.append('\\t')
            elif code < 0x20 or code == 0x7f:
                parts.append('\\x%02x' % code)
            else:
                parts.append(char)
        elif 0xd800 <= code < 0xdc00 and i + 1 < n and 0xdc00 <= ord(text[i + 1]) < 0xe000:
            # A surrogate pair of a narrow build: one character, as repr
            # writes it.
            full = 0x10000 + ((code - 0xd800) << 10) + (ord(text[i + 1]) - 0xdc00)
            parts.append('\\U%08x' % full)
            i = i + 1
        elif unicodedata.category(char) in _INVISIBLE:
            if code < 0x100:
                parts.append('\\x%02x' % code)
            elif code < 0x10000:
                parts.append('\\u%04x' % code)
            else:
                parts.append('\\U%08x' % code)
        else:
            parts.append(char)
        i = i + 1
    parts.append(quote)
    return u''.join(parts)
