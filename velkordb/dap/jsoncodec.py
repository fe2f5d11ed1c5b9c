"""JSON text to Python values and back, for interpreters without a json
module (2.4, 2.5) and with one alike, so that every interpreter reads and
writes the same messages.

Decoding gives dicts, lists, ints and longs, floats, True/False/None, and
strings: str when the text is ASCII, unicode otherwise. Encoding writes
ASCII only (other characters as \\u escapes); a str is taken as UTF-8, and
bytes that are not UTF-8 are read as Latin-1 rather than refused, because
file names and values from the program may be in any encoding.
"""
import re

MAX_DEPTH = 200


class JSONError(ValueError):
    """Text that is not JSON, or a value that JSON cannot hold."""


# ====================================================================
# Encoding
# ====================================================================
_ESCAPES = {'"': '\\"', '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t', '\b': '\\b',
            '\f': '\\f'}
# Everything but printable ASCII, the quote and the backslash.
_NEEDS_ESCAPE = re.compile(r'[^\x20\x21\x23-\x5b\x5d-\x7e]')


def _escape_char(match):
    char = match.group(0)
    known = _ESCAPES.get(char)
    if known is not None:
        return known
    code = ord(char)
    if code < 0x10000:
        return '\\u%04x' % code
    # A wide build's character outside the basic plane: a surrogate pair.
    code = code - 0x10000
    return '\\u%04x\\u%04x' % (0xd800 | (code >> 10), 0xdc00 | (code & 0x3ff))


def _text(value):
    if isinstance(value, str):
        try:
            value = value.decode('utf-8')
        except UnicodeError:
            value = value.decode('latin-1')
    return '"' + str(_NEEDS_ESCAPE.sub(_escape_char, value)) + '"'


def _float_text(value):
    if value - value != 0:
        return 'null'     # JSON has no NaN nor infinities
    return repr(value)


def encode(value):
    """The JSON text (a str of ASCII) of a value. Dict keys must be strings;
    tuples are written as lists. Raises JSONError for anything else."""
    parts = []
    _encode(value, parts, 0)
    return ''.join(parts)


def _encode(value, parts, depth):
    if depth > MAX_DEPTH:
        raise JSONError('value nested too deeply')
    if value is None:
        parts.append('null')
    elif value is True:
        parts.append('true')
    elif value is False:
        parts.append('false')
    elif isinstance(value, (str, unicode)):
        parts.append(_text(value))
    elif isinstance(value, (int, long)):
        parts.append(str(int(value)))
    elif isinstance(value, float):
        parts.append(_float_text(value))
    elif isinstance(value, dict):
        parts.append('{')
        first = True
        for key, item in value.items():
            if not isinstance(key, (str, unicode)):
                raise JSONError('dict key %r is not a string' % (key,))
            if not first:
                parts.append(',')
            first = False
            parts.append(_text(key))
            parts.append(':')
            _encode(item, parts, depth + 1)
        parts.append('}')
    elif isinstance(value, (list, tuple)):
        parts.append('[')
        first = True
        for item in value:
            if not first:
                parts.append(',')
            first = False
            _encode(item, parts, depth + 1)
        parts.append(']')
    else:
        raise JSONError('%s values cannot be written as JSON' % type(value).__name__)


# ====================================================================
# Decoding
# ====================================================================
_WHITESPACE = re.compile(r'[ \t\n\r]*')
_NUMBER = re.compile(r'-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?')
_STRING_CHUNK = re.compile(r'[^"\\\x00-\x1f]*')
_SIMPLE_ESCAPES = {'"': u'"', '\\': u'\\', '/': u'/', 'b': u'\b', 'f': u'\f', 'n': u'\n',
                   'r': u'\r', 't': u'\t'}
_HEX4 = re.compile(r'[0-9a-fA-F]{4}')


def decode(text):
    """The value of a JSON text (str in UTF-8, or unicode). Raises JSONError
    with the position of the first fault."""
    if isinstance(text, str):
        try:
            text = text.decode('utf-8')
        except UnicodeError:
            raise JSONError('the text is not UTF-8')
    value, end = _value(text, _skip(text, 0), 0)
    end = _skip(text, end)
    if end != len(text):
        raise JSONError('extra data at character %d' % end)
    return value


def _skip(text, pos):
    return _WHITESPACE.match(text, pos).end()


def _fail(what, pos):
    raise JSONError('%s at character %d' % (what, pos))


def _value(text, pos, depth):
    if depth > MAX_DEPTH:
        _fail('nested too deeply', pos)
    if pos >= len(text):
        _fail('unexpected end', pos)
    char = text[pos]
    if char == '"':
        return _string(text, pos + 1)
    if char == '{':
        return _object(text, pos + 1, depth)
    if char == '[':
        return _array(text, pos + 1, depth)
    if text.startswith('true', pos):
        return True, pos + 4
    if text.startswith('false', pos):
        return False, pos + 5
    if text.startswith('null', pos):
        return None, pos + 4
    match = _NUMBER.match(text, pos)
    if match is None or match.end() == pos:
        _fail('unexpected %r' % char, pos)
    number = match.group(0)
    if match.group(1) or match.group(2):
        return float(number), match.end()
    return int(number), match.end()


def _string(text, pos):
    chunks = []
    while 1:
        match = _STRING_CHUNK.match(text, pos)
        chunks.append(match.group(0))
        pos = match.end()
        if pos >= len(text):
            _fail('unterminated string', pos)
        char = text[pos]
        if char == '"':
            result = u''.join(chunks)
            try:
                result = str(result)
            except UnicodeError:
                pass
            return result, pos + 1
        if char != '\\':
            _fail('control character in string', pos)
        if pos + 1 >= len(text):
            _fail('unterminated string', pos)
        escape = text[pos + 1]
        if escape != 'u':
            known = _SIMPLE_ESCAPES.get(escape)
            if known is None:
                _fail('bad escape', pos)
            chunks.append(known)
            pos = pos + 2
            continue
        code, pos = _hex4(text, pos + 2)
        if 0xd800 <= code < 0xdc00 and text.startswith('\\u', pos):
            low, after = _hex4(text, pos + 2)
            if 0xdc00 <= low < 0xe000:
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00)
                pos = after
        chunks.append(_unichr(code))


def _hex4(text, pos):
    if _HEX4.match(text, pos) is None:
        _fail('bad \\u escape', pos)
    return int(text[pos:pos + 4], 16), pos + 4


def _unichr(code):
    try:
        return unichr(code)
    except ValueError:
        # A narrow build: the pair as two UTF-16 units, as it stores them.
        code = code - 0x10000
        return unichr(0xd800 | (code >> 10)) + unichr(0xdc00 | (code & 0x3ff))


def _object(text, pos, depth):
    result = {}
    pos = _skip(text, pos)
    if text[pos:pos + 1] == '}':
        return result, pos + 1
    while 1:
        if text[pos:pos + 1] != '"':
            _fail('expected a string key', pos)
        key, pos = _string(text, pos + 1)
        pos = _skip(text, pos)
        if text[pos:pos + 1] != ':':
            _fail("expected ':'", pos)
        value, pos = _value(text, _skip(text, pos + 1), depth + 1)
        result[key] = value
        pos = _skip(text, pos)
        char = text[pos:pos + 1]
        if char == '}':
            return result, pos + 1
        if char != ',':
            _fail("expected ',' or '}'", pos)
        pos = _skip(text, pos + 1)


def _array(text, pos, depth):
    result = []
    pos = _skip(text, pos)
    if text[pos:pos + 1] == ']':
        return result, pos + 1
    while 1:
        value, pos = _value(text, pos, depth + 1)
        result.append(value)
        pos = _skip(text, pos)
        char = text[pos:pos + 1]
        if char == ']':
            return result, pos + 1
        if char != ',':
            _fail("expected ',' or ']'", pos)
        pos = _skip(text, pos + 1)
