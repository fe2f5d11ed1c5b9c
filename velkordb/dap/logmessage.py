"""Log messages of logpoints: text with {expression} parts, evaluated in
the frame at each hit. A part may end in a conversion (!r, !s) and a
format spec (:>8, :.2f), as in Python's format strings; {{ and }} stand
for braces.
"""
import re
import sys

_HAS_FORMAT = sys.version_info >= (2, 6)

# [[fill]align][sign][#][0][width][.precision][type], what % can do of it.
_SPEC = re.compile(r'^(?:(.)?([<>^=]))?([-+ ])?(#)?(0)?(\d+)?(?:\.(\d+))?([sdifFeEgGxXo%c]?)$')


class Part(object):
    """An {expression!conversion:spec} part."""

    def __init__(self, expression, conversion=None, spec=''):
        self.expression = expression
        self.conversion = conversion
        self.spec = spec

    def __repr__(self):
        return '<Part %r %r %r>' % (self.expression, self.conversion, self.spec)


def parse(text):
    """[text or Part] of a log message."""
    parts = []
    literal = []
    i = 0
    while i < len(text):
        char = text[i]
        if char in '{}' and text[i:i + 2] in ('{{', '}}'):
            literal.append(char)
            i = i + 2
            continue
        if char != '{':
            literal.append(char)
            i = i + 1
            continue
        depth = 1
        j = i + 1
        while j < len(text) and depth:
            if text[j] == '{':
                depth = depth + 1
            elif text[j] == '}':
                depth = depth - 1
            j = j + 1
        if depth:
            literal.append(text[i:])
            break
        if literal:
            parts.append(''.join(literal))
            literal = []
        parts.append(_part(text[i + 1:j - 1]))
        i = j
    if literal:
        parts.append(''.join(literal))
    return parts


def _part(text):
    """Splits "expression!r:spec" where the ! and : stand outside brackets
    and strings (so that x != y, d['a:b'] and s[1:2] stay expressions)."""
    depth = 0
    quote = None
    i = 0
    while i < len(text):
        char = text[i]
        if quote is not None:
            if char == '\\':
                i = i + 1
            elif text[i:i + len(quote)] == quote:
                i = i + len(quote) - 1
                quote = None
        elif char in '\'"':
            quote = char
            if text[i:i + 3] == char * 3:
                quote = char * 3
                i = i + 2
        elif char in '([{':
            depth = depth + 1
        elif char in ')]}':
            depth = depth - 1
        elif depth == 0 and char == '!' and text[i + 1:i + 2] in ('r', 's') and \
                text[i + 2:i + 3] in ('', ':'):
            return Part(text[:i], text[i + 1], text[i + 3:])
        elif depth == 0 and char == ':':
            return Part(text[:i], None, text[i + 1:])
        i = i + 1
    return Part(text)


def render(parts, evaluate, error_text, shown=repr):
    """The message for one hit: `evaluate(expression)` gives a part's
    value, shown as it is for text and through `shown` for other values
    unless the part converts or formats it; a part that raises (or whose
    spec does not fit its value) shows as {error_text(type, value)}."""
    result = []
    for part in parts:
        if not isinstance(part, Part):
            result.append(part)
            continue
        try:
            result.append(_format(evaluate(part.expression), part.conversion, part.spec,
                                  shown))
        except:
            exc_type, exc_value = sys.exc_info()[:2]
            result.append('{%s}' % error_text(exc_type, exc_value))
    try:
        return ''.join(result)
    except UnicodeError:
        return u''.join([_as_unicode(item) for item in result])


def _as_unicode(text):
    if isinstance(text, unicode):
        return text
    return text.decode('utf-8', 'replace')


def _format(value, conversion, spec, shown):
    if conversion == 'r':
        value = repr(value)
    elif conversion == 's' and not isinstance(value, unicode):
        value = str(value)
    if spec:
        if _HAS_FORMAT:
            return format(value, spec)     # py24: ok (2.6 on)
        return _percent_format(value, spec)
    if isinstance(value, (str, unicode)):
        return value
    return shown(value)


def _percent_format(value, spec):
    """A format spec done with %, for interpreters without format()."""
    match = _SPEC.match(spec)
    if match is None:
        raise ValueError('Invalid format specifier %r' % spec)
    fill, align, sign, alternate, zero, width, precision, kind = match.groups()
    if kind == '%':
        value = value * 100.0
        kind = 'f'
    if not kind:
        if isinstance(value, (int, long)):
            kind = 'd'
        elif isinstance(value, float):
            kind = 'g'
        else:
            kind = 's'
    flags = (sign or '') + (alternate or '')
    if precision is not None:
        flags = flags + '.' + precision
    text = ('%' + flags + kind) % value
    if match.group(8) == '%':
        text = text + '%'
    width = int(width or 0)
    if len(text) >= width:
        return text
    pad = width - len(text)
    if zero and not align:
        fill, align = '0', '='
    fill = fill or ' '
    if not align:
        align = kind == 's' and '<' or '>'
    if align == '<':
        return text + fill * pad
    if align == '^':
        return fill * (pad // 2) + text + fill * (pad - pad // 2)
    if align == '=' and text[:1] in '+- ':
        return text[0] + fill * pad + text[1:]
    return fill * pad + text
