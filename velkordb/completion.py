"""Tab completion at the console's prompt, as Python 3's pdb completes:
command names first, then names of the current frame, attributes after a
dot, breakpoint numbers, and locations (functions, files) after break.

cmd.Cmd calls complete_<command>(text, line, begidx, endidx) for the
word being completed, and completedefault for statements.
"""
import glob
import os

# What ends a word: '.' does not, so that a dotted name completes whole.
DELIMITERS = ' \t\n`@#$%^&*()=+[{]}\\|;:\'",<>?!'


class Completion(object):
    """Mixed into the console: needs curframe, curframe_locals and engine."""

    def _complete_expression(self, text, line, begidx, endidx):
        frame = self.curframe
        if frame is None:
            return []
        # Builtins would drown the program's names, as in pdb.
        names = dict(frame.f_globals)
        names.update(self.curframe_locals)
        if '.' not in text:
            return _sorted([name for name in names.keys() if name.startswith(text)])
        dotted = text.split('.')
        try:
            value = names[dotted[0]]
            for part in dotted[1:-1]:
                value = getattr(value, part)
            attributes = dir(value)
        except Exception:
            return []       # not a plain attribute chain, or the program's code failed
        prefix = '.'.join(dotted[:-1]) + '.'
        return _sorted([prefix + name for name in attributes if name.startswith(dotted[-1])])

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
