"""The program's child processes: the hooks through which the engine hears
of them, and how a Python 2 child comes up under the debugger.

While the engine runs, os.fork, os.forkpty, os.execv, os.execve (every
os.exec* and os.spawn* of the os module goes through these two, and so do
subprocess and popen2) and os._exit are wrappers that call the original and
tell the engine. A fork made by subprocess, os.spawn*, popen2 or pty.spawn
execs a program at once: its child is no Python child of its own, and the
program it execs is looked at instead.

A Python child that has a debug session to go to (set_contact) comes up
under the debugger through one of two doors:
- an exec of this very interpreter runs the program under velkordb's child
  runner instead (runner_command);
- whatever else may run a Python 2 (another interpreter, a script whose #!
  line names one, a shell, and os.system and os.popen, which run a shell)
  finds BOOTSTRAP_DIR first on PYTHONPATH and the contact in VARIABLE: the
  sitecustomize there makes a Python 2 exec itself under the runner, and
  takes itself out of any other Python. Other programs get neither.

This module is imported by that sitecustomize too: it imports nothing but
os and sys at its top.
"""
import os
import sys

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
MAIN = os.path.join(PACKAGE_DIR, '__main__.py')
BOOTSTRAP_DIR = os.path.join(PACKAGE_DIR, 'bootstrap')
VARIABLE = 'VELKORDB_SUBPROCESS'
RUNNER_OPTION = '--child'

SHELLS = ('sh', 'bash', 'dash', 'ksh', 'mksh', 'zsh', 'ash', 'busybox')

# The interpreter's options that take a value, and those that end its
# options with one (the rest of the command line are the program's).
_VALUE_OPTIONS = 'QW'
_PROGRAM_OPTIONS = 'cm'
# Options after which the interpreter does not simply run a program:
# interactive, skip the first line, help and version.
_REFUSED_OPTIONS = 'ixhVJX?'

_originals = {}     # os function name -> the function the hooks replaced
_engine = None      # the engine the hooks report to
_contact = None     # (host, port, token) of the adapter that takes this process's children
_own = None         # (pid, contact, notify) of a child: where it reported itself


# ====================================================================
# The hooks
# ====================================================================
def install(engine):
    """Puts the wrappers in place, reporting to `engine`: its methods
    _forked(pid, exec_follows) in both processes, _exec(path, kind) and
    _exiting(status)."""
    global _engine
    _engine = engine
    for name, make in (('fork', _fork_wrapper), ('forkpty', _fork_wrapper),
                       ('execv', _exec_wrapper), ('execve', _exec_wrapper),
                       ('_exit', _exit_wrapper)):
        function = getattr(os, name, None)
        if function is None or name in _originals:
            continue
        _originals[name] = function
        wrapper = make(name, function)
        wrapper.__doc__ = function.__doc__
        setattr(os, name, wrapper)


def remove():
    """Gives os its functions back, except those the program replaced
    meanwhile."""
    global _engine
    _engine = None
    for name, function in _originals.items():
        current = getattr(os, name, None)
        if getattr(current, 'velkordb_wraps', None) is function:
            setattr(os, name, function)
    _originals.clear()


def original(name):
    """The os function `name` as it was before the hooks."""
    return _originals.get(name) or getattr(os, name)


def _fork_wrapper(name, function):
    def fork():
        follows = exec_follows(sys._getframe(1))
        result = function()
        pid = result
        if isinstance(result, tuple):
            pid = result[0]
        engine = _engine
        if engine is not None:
            engine._forked(pid, follows)
        return result
    fork.__name__ = name
    fork.velkordb_wraps = function
    return fork


def _exec_wrapper(name, function):
    def execute(path, args, env=None):
        kind = program_kind(path)
        engine = _engine
        if engine is not None:
            engine._exec(path, kind)
        contact, notify = _exec_contact()
        if contact is None:
            if name == 'execv':
                return function(path, args)
            return function(path, args, env)
        if kind is not None and notify is not None:
            notify()
        return _exec_for_child(path, args, env, kind, contact)
    if name == 'execv':
        def execv(path, args):
            return execute(path, args)
        execv.velkordb_wraps = function
        return execv

    def execve(path, args, env):
        return execute(path, args, env)
    execve.velkordb_wraps = function
    return execve


def _exit_wrapper(name, function):
    def _exit(status):
        engine = _engine
        if engine is not None:
            engine._exiting(status)
        function(status)
    _exit.velkordb_wraps = function
    return _exit


# Functions of the standard library that fork only to exec a program in
# the child: (module, attribute path).
_EXEC_HELPERS = (('subprocess', 'Popen._execute_child'), ('os', '_spawnvef'),
                 ('popen2', 'Popen3.__init__'), ('popen2', 'Popen4.__init__'),
                 ('pty', 'spawn'))


def exec_follows(frame, depth=3):
    """Whether a fork called from `frame` is one of the standard library's
    fork-then-exec (pty.spawn forks through pty.fork: a few callers are
    looked at)."""
    codes = []
    for module_name, path in _EXEC_HELPERS:
        value = sys.modules.get(module_name)
        for part in path.split('.'):
            value = getattr(value, part, None)
        value = getattr(value, 'im_func', value)
        code = getattr(value, 'func_code', None)
        if code is not None:
            codes.append(code)
    while frame is not None and depth > 0:
        if frame.f_code in codes:
            return True
        frame = frame.f_back
        depth = depth - 1
    return False


# ====================================================================
# What a program is
# ====================================================================
def program_kind(path):
    """'self' for this interpreter, 'python2' for another Python 2 by its
    name or #! line, 'python' for an interpreter named python of no known
    version, 'shell' for a shell or a shell script, None for anything else
    (or nothing at all)."""
    try:
        if sys.executable and os.path.samefile(path, sys.executable):
            return 'self'
    except (OSError, TypeError, ValueError):
        return None
    # The name the link leads to says more than the link's (python ->
    # python2.7, or python3.11); a link to another program, or a hard link,
    # has only its own name.
    real = os.path.basename(os.path.realpath(path))
    kind = _kind_of_name(real)
    if kind is not None or real.startswith('python'):
        return kind
    return _kind_of_name(os.path.basename(path)) or _kind_of_script(path)


def _kind_of_name(name):
    if name.startswith('python'):
        version = name[len('python'):]
        if version[:1] == '2':
            return 'python2'
        if version[:1].isdigit():
            return None     # another major version
        return 'python'
    if name in SHELLS:
        return 'shell'
    return None


def _kind_of_script(path):
    """The kind of the interpreter a #! line names."""
    try:
        f = open(path, 'rb')
        try:
            line = f.readline(256)
        finally:
            f.close()
    except (IOError, OSError):
        return None
    if line[:2] != '#!':
        return None
    words = line[2:].split()
    if words and os.path.basename(words[0]) == 'env':
        words = [word for word in words[1:] if not word.startswith('-')]
    if not words:
        return None
    return _kind_of_name(os.path.basename(words[0]))


def command_line():
    """This process's command line as the system started it, or None where
    it cannot be read."""
    try:
        f = open('/proc/self/cmdline', 'rb')
        try:
            argv = f.read().split('\0')
        finally:
            f.close()
    except (IOError, OSError):
        return None
    if argv and argv[-1] == '':
        argv.pop()
    return argv


def split_command(argv):
    """(options, program) of a Python 2 interpreter's command line argv
    (argv[0] the interpreter): its options as given, and ('--', script,
    args), ('-c', command, args) or ('-m', module, args). None when it
    runs no program the runner can run (interactive, standard input, -i,
    -x, help)."""
    options = []
    i = 1
    while i < len(argv):
        arg = argv[i]
        if arg == '--':
            i = i + 1
            break
        if arg[:1] != '-' or arg == '-':
            break
        if arg[:2] == '--':
            return None     # --help, --version
        options.append(arg)
        j = 1
        while j < len(arg):
            letter = arg[j]
            if letter in _REFUSED_OPTIONS:
                return None
            if letter in _PROGRAM_OPTIONS or letter in _VALUE_OPTIONS:
                value = arg[j + 1:]
                if not value:
                    i = i + 1
                    if i >= len(argv):
                        return None
                    value = argv[i]
                if letter in _PROGRAM_OPTIONS:
                    options.pop()
                    if arg[1:j]:
                        options.append('-' + arg[1:j])
                    return options, ('-' + letter, value, argv[i + 1:])
                if not arg[j + 1:]:
                    options.append(value)
                break
            j = j + 1
        i = i + 1
    if i >= len(argv) or argv[i] == '-':
        return None
    return options, ('--', argv[i], argv[i + 1:])


def runner_command(executable, options, program):
    """The command line that runs a program (as split_command gives it)
    under the child runner, with the same interpreter and options."""
    kind, target, args = program
    return [executable] + list(options) + [MAIN, RUNNER_OPTION, kind, target] + list(args)


# ====================================================================
# The contact and the environment
# ====================================================================
def set_contact(contact):
    """(host, port, token) of the adapter that takes this process's
    children, or None: they run without the debugger. The environment that
    os.system, os.popen and C code hand on is changed to match; os.environ,
    the program's view of it, is not."""
    global _contact
    _contact = contact
    putenv = original_env_function('putenv')
    unsetenv = original_env_function('unsetenv')
    pythonpath = os.environ.get('PYTHONPATH')
    if contact is not None:
        for name, value in bootstrap_variables(pythonpath).items():
            putenv(name, value)
        return
    unsetenv(VARIABLE)
    if pythonpath is None:
        unsetenv('PYTHONPATH')
    else:
        putenv('PYTHONPATH', pythonpath)


def original_env_function(name):
    """posix's own putenv or unsetenv, which change the real environment
    and leave os.environ as it is."""
    return getattr(sys.modules.get('posix'), name, None) or getattr(os, name)


def contact():
    return _contact


def set_own_contact(contact, notify):
    """In a child with a session of its own: where it reported itself. A
    program it execs (with the same process id) reports there too, after
    notify() has told that adapter so."""
    global _own
    _own = (os.getpid(), contact, notify)


def _exec_contact():
    """(contact, notify) for a program this process execs."""
    if _own is not None and _own[0] == os.getpid():
        return _own[1], _own[2]
    return _contact, None


def bootstrap_variables(pythonpath, contact=None):
    """The variables that bring a Python 2 child up under the debugger,
    for an environment whose PYTHONPATH is `pythonpath` (None: unset), to
    report at `contact` (this process's children's by default)."""
    host, port, token = contact or _contact
    if pythonpath is None:
        saved = '-'
        path = BOOTSTRAP_DIR
    else:
        saved = '=' + pythonpath
        path = BOOTSTRAP_DIR + os.pathsep + pythonpath
    return {VARIABLE: '%s:%d %s %s' % (host, port, token, saved), 'PYTHONPATH': path}


def parse_variable(text):
    """(host, port, token, PYTHONPATH before the bootstrap or None) of
    VARIABLE's value; None when it is not one."""
    parts = (text or '').split(' ', 2)
    if len(parts) != 3 or ':' not in parts[0] or parts[2][:1] not in ('-', '='):
        return None
    host, port = parts[0].rsplit(':', 1)
    try:
        port = int(port)
    except ValueError:
        return None
    pythonpath = None
    if parts[2][:1] == '=':
        pythonpath = parts[2][1:]
    return host, port, parts[1], pythonpath


def without_bootstrap(env):
    """A copy of an environment with the bootstrap's variables taken out
    (PYTHONPATH as it was before them)."""
    env = dict(env)
    _take_out(env)
    return env


def _take_out(env):
    """Takes the bootstrap's variables out of a mapping; the parsed
    contact, or None."""
    parsed = parse_variable(env.pop(VARIABLE, None))
    if parsed is not None:
        if parsed[3] is None:
            env.pop('PYTHONPATH', None)
        else:
            env['PYTHONPATH'] = parsed[3]
    return parsed


def _exec_for_child(path, args, env, kind, contact):
    """Execs a program that is to report at `contact` if it runs Python 2."""
    if env is None:
        env = os.environ
    env = without_bootstrap(env)
    execve = original('execve')
    if kind == 'self':
        split = split_command(list(args))
        if split is not None:
            command = runner_command(args[0], split[0], split[1])
            env.update(bootstrap_variables(env.get('PYTHONPATH'), contact))
            return execve(path, command, env)
    if kind is not None:
        env.update(bootstrap_variables(env.get('PYTHONPATH'), contact))
    return execve(path, args, env)


def hide_bootstrap():
    """In a process the bootstrap started: the program sees the sys.path
    and os.environ it would have seen without it; the real environment
    keeps the variables until set_contact changes them. Returns the parsed
    contact, or None."""
    while BOOTSTRAP_DIR in sys.path:
        sys.path.remove(BOOTSTRAP_DIR)
    return _take_out(getattr(os.environ, 'data', os.environ))


def is_runner(program):
    """Whether a program (as split_command gives it) is the child runner."""
    kind, target, args = program
    if kind != '--' or not args or args[0] != RUNNER_OPTION:
        return False
    try:
        return os.path.samefile(target, MAIN)
    except OSError:
        return False
