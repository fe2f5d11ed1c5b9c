"""Syntax colours for source lines shown on a terminal.

A file is tokenized whole, once for each text linecache holds of it, so
that a line inside a triple-quoted string is coloured as a string; each
line then gets the colours of the tokens that cross it. A colour ends with
the default foreground rather than a full reset, so that a highlight
around the line (the current line of list) stays on.
"""
import keyword
import token
import tokenize

from velkordb import source

COLORS = {
    'keyword': '\x1b[35m',
    'string': '\x1b[32m',
    'comment': '\x1b[36m',
    'number': '\x1b[33m',
}
DEFAULT = '\x1b[39m'

# Names shown as keywords although Python 2 does not reserve them.
_CONSTANTS = ('None', 'True', 'False')

_cache = {}     # file name -> (the lines linecache gave, {line number: spans})


def colored(filename, lineno, line, module_globals=None):
    """`line` (line `lineno` of the file, as linecache gives it) with its
    tokens coloured; as it is when the file cannot be read or tokenized
    that far."""
    lines = source.get_lines(filename, module_globals)
    if lineno < 1 or lineno > len(lines) or lines[lineno - 1].rstrip('\r\n') != \
            line.rstrip('\r\n'):
        return line
    spans = _spans(filename, lines).get(lineno)
    if not spans:
        return line
    result = []
    at = 0
    for start, end, kind in spans:
        if start < at or end > len(line):
            break
        result.append(line[at:start])
        result.append(COLORS[kind] + line[start:end] + DEFAULT)
        at = end
    result.append(line[at:])
    return ''.join(result)


def _spans(filename, lines):
    cached = _cache.get(filename)
    if cached is not None and cached[0] is lines:
        return cached[1]
    spans = {}
    feed = iter(lines).next
    try:
        for kind, text, start, end, ignored in tokenize.generate_tokens(feed):
            name = _kind(kind, text)
            if name is not None:
                _add(spans, lines, name, start, end)
    except (tokenize.TokenError, SyntaxError, StopIteration):
        pass        # what was read so far keeps its colours
    _cache[filename] = (lines, spans)
    return spans


def _kind(kind, text):
    if kind == token.NAME and (keyword.iskeyword(text) or text in _CONSTANTS):
        return 'keyword'
    if kind == token.STRING:
        return 'string'
    if kind == token.NUMBER:
        return 'number'
    if kind == tokenize.COMMENT:
        return 'comment'
    return None


def _add(spans, lines, name, start, end):
    """The token's span on each line it crosses."""
    row, column = start
    while row <= end[0]:
        line = lines[row - 1].rstrip('\r\n')
        if row == end[0]:
            stop = end[1]
        else:
            stop = len(line)
        if stop > column:
            spans.setdefault(row, []).append((column, min(stop, len(line)), name))
        row = row + 1
        column = 0
