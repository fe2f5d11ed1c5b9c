"""Tab completion at the console's prompt, as Python 3's pdb completes:
command names first, then expressions (names of the current frame,
attributes after a dot, keys after a bracket: velkordb.completion),
breakpoint numbers, and locations (functions, files) after break.

cmd.Cmd calls complete_<command>(text, line, begidx, endidx) for the
word being completed, and completedefault for statements.
"""
import glob
import os
import re

from velkordb import completion

# What ends a word: '.' does not, so that a dotted name completes whole,
# nor a quote, which readline would add again after a key it completes.
DELIMITERS = ' \t\n`@#$%^&*()=+[{]}\\|;:,<>?!'

# What may stand in readline's word before the part an item replaces.
_ATTRIBUTE_PATH = re.compile(r'(?:[A-Za-z_]\w*\.)*$')


class Completion(object):
    """Mixed into the console: needs curframe, curframe_locals and engine."""

    def _complete_expression(self, text, line, begidx, endidx):
        frame = self.curframe
        if frame is None:
            return []

        def evaluate(expression):
            return self.engine.evaluate(frame, expression)

        def names():
            # Builtins would drown the program's names, as in pdb.
            return completion.frame_names(frame, self.curframe_locals, False)
        items, length = completion.complete(line[:endidx], evaluate, names)
        return _words(items, line, begidx, endidx - length)

    def _complete_location(self, text, line, begidx, endidx):
        if line.rstrip().endswith(':') or ',' in line:
            return []       # a line number or a condition comes next
        result = self._complete_expression(text, line, begidx, endidx)
        for path in glob.glob(_glob_escape(text) + '*'):
            if os.path.isdir(path):
                result.append(path + '/')
            elif path.lower().endswith('.py'):
                result.append(path + ':')
        return result

    def _complete_bpnumber(self, text, line, begidx, endidx):
        return [str(bp.number) for bp in self.engine.breakpoints()
                if str(bp.number).startswith(text)]

    completedefault = _complete_expression
    complete_p = complete_pp = complete_whatis = complete_display = complete_source = \
        _complete_expression
    complete_break = complete_b = complete_tbreak = complete_clear = complete_cl = \
        _complete_location
    complete_enable = complete_disable = complete_condition = complete_ignore = \
        complete_commands = _complete_bpnumber

    def complete_undisplay(self, text, line, begidx, endidx):
        shown = self.displaying.get(self.curframe, {})
        return _sorted([name for name in shown.keys() if name.startswith(text)])


def _words(items, line, begidx, start):
    """The items as completions of readline's word, which begins at begidx,
    when they replace what the line holds from `start`: the word may begin
    with a dotted path that the items leave out, or after what they
    replace begins (a key with a space in it)."""
    head = line[begidx:start]
    if not _ATTRIBUTE_PATH.match(head):
        return []       # not an expression: part of a path
    typed = line[start:begidx]
    words = []
    for item in items:
        text = item.text or item.label
        if isinstance(text, unicode):
            try:
                text = text.encode('ascii')
            except UnicodeError:
                continue    # typed at the prompt, it would be a str
        if text.startswith(typed):
            words.append(head + text[len(typed):])
    return words


def _sorted(names):
    names.sort()
    return names


def _glob_escape(text):
    # glob.escape arrived in Python 3.
    result = []
    for char in text:
        if char in '*?[':
            result.append('[' + char + ']')
        else:
            result.append(char)
    return ''.join(result)
