"""What the debugger reads from a code object's bytecode: the calls a line
makes, in the order they run, with a label for each; the blocks whose
clean-up a jump would skip; the arguments a function assigns to.

Opcodes are taken by name from the interpreter's own opcode module (their
numbers differ between 2.4 and 2.7). Nothing here runs the program's code.
"""
import bisect
import opcode as opcodes
import sys

CO_OPTIMIZED = 0x1
CO_NEWLOCALS = 0x2
CO_VARARGS = 0x4
CO_VARKEYWORDS = 0x8
CO_GENERATOR = 0x20

_LABEL_LIMIT = 60

# Opcodes that only pop and push a fixed number of values: name -> (pops, pushes).
_FIXED = {
    'NOP': (0, 0), 'POP_TOP': (1, 0), 'POP_BLOCK': (0, 0), 'SETUP_LOOP': (0, 0),
    'SETUP_EXCEPT': (0, 0), 'SETUP_FINALLY': (0, 0), 'GET_ITER': (1, 1),
    'STORE_FAST': (1, 0), 'STORE_NAME': (1, 0), 'STORE_GLOBAL': (1, 0), 'STORE_DEREF': (1, 0),
    'DELETE_FAST': (0, 0), 'DELETE_NAME': (0, 0), 'DELETE_GLOBAL': (0, 0),
    'STORE_ATTR': (2, 0), 'DELETE_ATTR': (1, 0), 'STORE_SUBSCR': (3, 0), 'DELETE_SUBSCR': (2, 0),
    'STORE_MAP': (2, 0), 'PRINT_ITEM': (1, 0), 'PRINT_NEWLINE': (0, 0), 'PRINT_ITEM_TO': (2, 0),
    'PRINT_NEWLINE_TO': (1, 0), 'PRINT_EXPR': (1, 0), 'COMPARE_OP': (2, 1),
    'SLICE+0': (1, 1), 'SLICE+1': (2, 1), 'SLICE+2': (2, 1), 'SLICE+3': (3, 1),
    'STORE_SLICE+0': (2, 0), 'STORE_SLICE+1': (3, 0), 'STORE_SLICE+2': (3, 0),
    'STORE_SLICE+3': (4, 0), 'DELETE_SLICE+0': (1, 0), 'DELETE_SLICE+1': (2, 0),
    'DELETE_SLICE+2': (2, 0), 'DELETE_SLICE+3': (3, 0), 'SET_ADD': (1, 0), 'MAP_ADD': (2, 0),
}
if sys.version_info >= (2, 7):
    _FIXED['LIST_APPEND'] = (1, 0)      # the list stays below, at the loop's depth
else:
    _FIXED['LIST_APPEND'] = (2, 0)      # the list was loaded from a hidden local
if sys.version_info >= (2, 5):
    _FIXED['YIELD_VALUE'] = (1, 1)
else:
    _FIXED['YIELD_VALUE'] = (1, 0)
_CALLS = {'CALL_FUNCTION': 0, 'CALL_FUNCTION_VAR': 1, 'CALL_FUNCTION_KW': 1,
          'CALL_FUNCTION_VAR_KW': 2}
_LOADS = ('LOAD_NAME', 'LOAD_GLOBAL', 'LOAD_FAST', 'LOAD_DEREF', 'LOAD_CLOSURE')
_ENDS = ('RETURN_VALUE', 'BREAK_LOOP', 'RAISE_VARARGS', 'JUMP_FORWARD', 'JUMP_ABSOLUTE',
         'CONTINUE_LOOP')


def instructions(code):
    """[(offset, opcode name, argument or None)] of a code object; an
    instruction with EXTENDED_ARG starts at its prefix, where the
    interpreter's f_lasti points while it runs."""
    text = code.co_code
    result = []
    i = 0
    extended = 0
    start = None
    while i < len(text):
        op = ord(text[i])
        if start is None:
            start = i
        i = i + 1
        arg = None
        if op >= opcodes.HAVE_ARGUMENT:
            arg = ord(text[i]) + ord(text[i + 1]) * 256 + extended
            i = i + 2
            extended = 0
            if op == opcodes.EXTENDED_ARG:
                extended = arg * 65536
                continue
        result.append((start, opcodes.opname[op], arg))
        start = None
    return result


def line_starts(code):
    """[(offset, line)] where each line's code begins, in offset order."""
    table = code.co_lnotab
    result = []
    offset = 0
    line = code.co_firstlineno
    last = None
    for i in range(0, len(table) - 1, 2):
        step = ord(table[i])
        if step:
            if line != last:
                result.append((offset, line))
                last = line
            offset = offset + step
        line = line + ord(table[i + 1])
    if line != last:
        result.append((offset, line))
    return result


def line_numbers(code):
    """The sorted lines that have code of this code object (not of the
    functions and classes defined in it)."""
    lines = {}
    for offset, line in line_starts(code):
        lines[line] = 1
    result = lines.keys()
    result.sort()
    return result


def _line_of(starts, offsets, offset):
    i = bisect.bisect_right(offsets, offset)
    if i == 0:
        return None
    return starts[i - 1][1]


def _jump_target(name, offset, arg):
    if name in ('JUMP_FORWARD', 'FOR_ITER', 'JUMP_IF_FALSE', 'JUMP_IF_TRUE', 'SETUP_LOOP',
                'SETUP_EXCEPT', 'SETUP_FINALLY', 'SETUP_WITH'):
        return offset + 3 + arg
    return arg


class Call(object):
    """A call a line makes: the offset of its instruction, which is the
    caller's f_lasti while the call runs, its label, its line, and whether
    calling it runs a frame at all (a generator function's does not)."""

    def __init__(self, offset, label, line, enters):
        self.offset = offset
        self.label = label
        self.line = line
        self.enters = enters

    def __repr__(self):
        return '<Call %s at %d>' % (self.label, self.offset)


def calls(code, start, first_line, last_line):
    """The calls made from offset `start` on, up to the first instruction
    that lies outside the lines first_line..last_line (a statement that
    spans lines), in the order they run. Labels name what is called
    ('f', 'self.items.append', 'lambda'); '(call N)' where the bytecode is
    beyond what this reads."""
    starts = line_starts(code)
    offsets = [entry[0] for entry in starts]
    stack = []
    known = True                # the stack model is still good
    dead = False                # after an unconditional jump
    waiting = {}                # jump target -> the stack there
    result = []
    for offset, name, arg in instructions(code):
        if offset < start:
            continue
        line = _line_of(starts, offsets, offset)
        if line is None or line < first_line or line > last_line:
            break
        if offset in waiting:
            if dead:
                stack = waiting[offset]
            dead = False
        elif dead:
            continue
        if not known:
            if name in _CALLS:
                result.append(Call(offset, '(call %d)' % (len(result) + 1), line, True))
            continue
        known = _model(code, stack, waiting, result, offset, name, arg, line)
        if name in _ENDS:
            dead = True
    return result


def _model(code, stack, waiting, result, offset, name, arg, line):
    """Applies one instruction to the stack of (text, code made or None);
    false when it cannot."""

    def pop():
        if stack:
            return stack.pop()
        return ('...', None)

    def push(text, made=None):
        if len(text) > _LABEL_LIMIT:
            text = text[:_LABEL_LIMIT - 3] + '...'
        stack.append((text, made))

    if name in _FIXED:
        pops, pushes = _FIXED[name]
        for i in range(pops):
            pop()
        for i in range(pushes):
            push('...')
    elif name in _LOADS:
        push(_name(code, name, arg))
    elif name == 'LOAD_CONST':
        value = code.co_consts[arg]
        if hasattr(value, 'co_code'):
            push(value.co_name, value)
        else:
            push(_short_repr(value))
    elif name == 'LOAD_ATTR':
        push(pop()[0] + '.' + code.co_names[arg])
    elif name == 'BINARY_SUBSCR':
        index = pop()[0]
        push('%s[%s]' % (pop()[0], index))
    elif name.startswith('BINARY_') or name.startswith('INPLACE_'):
        pop()
        pop()
        push('...')
    elif name.startswith('UNARY_'):
        pop()
        push('...')
    elif name in ('BUILD_TUPLE', 'BUILD_LIST', 'BUILD_SET', 'BUILD_SLICE'):
        for i in range(arg):
            pop()
        push('...')
    elif name == 'BUILD_MAP':
        push('{}')
    elif name == 'DUP_TOP':
        stack.append(stack and stack[-1] or ('...', None))
    elif name == 'DUP_TOPX':
        stack.extend(stack[-arg:])
    elif name in ('ROT_TWO', 'ROT_THREE', 'ROT_FOUR'):
        depth = {'ROT_TWO': 2, 'ROT_THREE': 3, 'ROT_FOUR': 4}[name]
        if len(stack) < depth:
            return False
        stack.insert(len(stack) - depth, stack.pop())
    elif name == 'UNPACK_SEQUENCE':
        pop()
        for i in range(arg):
            push('...')
    elif name in ('MAKE_FUNCTION', 'MAKE_CLOSURE'):
        made = pop()[1]
        extra = arg
        if name == 'MAKE_CLOSURE':
            if sys.version_info >= (2, 5):
                extra = extra + 1
            elif made is not None:
                extra = extra + len(made.co_freevars)
            else:
                return False
        for i in range(extra):
            pop()
        label = 'lambda'
        if made is not None and made.co_name != '<lambda>':
            label = made.co_name
        push(label, made)
    elif name in _CALLS:
        count = (arg & 0xff) + 2 * ((arg >> 8) & 0xff) + _CALLS[name]
        for i in range(count):
            pop()
        text, made = pop()
        enters = made is None or not made.co_flags & CO_GENERATOR
        result.append(Call(offset, text, line, enters))
        push(text + '()')
    elif name in ('JUMP_FORWARD', 'JUMP_ABSOLUTE', 'CONTINUE_LOOP'):
        _wait(waiting, _jump_target(name, offset, arg), stack)
    elif name in ('POP_JUMP_IF_FALSE', 'POP_JUMP_IF_TRUE'):
        pop()
        _wait(waiting, arg, stack)
    elif name in ('JUMP_IF_FALSE_OR_POP', 'JUMP_IF_TRUE_OR_POP'):
        _wait(waiting, arg, stack)
        pop()
    elif name in ('JUMP_IF_FALSE', 'JUMP_IF_TRUE'):
        _wait(waiting, _jump_target(name, offset, arg), stack)
    elif name == 'FOR_ITER':
        _wait(waiting, _jump_target(name, offset, arg), stack[:-1])
        push('...')
    elif name == 'RETURN_VALUE':
        pop()
    elif name == 'RAISE_VARARGS':
        for i in range(arg):
            pop()
    elif name == 'BREAK_LOOP':
        pass
    else:
        return False
    return True


def _wait(waiting, target, stack):
    waiting.setdefault(target, list(stack))


def _name(code, opname, arg):
    if opname in ('LOAD_FAST',):
        return code.co_varnames[arg]
    if opname in ('LOAD_DEREF', 'LOAD_CLOSURE'):
        cells = code.co_cellvars + code.co_freevars
        return cells[arg]
    return code.co_names[arg]


def _short_repr(value):
    try:
        text = repr(value)
    except Exception:
        return '...'
    if len(text) > 20:
        return text[:17] + '...'
    return text


def protected_blocks(code, offset):
    """[(start, handler)] of the try/finally and with blocks whose bodies
    hold `offset`: a jump out of one skips its clean-up."""
    result = []
    for start, name, arg in instructions(code):
        if name in ('SETUP_FINALLY', 'SETUP_WITH'):
            handler = _jump_target(name, start, arg)
            if start < offset < handler:
                result.append((start, handler))
    return result


def argument_names(code):
    count = code.co_argcount
    if code.co_flags & CO_VARARGS:
        count = count + 1
    if code.co_flags & CO_VARKEYWORDS:
        count = count + 1
    return code.co_varnames[:count]


def assigned_arguments(code):
    """The sorted names of the arguments that the function's code assigns
    to or deletes."""
    arguments = argument_names(code)
    cells = code.co_cellvars + code.co_freevars
    names = {}
    for offset, name, arg in instructions(code):
        if name in ('STORE_FAST', 'DELETE_FAST') and arg < len(arguments):
            names[arguments[arg]] = 1
        elif name == 'STORE_DEREF' and cells[arg] in arguments:
            names[cells[arg]] = 1
    result = names.keys()
    result.sort()
    return result
