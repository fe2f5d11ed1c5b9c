"""Facts about source files and code objects that breakpoints need: where a
function's first line event happens, where a named function is defined in a
file that may not be imported yet, whether a line can carry a breakpoint,
and which file a name given by the user denotes.

Nothing here runs the program's code: files are read and compiled only.
"""
import __future__
import inspect
import linecache
import os
import sys
import types

from velkordb import bytecode


def _future_flags():
    """The compiler flags of future statements, which code objects carry."""
    flags = 0
    for name in __future__.all_feature_names:
        flags = flags | getattr(__future__, name).compiler_flag
    return flags


_FUTURE_FLAGS = _future_flags()

_TEXT_LIMIT = 4 * 1024 * 1024   # longer strings are not taken for code's text
_FRAMES_SEARCHED = 30


def is_pseudo(filename):
    """A name such as "<string>" that names no file."""
    return filename[:1] == '<' and filename[-1:] == '>'


def canonical_file(filename):
    """The absolute, real form of a file name; pseudo names such as
    "<string>" stay as they are."""
    if is_pseudo(filename):
        return filename
    return os.path.realpath(os.path.abspath(filename))


def source_file(filename):
    """A compiled file's name turned back into its source's."""
    root, ext = os.path.splitext(filename)
    if ext.lower() in ('.pyc', '.pyo'):
        return root + '.py'
    return filename


def line_of_address(code, address):
    """The line of the instruction at `address`, read from the line-number
    table as the interpreter does."""
    table = code.co_lnotab
    line = code.co_firstlineno
    current = 0
    for i in range(0, len(table) - 1, 2):
        current = current + ord(table[i])
        if current > address:
            break
        line = line + ord(table[i + 1])
    return line


def first_line(code):
    """The line of a code object's first line event: that of its first
    instruction."""
    return line_of_address(code, 0)


# (line-number table, first line, address) -> line, for the callers of
# every stop: the tables are strings, so the code objects are not kept.
_lines = {}


def frame_line(frame):
    """The line a frame is at. Read from its last instruction: f_lineno is
    exact only for frames whose line events were traced."""
    code = frame.f_code
    key = (code.co_lnotab, code.co_firstlineno, max(frame.f_lasti, 0))
    line = _lines.get(key)
    if line is None:
        if len(_lines) >= 1024:
            _lines.clear()
        line = _lines[key] = line_of_address(code, key[2])
    return line


def strictly_below(frame, ancestor):
    """Whether `ancestor` is among the frames that called `frame`."""
    f = frame.f_back
    while f is not None:
        if f is ancestor:
            return True
        f = f.f_back
    return False


def get_text(filename, module_globals=None):
    """A source file's whole text through linecache; for a module loaded
    from elsewhere (a zip file), its loader's source, as linecache itself
    asks it from 2.5 on. '' when there is none. A pseudo name such as
    "<string>" gets no loader's source: the code compiled under it need not
    be the module's (see code_text)."""
    lines = get_lines(filename, module_globals)
    if not lines and module_globals is not None and not is_pseudo(filename):
        text = _loader_source(module_globals)
        if isinstance(text, str):
            return text
    return ''.join(lines)


def get_lines(filename, module_globals=None):
    """A source file's lines through linecache ([] for none)."""
    try:
        if module_globals is not None and sys.version_info >= (2, 5):
            return linecache.getlines(filename, module_globals)
        return linecache.getlines(filename)
    except Exception:
        return []


def code_lines(code, filename, module_globals=None, whole_file=False):
    """(first line number, lines) of the source of a code object's block,
    or of the whole file (module code); (0, []) when it is not available."""
    lines = get_lines(filename, module_globals)
    if whole_file or not lines:
        return 1, lines
    first = code.co_firstlineno
    try:
        block = inspect.getblock(lines[first - 1:])
    except Exception:
        block = []      # a block the tokenizer cannot read to its end
    return first, block or lines[first - 1:first]


def object_lines(value):
    """(file, first line number, lines) of the source of a function,
    method, class, module, frame or code object. Raises TypeError for
    other values, IOError where the source is not available."""
    lines, first = inspect.getsourcelines(value)
    filename = inspect.getsourcefile(value) or inspect.getfile(value)
    return canonical_file(filename), max(first, 1), lines


def _loader_source(module_globals):
    loader_object = module_globals.get('__loader__')
    name = module_globals.get('__name__')
    try:
        text = loader_object.get_source(name)
    except Exception:
        return None
    if isinstance(text, (str, unicode)):
        return text
    return None


def code_text(code, frame):
    """The text that `code` (of `frame`) was compiled from: its module's
    loader's source (an import hook that generates modules), or one of the
    strings that the frames from `frame` outwards hold (their locals, their
    code's constants, their globals), where the text given to exec or
    compile often still is; only a text that compiles to that very code.
    None when there is none."""
    if frame is not None:
        text = _loader_source(frame.f_globals)
        if text is not None and compiled_codes(text, code) is not None:
            return text
    seen = {}
    f = frame
    depth = 0
    while f is not None and depth < _FRAMES_SEARCHED:
        if isinstance(f, types.FrameType):
            for text in _strings_held(f):
                if id(text) in seen:
                    continue
                seen[id(text)] = 1
                if _may_be_text_of(text, code) and compiled_codes(text, code) is not None:
                    return text
            depth = depth + 1
        f = f.f_back
    return None


def _strings_held(frame):
    namespaces = [frame.f_locals]
    if frame.f_globals is not frame.f_locals:
        namespaces.append(frame.f_globals)
    # Exact types: a subclass's methods are the program's code.
    for value in frame.f_code.co_consts:
        if type(value) in (str, unicode):
            yield value
    for namespace in namespaces:
        for value in namespace.values():
            if type(value) in (str, unicode):
                yield value


def _may_be_text_of(text, code):
    """A quick test before compiling: long enough, and naming what the
    code names."""
    if not text or len(text) > _TEXT_LIMIT:
        return False
    lines = bytecode.line_numbers(code)
    if lines and text.count('\n') + 1 < lines[-1]:
        return False
    for name in (code.co_name,) + code.co_names[:3] + code.co_varnames[:3]:
        if name.replace('_', 'a').isalnum() and name not in text:
            return False
    return True


def compiled_codes(text, code):
    """Every code object that compiling `text` (under code's file name and
    future flags) makes, when one of them is `code`; else None."""
    flags = code.co_flags & _FUTURE_FLAGS
    for mode in ('exec', 'eval', 'single'):
        try:
            top = compile(text, code.co_filename, mode, flags, 1)
        except (SyntaxError, TypeError, ValueError, OverflowError, MemoryError):
            continue
        found = [top] + list(_code_objects(top))
        if code in found:
            return found
    return None


def get_line(filename, lineno, module_globals=None):
    """A source line through linecache ('' past the end or for no file)."""
    try:
        if module_globals is not None and sys.version_info >= (2, 5):
            return linecache.getline(filename, lineno, module_globals)
        return linecache.getline(filename, lineno)
    except Exception:
        return ''


def check_line(filename, lineno):
    """None when a breakpoint may go on that line, else why not: 'eof' for a
    line past the end of the file, 'blank' for a blank line, a comment or
    the start of a string literal."""
    linecache.checkcache(filename)
    line = get_line(filename, lineno)
    if not line:
        return 'eof'
    line = line.strip()
    if not line or line[0] == '#' or line[:3] == '"""' or line[:3] == "'''":
        return 'blank'
    return None


def lookup_file(name, main_dir=None):
    """The file a name given by the user denotes, absolute and real, or
    None. A relative name is taken against the current folder first, then
    against the main script's folder and the folders of sys.path, with
    ".py" added when it has no extension."""
    name = os.path.expanduser(name)
    if os.path.exists(name):
        return canonical_file(name)
    if os.path.isabs(name):
        return None
    if os.path.splitext(name)[1] == '':
        name = name + '.py'
        if os.path.exists(name):
            return canonical_file(name)
    folders = []
    if main_dir:
        folders.append(main_dir)
    for folder in sys.path:
        if isinstance(folder, str):
            folders.append(folder or os.curdir)
    for folder in folders:
        full = os.path.join(folder, name)
        if os.path.exists(full):
            return canonical_file(full)
    return None


def module_file(module_name, main_dir=None):
    """The source file of a module given by its dotted name, found on
    sys.path without importing it (a package gives its __init__.py), or
    None. A module already imported answers with its own file."""
    module = sys.modules.get(module_name)
    if module is not None:
        filename = getattr(module, '__file__', None)
        if isinstance(filename, str):
            return canonical_file(source_file(filename))
        return None
    parts = module_name.split('.')
    relative = os.path.join(*parts)
    for candidate in (relative + '.py', os.path.join(relative, '__init__.py')):
        found = lookup_file(candidate, main_dir)
        if found:
            return found
    return None


def compile_file(filename, name=None):
    """The code of a source file, compiled under `name` (default: the file
    name); raises IOError or SyntaxError."""
    f = open(filename, 'rU')
    try:
        text = f.read()
    finally:
        f.close()
    if not text.endswith('\n'):
        text = text + '\n'
    return compile(text, name or filename, 'exec')


def _code_objects(code):
    """Every code object nested in `code`, in source order, depth first."""
    for const in code.co_consts:
        if isinstance(const, types.CodeType):
            yield const
            for inner in _code_objects(const):
                yield inner


def find_function_in_file(filename, name):
    """(first line, code name) of the first function or method called
    `name` (or "Class.method") defined in the file, found by compiling the
    file without running it; None when there is none or the file does not
    compile."""
    try:
        code = compile_file(filename)
    except (IOError, OSError, SyntaxError, TypeError, ValueError):
        return None
    parts = name.split('.')
    if len(parts) > 2:
        return None
    if len(parts) == 2:
        for klass in _code_objects(code):
            if klass.co_name == parts[0]:
                for method in _code_objects(klass):
                    if method.co_name == parts[1]:
                        return first_line(method), method.co_name
        return None
    for inner in _code_objects(code):
        if inner.co_name == name:
            return first_line(inner), inner.co_name
    return None


def function_code(obj):
    """The code object of a function or method given as a value; None for
    anything else."""
    func = getattr(obj, 'im_func', obj)
    code = getattr(func, 'func_code', None)
    if isinstance(code, types.CodeType):
        return code
    return None
