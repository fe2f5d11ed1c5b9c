"""Test support: the module under test, a fake debug server, temporary
module files, and subprocess runs for scenarios that end the interpreter.

The fake server is created once per process (init is meant to be called
once); each test calls server.prepare(...) which resets the tracer and the
recording state.
"""
import gc
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import __builtin__

import child_io

MODULE_NAME = os.environ.get('TVELKOR_MODULE', 'tvelkor27')
tracer = __import__(MODULE_NAME)

import tvelkor_testhelp

# errno of the C library, for the tests that the module keeps it.
get_errno = tvelkor_testhelp.get_errno
set_errno = tvelkor_testhelp.set_errno

# Whether an exception was left set behind the last result; it is cleared.
take_pending_error = tvelkor_testhelp.take_pending_error

# The calling thread's trace function, what sys.gettrace() gives from 2.6 on.
current_trace = tvelkor_testhelp.current_trace


def _options_from_environment():
    """The tracer options the whole run uses, from TVELKOR_TEST_OPTIONS
    ("name=value,..."): the suite runs once with the defaults and once with
    fast running on."""
    options = {}
    for item in os.environ.get('TVELKOR_TEST_OPTIONS', '').split(','):
        item = item.strip()
        if item:
            name, value = item.split('=', 1)
            options[name.strip()] = int(value)
    return options

# Every option in force for this run, defaults included.
OPTIONS = tracer.set_options(_options_from_environment())

# The interpreter's own __import__, captured before any hook is installed.
ORIGINAL_IMPORT = __builtin__.__import__

THIS_FILE = os.path.abspath(__file__)
if THIS_FILE[-4:] in ('.pyc', '.pyo'):
    THIS_FILE = THIS_FILE[:-1]

# The interpreter versions the tests meet: some behaviours of the interpreter
# itself (not of the module) differ between them.
PY_VERSION = sys.version_info[:2]
STACKLESS = 'Stackless' in sys.version
DEBUG_BUILD = hasattr(sys, 'gettotalrefcount')
# The Stackless build always traces fully; elsewhere the option decides.
FAST_RUNNING_BUILD = not STACKLESS
FAST_RUNNING = OPTIONS.get('fast_running', 0) != 0 and FAST_RUNNING_BUILD
# The name of module-level code: "?" in 2.4, "<module>" later.
MODULE_CODE_NAME = compile('', '', 'exec').co_name

# threading's bootstrap method: the thread's run() is called from
# __bootstrap_inner from 2.5.2 on (2.6 on Stackless), from __bootstrap before.
if hasattr(threading.Thread, '_Thread__bootstrap_inner'):
    BOOTSTRAP_ATTR = '_Thread__bootstrap_inner'
else:
    BOOTSTRAP_ATTR = '_Thread__bootstrap'


class Stop(object):
    """One stop callback as the server saw it."""

    def __init__(self, kind, frame, extra, lists):
        self.kind = kind                      # 'line', 'return' or 'exception'
        self.filename = frame.f_code.co_filename
        self.basename = os.path.basename(self.filename)
        self.lineno = frame.f_lineno
        self.funcname = frame.f_code.co_name
        self.extra = extra                    # return value or exception tuple
        self.lists = lists                    # changed-breakpoint lists
        self.thread = threading.currentThread().getName()
        self.frame_id = id(frame)

    def key(self):
        return (self.kind, self.funcname, self.lineno)

    def __repr__(self):
        return 'Stop(%s %s:%d %s)' % (self.kind, self.basename, self.lineno, self.funcname)


class FakeServer(object):
    """Records every callback and answers stops with step commands.

    on_stop(stop, frame) returns the name of a step command ('step_into',
    'step_over', 'step_out', 'continue_run', 'stop') or None for
    continue_run; the default answer is continue_run. A callable in
    `commands` may be given instead: a list consumed one per stop, whose
    last element repeats.
    """

    def __init__(self):
        self.dprintf_file = None
        self.internal = {THIS_FILE: 1}
        self._reset_recording()
        self.initialised = False

    def clear_recording(self):
        """Empties the recording lists in place, for the leak checks."""
        for recorded in (self.stops, self.calls, self.imports, self.thread_hook_calls):
            del recorded[:]

    def _reset_recording(self):
        self.stops = []
        self.calls = []
        self.idle_calls = 0
        self.quit_calls = 0
        self.imports = []
        self.thread_hook_calls = []
        self.on_stop = None
        self.commands = None
        self.raise_in = None     # name of a callback that raises
        self.only_files = None   # stops outside these basenames auto-continue

    # -- lifecycle ------------------------------------------------------
    def init(self, exc_mode=0, idle_period=0.0, dprintf_file=None, import_cb=True):
        self.dprintf_file = dprintf_file
        tracer.init(idle_period, exc_mode, self.install_thread_hooks_cb, self.idle_cb,
                    self.line_cb, self.return_cb, self.exception_cb, self.quit_cb,
                    import_cb and self.import_cb or None, ORIGINAL_IMPORT, dprintf_file,
                    self.internal)
        self.initialised = True

    def prepare(self, exc_mode=0, idle_period=0.0, commands=None, on_stop=None,
                only_files=None):
        """Fresh recording state and a reset tracer."""
        if not self.initialised:
            self.init(exc_mode, idle_period)
        tracer.reset()
        tracer.set_exception_mode(exc_mode)
        tracer.set_idle_period(idle_period)
        self._reset_recording()
        self.commands = commands
        self.on_stop = on_stop
        self.only_files = only_files
        return self

    # -- callbacks --------------------------------------------------------
    def install_thread_hooks_cb(self, flag):
        self.thread_hook_calls.append(flag)
        if flag:
            install_thread_hooks()
        else:
            remove_thread_hooks()

    def idle_cb(self):
        self.idle_calls += 1
        if self.raise_in == 'idle':
            raise RuntimeError('idle_cb fails')

    def quit_cb(self):
        self.quit_calls += 1
        if self.raise_in == 'quit':
            raise RuntimeError('quit_cb fails')

    def import_cb(self, module):
        self.imports.append(getattr(module, '__name__', module))
        if self.raise_in == 'import':
            raise RuntimeError('import_cb fails')

    def line_cb(self, frame, lists):
        return self._stop('line', frame, None, lists)

    def return_cb(self, frame, value, lists):
        return self._stop('return', frame, value, lists)

    def exception_cb(self, frame, exc, lists):
        return self._stop('exception', frame, exc, lists)

    def _stop(self, kind, frame, extra, lists):
        stop = Stop(kind, frame, extra, lists)
        if self.only_files is not None and stop.basename not in self.only_files:
            tracer.step_into()
            return
        self.stops.append(stop)
        if self.raise_in == kind:
            raise RuntimeError('%s_cb fails' % kind)
        command = None
        if self.on_stop is not None:
            command = self.on_stop(stop, frame)
        elif self.commands:
            command = self.commands[0]
            if len(self.commands) > 1:
                self.commands.pop(0)
        getattr(tracer, command or 'continue_run')()


class QuietServer(FakeServer):
    """A fake server for long runs: keeps nothing it is handed."""

    def import_cb(self, module):
        pass

    def install_thread_hooks_cb(self, flag):
        if flag:
            install_thread_hooks()
        else:
            remove_thread_hooks()


def chosen_seed(seed):
    """`seed`, or a random one when it is None; printed, so that a run can
    be replayed."""
    if seed is None:
        import random
        seed = random.randrange(1000000)
    print 'seed %d' % seed
    sys.stdout.flush()
    return seed


# Taken once: the hooks may be installed and removed from several threads
# at once, and a wrapper must never be taken for the method it wraps. Before
# 2.5.2, start() takes the bootstrap method before the thread runs it, when
# the hooks may be gone again: the wrapper calls the method itself.
_original_bootstrap_inner = getattr(threading.Thread, BOOTSTRAP_ATTR)


def _bootstrap_inner_then_exit(self):
    try:
        _original_bootstrap_inner(self)
    finally:
        tracer.thread_exiting()


def install_thread_hooks():
    """What a debug server does for install_thread_hooks_cb(1): new threads
    call bootstrap_new_thread as their first trace function and
    thread_exiting when they end."""
    threading.settrace(tracer.bootstrap_new_thread)
    setattr(threading.Thread, BOOTSTRAP_ATTR, _bootstrap_inner_then_exit)


def remove_thread_hooks():
    threading.settrace(None)
    setattr(threading.Thread, BOOTSTRAP_ATTR, _original_bootstrap_inner)


_server = None


def server():
    """The process's one fake server, initialised on first use."""
    global _server
    if _server is None:
        _server = FakeServer()
        _server.init()
    return _server


def line_events_in(*funcs):
    """Under fast running a frame gets line events, and with them exception
    events of its own, only where a stop can happen. A breakpoint on the
    line of each function's def, which its frames never run, gives its frames
    these events as full tracing does. Call it after prepare(); reset
    clears the breakpoints."""
    if not FAST_RUNNING:
        return
    for func in funcs:
        code = getattr(func, 'func_code', func)
        tracer.set_break(code.co_filename, code.co_firstlineno, 1, 0, None, 0)


def run_traced(func, *args, **kwargs):
    """Runs func with tracing on; tracing is off again afterwards."""
    tracer.start_trace()
    try:
        return func(*args, **kwargs)
    finally:
        tracer.stop_trace()


def run_stepping(func, *args, **kwargs):
    """Runs func with tracing on and the calling thread stepping into, so
    that the first event of func stops (stops in other files should be
    filtered with prepare(only_files=...))."""
    tracer.start_trace()
    try:
        tracer.step_into()
        return func(*args, **kwargs)
    finally:
        tracer.stop_trace()


def settrace_events(func, basenames, *args, **kwargs):
    """(kind, funcname, lineno) of every line, return and exception event
    that a plain sys.settrace function sees in files with these basenames
    while func runs: what step_into at every stop must reproduce."""
    events = []

    def trace(frame, event, arg):
        if (event in ('line', 'return', 'exception') and
                os.path.basename(frame.f_code.co_filename) in basenames):
            events.append((event, frame.f_code.co_name, frame.f_lineno))
        return trace
    sys.settrace(trace)
    try:
        try:
            func(*args, **kwargs)
        except Exception:
            pass
    finally:
        sys.settrace(None)
    return events


def thread_ident():
    """thread.get_ident() of the calling thread: what the policy callback
    receives."""
    import thread
    return thread.get_ident()


def start_thread(target, *args):
    """Starts a daemon thread running target(*args): should a test fail
    before the thread is told to end, the process can still exit."""
    t = threading.Thread(target=target, args=args)
    t.setDaemon(True)
    t.start()
    return t


def wait_for(event, timeout):
    """Waits for a threading.Event; true if it is set (Event.wait answers
    None before 2.7)."""
    event.wait(timeout)
    return event.isSet()


def wait_until(predicate, seconds=10.0):
    """Polls `predicate` every 10 ms for up to `seconds`; its last answer."""
    pause = threading.Event()
    for _ in range(int(seconds * 100)):
        if predicate():
            return True
        pause.wait(0.01)
    return predicate()


def native_thread_count():
    """The threads this process runs, raw ones too (from Linux's /proc)."""
    return len(os.listdir('/proc/self/task'))


def join_thread(t, timeout=10):
    """Starts t and waits for it to end."""
    t.start()
    t.join(timeout)
    return t


def call_internal(func, *args, **kwargs):
    """Calls func from a frame of this module, which the fake server lists
    among the debugger's own files."""
    return func(*args, **kwargs)


def block_internal(lock, ids):
    """A thread body whose only Python frame is this module's: records the
    thread id, then blocks on `lock` until it is released."""
    ids.append(tracer.get_current_tstate_id())
    lock.acquire()
    lock.release()


class TempModules(object):
    """Writes modules into a fresh folder on sys.path and imports them."""

    def __init__(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix='tvelkor-test-'))
        sys.path.insert(0, self.dir)
        self.names = []

    def write(self, name, source):
        path = os.path.join(self.dir, name + '.py')
        f = open(path, 'w')
        try:
            f.write(source)
        finally:
            f.close()
        self.names.append(name)
        return path

    def path(self, name):
        return os.path.join(self.dir, name + '.py')

    def import_(self, name):
        __import__(name)
        return sys.modules[name]

    def cleanup(self):
        for name in self.names:
            sys.modules.pop(name, None)
        if self.dir in sys.path:
            sys.path.remove(self.dir)
        shutil.rmtree(self.dir, ignore_errors=True)


def line_of(path, marker):
    """The line number of the first line of `path` that contains `marker`."""
    f = open(path)
    try:
        for i, line in enumerate(f):
            if marker in line:
                return i + 1
    finally:
        f.close()
    raise ValueError('%r not in %s' % (marker, path))


def run_subprocess(code, env=None, stdin_data=None, deadline=None):
    """Runs `code` in a fresh interpreter with this test environment; returns
    (exit code, stdout, stderr). With a deadline in seconds, a run that is
    still going then is killed (exit code -9): what hangs fails instead."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    here = os.path.dirname(THIS_FILE)
    full_env['PYTHONPATH'] = os.pathsep.join(
        [p for p in [here, os.environ.get('PYTHONPATH', '')] if p])
    proc = subprocess.Popen([sys.executable, '-c', code], env=full_env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    out, err = child_io.exchange(proc, stdin_data, deadline)
    return proc.returncode, out, without_refs_line(err)


def without_refs_line(err):
    """stderr less the "[N refs]" line that a debug interpreter before 2.7
    prints at exit."""
    lines = err.split('\n')
    if len(lines) >= 2 and lines[-1] == '' and re.match(r'^\[\d+ refs\]$', lines[-2]):
        del lines[-2]
    return '\n'.join(lines)


class RecordingFile(object):
    """A file-like object for the debug output."""

    def __init__(self):
        self.parts = []
        self.flushes = 0
        self.fail_write = False

    def write(self, text):
        if self.fail_write:
            raise IOError('write fails')
        self.parts.append(text)

    def flush(self):
        self.flushes += 1

    def text(self):
        return ''.join(self.parts)


def count_refs_growth(scenario, n=20):
    """Runs scenario n times, then twice 10n times, and returns the larger
    growth in live objects (in references, on a debug build) of the two
    windows, for leak checks: a reference lost per run shows in both, while
    the module's occasional sweep of stale code, which frees what earlier
    tests left, lowers only one. What the fake server recorded meanwhile is
    dropped before each count, so that the count is the module's alone."""
    def live():
        if _server is not None:
            _server.clear_recording()
        gc.collect()
        if hasattr(sys, 'gettotalrefcount'):
            return sys.gettotalrefcount()
        return len(gc.get_objects())

    def repeat(times):
        for _ in range(times):
            scenario()

    def window():
        # Both counts are taken with the same names bound to the same
        # number of objects: the first count replaces a 0 in `counts`.
        counts = [0, 0]
        counts[0] = live()
        repeat(10 * n)
        counts[1] = live()
        return counts[1] - counts[0]
    repeat(n)
    return max(window(), window())


_at_end = []


def at_end(func):
    """Runs func once the file's tests have run, whatever their outcome
    (what tearDownModule gives on 2.7 only)."""
    _at_end.append(func)


def main():
    try:
        unittest.main()
    finally:
        for func in _at_end:
            func()
