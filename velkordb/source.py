"""Facts about source files and code objects that breakpoints need: where a
function's first line event happens, where a named function is defined in a
file that may not be imported yet, whether a line can carry a breakpoint,
and which file a name given by the user denotes.

Nothing here runs the program's code: files are read and compiled only.
"""
import linecache
import os
import sys
import types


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


def get_text(filename, module_globals=None):
    """A source file's whole text through linecache; for a module loaded
    from elsewhere (a zip file), its loader's source, as linecache itself
    asks it from 2.5 on. '' when there is none."""
    try:
        if module_globals is not None and sys.version_info >= (2, 5):
            lines = linecache.getlines(filename, module_globals)
        else:
            lines = linecache.getlines(filename)
    except Exception:
        lines = []
    if not lines and module_globals is not None:
        loader_object = module_globals.get('__loader__')
        name = module_globals.get('__name__')
        try:
            text = loader_object.get_source(name)
        except Exception:
            text = None
        if isinstance(text, str):
            return text
    return ''.join(lines)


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
