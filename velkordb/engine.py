"""The debug server engine: runs a program under the native tracer and
reports what happens to one front end.

The engine owns the native module's life (init, start_trace, destroy), the
thread hooks, the breakpoints, the stop decisions the native side leaves to
the server (why a thread stopped, whether an exception was already shown),
the view of threads and frames with the debugger's own frames hidden,
evaluation in a frame, and running a script as __main__. It prints nothing
and reads no input: everything it has to tell goes to the front end, and
everything the user asks comes in as method calls.

Front-end interface
===================

The front end is any object with the methods of Frontend below (subclass it
to get the no-op defaults). All of them may be called in any thread of the
program; none may raise (an exception is reported to internal_error and
otherwise ignored).

stopped(stop) -> action
    A thread stopped; `stop` (a Stop) says where and why. Called in the
    stopped thread while every other debugged thread waits at its next
    event; the thread stays stopped until the method returns. (A hold,
    which shows a thread that waits in C code, calls it in the thread that
    asked for the hold: see hold().) While it
    runs, the front end may inspect and change the program through the
    engine (stack, evaluate, execute, jump, breakpoints, threads, ...), from
    this thread or another one (see ignore_thread). It returns how to go
    on: one of the strings
        'step'      stop at the next line, return or exception event
        'next'      stop at the next event in the selected frame or a caller
        'until'     as 'next', but not before a line below the current one
        'return'    stop where the selected frame returns
        'continue'  run until a breakpoint, a pause or a stopping exception
    or a tuple (kind, frame) to step relative to `frame`, a caller of
    stop.frame chosen with up/down (pdb's meaning of next/until/return
    after 'up'; None for stop.frame), or (kind, thread[, frame]) with a
    ThreadInfo of another thread (and one of its frames): this thread
    continues and that thread takes the step at its next event. 'until'
    takes a line number after them, (kind, frame, line) or (kind, thread,
    frame, line): it runs on to a line at or below that one. A post-mortem
    stop (stop.live false) ignores the action.

breakpoint_changed(bp)
    A breakpoint's hit count changed, a temporary breakpoint fired and was
    removed (bp.deleted), or a pending breakpoint's file was loaded
    (bp.verified). Not called for changes the front end asked for itself.

module_loaded(filename)
    A module file (absolute, real) ran its top-level code for the first
    time, or was already loaded when tracing started. The debugger's own
    files are never reported, nor modules that only the debugger loaded,
    until the program's code imports them.

thread_started(thread) / thread_exited(thread)
    A thread started by the threading module begins or ends (ThreadInfo),
    called in that thread.

exited(status, how)
    The program ended; `status` is its exit status (0, SystemExit's code,
    or 1 after an uncaught exception), `how` 'end', 'exit' (SystemExit) or
    'exception'. Called once, in the main thread, after the post-mortem
    stop if there was one.

internal_error(exc_info)
    A front-end method or an engine callback raised; the program goes on.

process_started(pid)
    In the parent, after the program forked a child that goes on running
    Python (os.fork, os.forkpty; not the fork of subprocess, os.spawn*,
    popen2 and pty.spawn, whose child execs a program at once).

child_process() -> bool
    In that child, before the program's code goes on there, with only the
    forking thread left (ThreadInfo number 1): True keeps the child
    debugged (the front end has a client for it); False (the default)
    releases it (see release()).

program_exec(path, python)
    The program is about to replace this process with `path` (os.exec*,
    also in the child of subprocess and os.spawn*); `python` tells whether
    that runs a Python 2 interpreter.

exiting(status)
    The program ends the process at once with os._exit(status).

text_encoding
    An attribute: the encoding of the str texts the front end hands in
    (expressions, statements, conditions), compiled as a source file in
    that encoding is; unicode texts need none. Default 'utf-8'.

Stop
----
stop.reason     'entry' (first line of the script, or set_trace), 'step',
                'breakpoint', 'exception' (the exception mode stopped it),
                'pause' (pause() or a stop request), 'post-mortem'
stop.event      'line', 'return' or 'exception'
stop.frame      the frame it stopped in (post-mortem: the innermost frame
                of the traceback)
stop.thread     ThreadInfo of the stopped thread
stop.return_value   the value being returned, for 'return' events
stop.exc_info   (type, value, traceback) for 'exception' events and
                post-mortem stops, else None
stop.breakpoints    Breakpoints that stopped it (reason 'breakpoint')
stop.condition_errors   [(bp, (type, value))] of conditions that raised:
                such a breakpoint stops, as pdb's do
stop.deleted    temporary Breakpoints removed by this stop
stop.stack, stop.index  pdb's stack: [(frame, lineno)] from the outermost
                visible frame, then (for exceptions) the traceback's frames
                below the stop frame; index is stop.frame's place
stop.live       false for post-mortem stops
stop.raise_seen     post-mortem stops: the thread stopped at this
                exception's raise before (the user has seen it there)

ThreadInfo: id (the native thread id), ident (thread.get_ident()), number
(1, 2, ... in order of first sight; 1 is the main thread), name (the
threading module's name), frame (from threads() only: where it is, its
stop frame, the frame where it waits for the debugger, or its current
frame; None when unknown).

Breakpoint: see velkordb.breakpoints. Errors from breakpoint requests are
BreakpointError with a `kind`; the front end words the message.

The engine's methods
--------------------
Engine(frontend, tracer, fast_running=True, precise_handlers=True,
exception_mode='unhandled'); tracer is the native module (loader.load()).

running    run_script(path, args, stop_at_entry=True) -> exit status,
           run_program(...) (the same, a script that cannot run reported),
           run_command(command, args) and run_module(name, args) (as
           python -c and -m), release() (the program runs on without the
           debugger),
           expect_script(path) (before a client sets breakpoints),
           attach() (set_trace), post_mortem(traceback), abort(status),
           kill(), detach() (leave a program that runs on: quit where the
           debugger did not start the program), initialise(), start(),
           stop(), set_options(...), call_untraced(function, *args)
breakpoints  add_breakpoint(file, line, temporary, condition, funcname, hook,
           hit_condition),
           remove_breakpoint, set_breakpoint_enabled, set_breakpoint_condition,
           set_breakpoint_ignore, breakpoints(), breakpoint(number),
           breakpoints_at(file, line), breakpoint_lines(file),
           find_function(name, frame), lookup_file(name)
exceptions set_exception_mode('unhandled' | 'always' | 'never'),
           set_class_rule(cls, 'always' | 'never' | None), class_rules(),
           ignore_exception_location(stop)
library    set_just_my_code(flag): steps and exceptions pass over library
           code (is_library(frame)) except at its breakpoints
threads    threads(), thread(number), tasklets(thread, running_frame) (the
           thread's Stackless tasklets, see velkordb.tasklets),
           pause(thread=None), pause_pending(),
           hold(thread, shown, wait) (a pause that also stops a program
           whose threads wait in C code: see its doc string),
           ignore_thread(which): a thread of the front end's own (a socket
           reader, say) that must never stop nor wait; give it the
           threading.Thread before starting it; a thread given by its
           ident calls end_ignored_thread() as it ends
frames     stack(frame, traceback), frame_file(frame), is_internal(frame),
           program_traceback(traceback),
           evaluate(frame, expression, extra), execute(frame, statement,
           extra), jump(frame, line), restart_problem(frame),
           restart_frame(frame)

exception_instance(type, value) is an exception as its traceback shows it
(the interpreter reports some before it makes the instance).
"""
import __builtin__ as builtins_module
import imp
import opcode
import os
import signal
import sys
import thread
import threading
import time
import traceback as traceback_module
import types

import velkordb
from velkordb import breakpoints as bpmodule
from velkordb import bytecode
from velkordb import children
from velkordb import source
from velkordb import tasklets as taskletsmod
from velkordb import text
from velkordb.breakpoints import BreakpointError     # front ends catch it from here

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

EXCEPTION_MODES = {'never': 0, 'always': 1, 'unhandled': 2}

_engine = None      # the process's one engine, once made
_initialised = False


def current():
    """The engine of this process, or None."""
    return _engine


class Frontend(object):
    """The front-end interface with no-op defaults."""

    text_encoding = 'utf-8'

    def stopped(self, stop):
        return 'continue'

    def breakpoint_changed(self, bp):
        pass

    def module_loaded(self, filename):
        pass

    def thread_started(self, thread_info):
        pass

    def thread_exited(self, thread_info):
        pass

    def exited(self, status, how):
        pass

    def internal_error(self, exc_info):
        pass

    def process_started(self, pid):
        pass

    def child_process(self):
        return False

    def program_exec(self, path, python):
        pass

    def exiting(self, status):
        pass


class _Released(Frontend):
    """The front end of a program that runs on without the debugger: its
    uncaught exception is printed as the interpreter prints it."""

    def __init__(self, engine):
        self.engine = engine

    def stopped(self, stop):
        if not stop.live:
            exc_type, exc_value, tb = stop.exc_info
            flush_streams()
            try:
                sys.excepthook(exc_type, exc_value, self.engine.program_traceback(tb))
            except:
                pass
        return 'continue'


class ThreadInfo(object):

    def __init__(self, tid, ident, number, name):
        self.id = tid
        self.ident = ident
        self.number = number
        self.name = name
        self.frame = None

    def __repr__(self):
        return '<ThreadInfo %d %s>' % (self.number, self.name)


class Stop(object):

    def __init__(self, reason, event, frame, thread_info):
        self.reason = reason
        self.event = event
        self.frame = frame
        self.thread = thread_info
        self.return_value = None
        self.exc_info = None
        self.breakpoints = []
        self.condition_errors = []
        self.deleted = []
        self._stack = []
        self._index = 0
        self._unmade = None
        self.live = True
        self.raise_seen = False

    def stack_from(self, make, *args):
        """stack and index become make(*args), made when first asked for: a
        stop that runs a breakpoint's commands and goes on may not need
        them."""
        self._unmade = (make, args)

    def _made(self):
        if self._unmade is not None:
            make, args = self._unmade
            self._unmade = None
            self._stack, self._index = make(*args)

    def _get_stack(self):
        self._made()
        return self._stack

    def _set_stack(self, stack):
        self._unmade = None
        self._stack = stack

    def _get_index(self):
        self._made()
        return self._index

    def _set_index(self, index):
        self._made()
        self._index = index

    stack = property(_get_stack, _set_stack)
    index = property(_get_index, _set_index)


class _ThreadState(object):
    """What the engine remembers about one thread between its stops; read
    and written only by that thread, except `pending` and `pausing`."""

    def __init__(self):
        self.last_action = 'continue'
        self.action_frame = None    # the frame a next/until/return is relative to
        self.until_line = None
        self.climbing = False       # stepping out towards action_frame
        self.seek = False           # stop at the next line in the program's own code
        self.entry = False          # ... and call it the entry stop
        self.pausing = False        # a pause request is out for this thread
        self.pending = None         # action to take at the next stop (thread switch)
        self.last_exc = None        # (value, raise frame) of the last exception shown
        self.entry_at = None        # (frame, line) that called set_trace
        self.raise_stop = None      # _raise_of the last exception it stopped at
        self.from_library = False   # the step began in library code (just my code)


def exception_name(exc_type):
    """The short name of an exception's class (2.4 and 2.5 also raise
    strings)."""
    if isinstance(exc_type, str):
        return exc_type
    return getattr(exc_type, '__name__', str(exc_type))


def exception_instance(exc_type, exc_value):
    """The exception as its traceback will show it. At the raise the
    interpreter may not have made the instance yet (a KeyError from a dict
    carries only its arguments); the built-in classes are made here, which
    runs none of the program's code."""
    if (isinstance(exc_type, (type, types.ClassType)) and
            getattr(exc_type, '__module__', None) == 'exceptions' and
            not isinstance(exc_value, exc_type)):
        try:
            if isinstance(exc_value, tuple):
                exc_value = exc_type(*exc_value)
            elif exc_value is None:
                exc_value = exc_type()
            else:
                exc_value = exc_type(exc_value)
        except Exception:
            pass
    return exc_value


def flush_streams(streams=None):
    """Flushes the program's output streams (stdout and stderr by default),
    whatever state the program left them in."""
    if streams is None:
        streams = (sys.stdout, sys.stderr)
    for stream in streams:
        try:
            stream.flush()
        except Exception:
            pass


def exit_status(code):
    """The exit status for SystemExit's code, as the interpreter makes it;
    (status, text to print on standard error or None)."""
    if code is None:
        return 0, None
    if isinstance(code, (int, long)):
        return int(code), None
    return 1, str(code)


class Engine(object):
    """See the module doc string."""

    def __init__(self, frontend, tracer=None, fast_running=True, precise_handlers=True,
                 exception_mode='unhandled'):
        global _engine
        self.frontend = frontend
        self.tracer = tracer
        self.options = {'fast_running': int(bool(fast_running)),
                        'precise_handlers': int(bool(precise_handlers))}
        self.exception_mode = exception_mode
        self._class_rules = []          # [(class, 'always' or 'never')] in the order set
        self.running = False
        self.detached = False           # detach() left the program
        self.main_file = None           # canonical name of the script
        self.main_dir = None
        self.store = None
        self.text_encoding = getattr(frontend, 'text_encoding', None) or 'utf-8'
        if tracer is not None:
            self.store = bpmodule.BreakpointStore(tracer, self._breakpoint_listener,
                                                  self.text_encoding)
        self._states = {}               # native thread id -> _ThreadState
        self._numbers = {}              # (native id, ident) -> number
        self._next_number = 1
        self._ignored_idents = {}
        self._ignored_threads = {}      # id -> threading.Thread to ignore once it starts
        self._thread_objects = {}       # ident -> threading.Thread, while it runs
        self._thread_ended = threading.Condition(threading.Lock())
        self._tasklets = taskletsmod.Registry()
        self._pause_pending = False
        self._hold = threading.Condition(threading.Lock())
        self._detach_lock = thread.allocate_lock()
        self._holding = False           # a hold's stop is at the front end
        self._in_stop = None            # ident of the program thread in _stop
        self._reports = 0               # stops reported to the front end
        self._package_paths = _package_files()
        self._internal_files = {}
        self._filename_cache = {}
        self._shown_modules = {}        # module files told to the front end (or not its to know)
        self._hidden_modules = {}       # module files only the debugger loaded
        self._imported_names = {}       # module names the program imported, once seen
        self.just_my_code = False       # steps and exceptions pass over library code
        self._library_roots = None
        self._library_cache = {}
        self._expressions = {}          # expression text -> code
        self._saved_bootstrap = None
        self._saved_trace_hook = None
        self._old_main = None
        self._default_import = None     # __import__ before the tracer's hook
        self.exit_how = None            # 'end', 'exit' or 'exception' once ended
        self._collect_internal_files()
        _engine = self

    # ================================================================
    # Life
    # ================================================================
    def initialise(self):
        """Initialises the native tracer, once per process: breakpoints can
        be set from then on, before tracing starts."""
        global _initialised
        if _initialised:
            return
        self._default_import = builtins_module.__import__
        self.tracer.init(0.0, EXCEPTION_MODES[self.exception_mode], self._thread_hooks_cb,
                         self._idle_cb, self._line_cb, self._return_cb, self._exception_cb,
                         self._quit_cb, self._import_cb, self._default_import, None,
                         self._internal_map())
        _initialised = True

    def start(self):
        """Starts tracing every thread, initialising the tracer first if
        needed."""
        if self.running:
            return
        tracer = self.tracer
        self.initialise()
        if builtins_module.__import__ == self._default_import:
            # Started again after stop(): the hook goes back in place.
            builtins_module.__import__ = tracer.quillon_import_hook
        tracer.set_autoquit(0)
        self._set_options()
        tracer.set_exception_mode(EXCEPTION_MODES[self.exception_mode])
        self._set_class_rules()
        tracer.set_ignored_exception_handlers(self._internal_code())
        if thread.get_ident() not in self._ignored_idents:
            self._number_thread(tracer.get_current_tstate_id(), thread.get_ident())
        tracer.set_debug_thread_cb(self._debug_thread_cb)
        self.running = True
        self.detached = False
        children.install(self)
        # Threads that run already (set_trace, an attach) are traced now.
        tracer.start_trace_everywhere()
        self._main_thread()     # numbered first, when a thread of ours started tracing
        for name, module in sys.modules.items():
            filename = getattr(module, '__file__', None)
            if isinstance(filename, str):
                self._module_seen(filename, name not in velkordb.PROGRAM_MODULES)
        self._drain_imports()

    def _set_options(self):
        try:
            self.tracer.set_options(self.options)
        except (ValueError, TypeError, AttributeError):
            # A module that knows fewer options: set those it knows.
            for name, value in self.options.items():
                try:
                    self.tracer.set_options({name: value})
                except (ValueError, TypeError, AttributeError):
                    pass

    def stop(self):
        """Stops tracing in every thread and gives back what init replaced
        (the exit function and __import__), except what the program
        replaced again meanwhile. start() initialises the tracer again."""
        global _initialised
        if not self.running:
            return
        self.running = False
        children.remove()
        tracer = self.tracer
        exitfunc = getattr(sys, 'exitfunc', None)
        everywhere = getattr(tracer, 'stop_trace_everywhere', None)
        if everywhere is not None:
            everywhere()
        else:
            tracer.stop_trace()
        tracer.destroy()
        _initialised = False
        if exitfunc is not None and exitfunc != tracer.exitfunc:
            sys.exitfunc = exitfunc
        if builtins_module.__import__ == tracer.quillon_import_hook:
            builtins_module.__import__ = self._default_import

    def abort(self, status=0):
        """Ends the process at once, with `status`: the quit command. The
        program's own clean-up does not run; its output is flushed."""
        self._stop_tracing()
        flush_streams((sys.stdout, sys.stderr, sys.__stdout__, sys.__stderr__))
        children.original('_exit')(status)

    def release(self):
        """The program runs on without the debugger: tracing stops, the
        front end hears no more, and an uncaught exception is printed as
        the interpreter prints it."""
        self.frontend = _Released(self)
        self.stop()

    def kill(self):
        """Ends the process at once, as a kill signal would: the kill
        command. Its output is flushed first."""
        self._stop_tracing()
        flush_streams((sys.stdout, sys.stderr, sys.__stdout__, sys.__stderr__))
        os.kill(os.getpid(), signal.SIGKILL)

    def detach(self):
        """Leaves a program that runs on without the debugger: the quit of
        a session the debugger did not start. Breakpoints go, pause
        requests and steps are dropped, a hold ends, tracing stops in every
        thread at once and the thread hooks, __import__ and the exit
        function are given back. A thread stopped at the front end goes on
        once stopped() returns. start() debugs the program again."""
        self._detach_lock.acquire()
        try:
            if self.running:
                self._wait_for_stop_to_end()
                self._detach()
        finally:
            self._detach_lock.release()

    def _wait_for_stop_to_end(self, grace=5.0):
        """A stop that another thread of the front end's ends (a client's
        disconnect) is let go before tracing goes."""
        deadline = time.time() + grace
        self._hold.acquire()
        try:
            while self._in_stop not in (None, thread.get_ident()) and time.time() < deadline:
                self._hold.wait(0.05)
        finally:
            self._hold.release()

    def _detach(self):
        self.detached = True
        for bp in self.store.all():
            self.store.remove(bp)
        self._pause_pending = False
        self._states = {}
        self._end_hold()
        self.stop()

    def set_options(self, fast_running=None, precise_handlers=None):
        if fast_running is not None:
            self.options['fast_running'] = int(bool(fast_running))
        if precise_handlers is not None:
            self.options['precise_handlers'] = int(bool(precise_handlers))
        if self.running:
            self._set_options()

    # ================================================================
    # Running a program
    # ================================================================
    def run_script(self, path, args, stop_at_entry=True):
        """Runs the script as __main__ with sys.argv = [path] + args and
        sys.path[0] its folder, as the interpreter would; stops at its first
        line when asked. Returns the exit status once the program and its
        non-daemon threads have ended. Raises SyntaxError, IOError for a
        script that cannot be read or compiled."""
        code = source.compile_file(path)
        self.expect_script(path)
        return self._run_main(code, path, [path] + list(args), self.main_dir, stop_at_entry)

    def run_command(self, command, args, stop_at_entry=False):
        """Runs a command as python -c does: sys.argv ['-c'] + args,
        sys.path[0] the current folder. Raises SyntaxError."""
        code = compile(command + '\n', '<string>', 'exec')
        return self._run_main(code, None, ['-c'] + list(args), '', stop_at_entry)

    def run_module(self, name, args):
        """Runs a module as python -m does. Raises ImportError when there
        is no such module."""
        try:
            import runpy  # py24: ok
        except ImportError:
            # 2.4 runs a top-level module's file as a script, found before
            # the script's folder is on the path.
            found = imp.find_module(name, sys.path[1:])
            if found[0] is not None:
                found[0].close()
            if found[2][2] != imp.PY_SOURCE:
                raise ImportError('No module named %s' % name)
            return self.run_script(found[1], args, False)
        if hasattr(runpy, '_run_module_as_main'):
            def run():
                runpy._run_module_as_main(name)
        else:
            def run():
                runpy.run_module(name, None, '__main__', True)
        return self._run_main(run, None, ['-m'] + list(args), '', False)

    def _run_main(self, code, path, argv, path0, stop_at_entry):
        """Runs code as __main__ (a code object, or a function that runs the
        program, which does not stop at entry); the exit status."""
        main = types.ModuleType('__main__')
        if path is not None:
            main.__dict__['__file__'] = path
        main.__dict__['__builtins__'] = builtins_module
        # Held: the module that ran this code must not be freed, which
        # would empty its globals.
        self._old_main = sys.modules.get('__main__')
        sys.modules['__main__'] = main
        sys.argv = argv
        if sys.path:
            sys.path[0] = path0
        else:
            sys.path.append(path0)
        self.start()
        if self.main_file is not None:
            self._module_seen(self.main_file)
        exc_info = None
        status = 0
        try:
            self._run_code(code, main.__dict__, stop_at_entry)
        except SystemExit:
            status, text = exit_status(sys.exc_info()[1].code)
            if text is not None:
                sys.stderr.write(text + '\n')
            self.exit_how = 'exit'
        except:
            exc_info = sys.exc_info()
            status = 1
            self.exit_how = 'exception'
        else:
            self.exit_how = 'end'
        if exc_info is not None:
            try:
                self.post_mortem(exc_info[2], exc_info)
            finally:
                exc_info = None
        self._wait_for_threads()
        self.stop()
        self._call_frontend('exited', status, self.exit_how)
        return status

    def _run_code(self, code, namespace, stop_at_entry):
        if not isinstance(code, types.CodeType):
            code()
        elif stop_at_entry:
            state = self._state()
            state.seek = True
            state.entry = True
            self.tracer.step_into(); exec code in namespace    # one line: no event between
        else:
            exec code in namespace

    def _wait_for_threads(self):
        """Waits for the program's non-daemon threads, still traced, as the
        interpreter would at exit, and for their ends to be reported: a
        thread counts as ended to join() before its last debugger call."""
        me = threading.currentThread()
        while 1:
            others = [t for t in threading.enumerate()
                      if t is not me and not t.isDaemon() and t.isAlive()]
            for t in others:
                t.join()
            self._thread_ended.acquire()
            try:
                while [t for t in self._thread_objects.values() if not t.isDaemon()]:
                    self._thread_ended.wait()
            finally:
                self._thread_ended.release()
            if not others:
                return

    def attach(self):
        """Starts tracing if needed and stops the calling thread at the next
        line of the program's code: set_trace."""
        if not self.running:
            self.start()
        state = self._state()
        state.seek = True
        state.entry = True
        # A caller that ran untraced since an earlier session may report its
        # own line again as the call returns (the interpreter takes the
        # return for a jump back): that is not the next line.
        caller = self._visible(sys._getframe(1))
        if caller is not None:
            state.entry_at = (caller, caller.f_lineno)
        self.tracer.stop()

    def post_mortem(self, traceback, exc_info=None):
        """A post-mortem stop on a traceback, in the calling thread, with
        the program's code run by the front end untraced."""
        if exc_info is None:
            exc_info = (None, None, traceback)
        frame = _innermost(traceback).tb_frame
        stop = Stop('post-mortem', 'exception', frame, self._thread_info())
        stop.exc_info = exc_info
        stop.live = False
        raised = _raise_of(exc_info)
        stop.raise_seen = raised is not None and raised == self._state().raise_stop
        stop.stack, stop.index = self.stack(None, traceback)
        self.call_untraced(self._call_frontend, 'stopped', stop)

    def expect_script(self, path):
        """Names the script that is about to run, so that breakpoints on a
        function of it can be found before it starts."""
        self.main_file = source.canonical_file(path)
        self.main_dir = os.path.dirname(self.main_file)

    def run_program(self, path, args, stop_at_entry=True):
        """run_script for a command line: a script that does not compile or
        cannot be read is reported on stderr, with exit status 1."""
        try:
            return self.run_script(path, args, stop_at_entry)
        except SyntaxError:
            exc_type, exc_value = sys.exc_info()[:2]
            traceback_module.print_exception(exc_type, exc_value, None)
        except (IOError, OSError), e:
            sys.stderr.write('Error: cannot read %s: %s\n' % (path, e.strerror or e))
        return 1

    def call_untraced(self, function, *args):
        """function(*args) with the calling thread untraced while the
        engine runs: code of the front end's that runs the program's code
        or the standard library's, where the user may have breakpoints."""
        untraced = self.running
        if untraced:
            self.tracer.add_to_tstate_tracing(1)
        try:
            return function(*args)
        finally:
            if untraced:
                self.tracer.add_to_tstate_tracing(-1)

    # ================================================================
    # Breakpoints
    # ================================================================
    def add_breakpoint(self, filename, lineno, temporary=False, condition=None, funcname=None,
                       hook=None, number=None, hit_condition=None):
        """A new breakpoint on a file (absolute, or relative to the current
        folder) and line. Raises BreakpointError."""
        self.initialise()
        return self.store.add(filename, lineno, temporary, condition, funcname, hook, number,
                              hit_condition)

    def remove_breakpoint(self, bp):
        self.store.remove(bp)

    def set_breakpoint_enabled(self, bp, enabled):
        self.store.set_enabled(bp, enabled)

    def set_breakpoint_condition(self, bp, condition):
        """None or '' removes the condition; BreakpointError when it does
        not compile."""
        self.store.set_condition(bp, condition)

    def set_breakpoint_ignore(self, bp, count):
        self.store.set_ignore(bp, count)

    def breakpoints(self):
        """The live breakpoints by number, with current hit counts."""
        return self.store.all()

    def breakpoint(self, number):
        return self.store.by_number.get(number)

    def breakpoints_at(self, filename, lineno):
        return self.store.at(filename, lineno)

    def breakpoint_lines(self, filename):
        return self.store.lines_of(filename)

    def find_function(self, name, frame=None):
        """(file, line, function name) of the first line of a function
        given by name: a value in the frame (function or method), a
        function of the frame's file, or "module.function". Raises
        BreakpointError('not-function')."""
        if frame is not None:
            try:
                value = eval(name, frame.f_globals, frame.f_locals)
            except:
                value = None
            code = source.function_code(value)
            if code is not None:
                filename = self.frame_file_of_code(code)
                return filename, source.first_line(code), code.co_name
        ident = name.strip()
        if len(ident) > 2 and ident[0] == ident[-1] == "'":
            ident = ident[1:-1].strip()
        parts = ident.split('.')
        if parts and parts[0] == 'self':
            parts = parts[1:]
        candidates = []
        if len(parts) == 1 or len(parts) == 2:
            if frame is not None:
                candidates.append((self.frame_file(frame), '.'.join(parts)))
            elif self.main_file:
                candidates.append((self.main_file, '.'.join(parts)))
        for split in range(len(parts) - 1, 0, -1):
            filename = source.module_file('.'.join(parts[:split]), self.main_dir)
            if filename:
                candidates.append((filename, '.'.join(parts[split:])))
        for filename, item in candidates:
            if not item:
                continue
            found = source.find_function_in_file(filename, item)
            if found is not None:
                return filename, found[0], found[1]
        if len(parts) == 1:
            found = self._loaded_functions(parts[0])
            if len(found) == 1:
                code = found[0][1]
                return self.frame_file_of_code(code), source.first_line(code), code.co_name
            if found:
                raise BreakpointError('ambiguous', detail=[dotted for dotted, code in found])
        raise BreakpointError('not-function', detail=name)

    def _loaded_functions(self, name):
        """[(dotted name, code)] of the functions and methods called `name`
        defined in the program's loaded modules, by dotted name."""
        found = {}
        for module_name, module in sys.modules.items():
            if not isinstance(module, types.ModuleType):
                continue
            # The namespace itself: a module's own __getattr__ may run code.
            namespace = module.__dict__
            filename = namespace.get('__file__')
            if not isinstance(filename, str) or self._is_internal_file(filename):
                continue
            filename = source.canonical_file(source.source_file(filename))
            for key, value in namespace.items():
                if isinstance(value, (type, types.ClassType)):
                    if value.__dict__.get('__module__') != namespace.get('__name__'):
                        continue
                    item = value.__dict__.get(name)
                    if isinstance(item, (staticmethod, classmethod)):
                        item = item.__get__(None, value)
                    code = source.function_code(item)
                    dotted = '%s.%s.%s' % (module_name, key, name)
                elif key == name:
                    code = source.function_code(value)
                    dotted = '%s.%s' % (module_name, name)
                else:
                    continue
                if code is not None and code.co_name == name and \
                        source.canonical_file(self.frame_file_of_code(code)) == filename:
                    found.setdefault(code, dotted)
        result = [(dotted, code) for code, dotted in found.items()]
        result.sort()
        return result

    def lookup_file(self, name):
        """The canonical file a name given by the user denotes, or None."""
        return source.lookup_file(name, self.main_dir)

    def _breakpoint_listener(self, bp):
        self._call_frontend('breakpoint_changed', bp)

    # ================================================================
    # Exceptions
    # ================================================================
    def set_exception_mode(self, mode):
        """'unhandled', 'always' or 'never'."""
        self.exception_mode = mode
        if self.running:
            self.tracer.set_exception_mode(EXCEPTION_MODES[mode])

    def set_class_rule(self, cls, rule):
        """Exceptions of a class (subclasses included): 'always' stops where
        one is raised unless the raising frame handles it, whatever the
        mode; 'never' never stops at one (except in mode 'always'); None
        leaves the class to the mode again."""
        self._class_rules = [item for item in self._class_rules if item[0] is not cls]
        if rule is not None:
            self._class_rules.append((cls, rule))
        if self.running:
            self._set_class_rules()

    def class_rules(self):
        """[(class, 'always' or 'never')] in the order they were set."""
        return list(self._class_rules)

    def _set_class_rules(self):
        always = [cls for cls, rule in self._class_rules if rule == 'always']
        never = [SystemExit]
        generator_exit = getattr(builtins_module, 'GeneratorExit', None)
        if generator_exit is not None:
            never.append(generator_exit)
        never.extend([cls for cls, rule in self._class_rules if rule == 'never'])
        self.tracer.set_always_stop_excepts(tuple(always))
        self.tracer.set_never_stop_excepts(tuple(never))

    def ignore_exception_location(self, stop):
        """Exceptions raised where this one was raised are not shown any
        more. Returns (file, line) of that place."""
        tb = _innermost(stop.exc_info[2])
        filename = self.tracer.get_frame_file(tb.tb_frame)
        self.tracer.ignore_exception_loc(filename, tb.tb_lineno, 1)
        return filename, tb.tb_lineno

    # ================================================================
    # Threads
    # ================================================================
    def threads(self):
        """ThreadInfo of every debugged thread, by number."""
        frames = dict(self.tracer.thread_frames())
        result = []
        for tid, ident in self._thread_states():
            if not self._debug_thread_cb(ident):
                continue
            info = self._thread_info(tid, ident)
            try:
                frame = self.tracer.get_curr_frame(tid)
            except IndexError:
                frame = None
            if frame is None:
                frame = frames.get(ident)
            info.frame = self._visible(frame)
            result.append(info)
        result.sort(key=lambda t: t.number)
        return result

    def thread(self, number):
        for info in self.threads():
            if info.number == number:
                return info
        return None

    def tasklets(self, thread_info, running_frame):
        """TaskletInfo of a thread's Stackless tasklets, its main tasklet
        first; the one it runs is at `running_frame`. [] elsewhere."""
        result = self._tasklets.of_thread(thread_info.ident, running_frame)
        for info in result:
            info.frame = self._visible(info.frame)
        return result

    def ignore_thread(self, which=None):
        """Leaves a thread of the front end's own out of debugging: it never
        stops nor waits for the debugger. `which` is a threading.Thread not
        started yet (left out from its first event: the safe way, since a
        thread that is debugged for a moment may wait for a stopped one),
        a thread.get_ident(), or None for the calling thread."""
        if isinstance(which, threading.Thread):
            self._ignored_threads[id(which)] = which
        else:
            if which is None:
                which = thread.get_ident()
            self._ignored_idents[which] = 1
        if self.running:
            # Asks every thread again.
            self.tracer.set_debug_thread_cb(self._debug_thread_cb)

    def end_ignored_thread(self):
        """Called by a thread given to ignore_thread by its ident (not a
        threading.Thread) as it ends: the ident may be given to a thread of
        the program next, which is to be debugged."""
        self._ignored_idents.pop(thread.get_ident(), None)

    def _ignored(self, thread_object):
        return self._ignored_threads.get(id(thread_object)) is thread_object

    def _debug_thread_cb(self, ident):
        """Asked at each thread's first event, before it may wait for the
        debugger; a thread of the threading module is registered by then."""
        if ident in self._ignored_idents:
            return 0
        if self._ignored(threading._active.get(ident)):
            self._ignored_idents[ident] = 1
            return 0
        return 1

    def pause(self, thread_info=None):
        """Stops one thread, or every debugged thread, at its next line of
        the program's code; the first to get there reports 'pause' and the
        other requests lapse."""
        if not self.running:
            return
        me = self.tracer.get_current_tstate_id()
        if thread_info is None:
            targets = self.tracer.get_threads()
        else:
            targets = [thread_info.id]
        self._pause_pending = True
        for tid in targets:
            state = self._state(tid)
            state.pausing = True
            state.seek = True
            if tid == me:
                self.tracer.stop()
            else:
                self._stop_thread(tid)

    def _stop_thread(self, tid):
        """Stops another thread at its next line; one that has ended
        meanwhile is no error."""
        try:
            self.tracer.stop_thread(tid)
        except (IndexError, TypeError, ValueError):
            pass

    def pause_pending(self):
        return self._pause_pending

    def hold(self, thread_info=None, shown=None, wait=0.3):
        """A pause that stops the program also where no thread runs Python
        code: it asks `thread_info` (None: every thread) to pause; when no
        thread has stopped within `wait` seconds, the front end's stopped()
        is called in the calling thread (one of the front end's own, left
        out of debugging) with a stop at the frame where `shown` (a
        ThreadInfo, by default the main thread) is, while each thread that
        reaches Python code meanwhile waits at that event. The action
        given there is taken by that thread (or the one chosen with
        'thread N') when it next runs Python code; 'continue' drops the
        pause. Returns once the front end has answered, or at once when a
        thread stopped by itself; False when no stop could be shown."""
        if not self.running:
            return False
        if shown is None:
            shown = self._main_thread()
        start = self._reports
        self.pause(thread_info)
        deadline = time.time() + wait
        self._hold.acquire()
        try:
            while self._reports == start and (self._in_stop or time.time() < deadline):
                self._hold.wait(0.02)
            if self._reports != start or not self._pause_pending or shown is None:
                return True
            frame = self.thread_frame(shown.ident)
            if frame is None:
                return False
            self._holding = True
        finally:
            self._hold.release()
        try:
            stop = Stop('pause', 'line', frame, shown)
            stop.stack, stop.index = self.stack(frame)
            action = self._call_frontend('stopped', stop)
            stop = None
            if self.running:
                self._take_held_action(shown, action)
        finally:
            self._end_hold()
        return True

    def _end_hold(self):
        """The held program's threads, waiting in hold(), go on."""
        self._hold.acquire()
        try:
            self._holding = False
            self._hold.notifyAll()
        finally:
            self._hold.release()

    def main_ident(self):
        """thread.get_ident() of the interpreter's main thread."""
        return self.tracer.thread_frames()[-1][0]

    def thread_frame(self, ident):
        """The innermost frame of the program's own code where a thread
        is, or None."""
        for key, frame in self.tracer.thread_frames():
            if key == ident:
                return self._visible(frame)
        return None

    def _main_thread(self):
        main = self.main_ident()
        for tid, ident in self._thread_states():
            if ident == main:
                return self._thread_info(tid, main)
        return None

    def _thread_states(self):
        """(tid, ident) of each thread the tracer knows. A thread that
        thread.start_new_thread made but that has not begun has a state
        already on 2.7, with the ident of the thread that starts it until it
        begins: of the states that share an ident, the calling thread's own
        or the one numbered already is that thread's, and the others are
        left out."""
        tracer = self.tracer
        states = []
        by_ident = {}
        for tid in tracer.get_threads():
            ident = tracer.get_thread_ident_for_tstate_id(tid)
            if ident is not None:
                states.append((tid, ident))
                by_ident.setdefault(ident, []).append(tid)
        me = (tracer.get_current_tstate_id(), thread.get_ident())
        result = []
        for tid, ident in states:
            shared = by_ident[ident]
            if len(shared) > 1:
                if ident == me[1] and me[0] in shared:
                    if tid != me[0]:
                        continue
                elif (tid, ident) not in self._numbers and \
                        [t for t in shared if (t, ident) in self._numbers]:
                    continue
            result.append((tid, ident))
        return result

    def _take_held_action(self, shown, action):
        """The pause requests lapse; a step is set up in the thread it is
        for, to be taken at its next event as if it had stopped there."""
        self._pause_pending = False
        for state in self._states.values():
            state.pausing = False
            state.seek = False
        kind = action
        target = shown
        frame = None
        if isinstance(action, tuple):
            kind = action[0]
            if isinstance(action[1], ThreadInfo):
                target = action[1]
                if len(action) > 2:
                    frame = action[2]
            else:
                frame = action[1]
        if kind not in ('step', 'next', 'until', 'return'):
            return
        if frame is None:
            frame = self.thread_frame(target.ident)
        state = self._state(target.id)
        state.last_action = kind
        state.action_frame = None
        if kind != 'step' and frame is not None:
            state.action_frame = frame
            state.climbing = True
            state.until_line = source.frame_line(frame) + 1
        self._stop_thread(target.id)

    def _wait_for_hold(self):
        self._hold.acquire()
        try:
            while self._holding:
                self._hold.wait(1.0)
            self._in_stop = thread.get_ident()
        finally:
            self._hold.release()

    def _left_stop(self, reported=False):
        self._hold.acquire()
        try:
            if reported:
                self._reports = self._reports + 1
            else:
                self._in_stop = None
            self._hold.notifyAll()
        finally:
            self._hold.release()

    def _thread_info(self, tid=None, ident=None):
        if tid is None:
            ident = thread.get_ident()
            if self.tracer is not None:
                tid = self.tracer.get_current_tstate_id()
        number = self._number_thread(tid, ident)
        t = self._thread_objects.get(ident) or threading._active.get(ident)
        if t is not None:
            name = t.getName()
        else:
            name = 'Thread'
        return ThreadInfo(tid, ident, number, name)

    def _number_thread(self, tid, ident):
        key = (tid, ident)
        number = self._numbers.get(key)
        if number is None:
            number = self._next_number
            self._next_number = number + 1
            self._numbers[key] = number
        return number

    def _thread_hooks_cb(self, flag):
        if flag:
            self._install_thread_hooks()
        else:
            self._remove_thread_hooks()

    def _install_thread_hooks(self):
        if self._saved_bootstrap is not None:
            return
        self._saved_trace_hook = getattr(threading, '_trace_hook', None)
        threading.settrace(self.tracer.bootstrap_new_thread)
        name = _bootstrap_name()
        original = getattr(threading.Thread, name)
        engine = self

        def bootstrap(thread_self):
            engine._thread_begins(thread_self)
            try:
                original(thread_self)
            finally:
                engine._thread_ends(thread_self)
        self._saved_bootstrap = (name, original)
        setattr(threading.Thread, name, bootstrap)

    def _remove_thread_hooks(self):
        threading.settrace(self._saved_trace_hook)
        if self._saved_bootstrap is not None:
            name, original = self._saved_bootstrap
            setattr(threading.Thread, name, original)
            self._saved_bootstrap = None

    def _thread_begins(self, thread_self):
        try:
            tid = self.tracer.get_current_tstate_id()
            ident = thread.get_ident()
            if self._ignored(thread_self):
                return
            self._thread_objects[ident] = thread_self
            self._states[tid] = _ThreadState()
            for key in self._numbers.keys():
                if key[0] == tid or key[1] == ident:
                    del self._numbers[key]
            info = self._thread_info(tid, ident)
            self._call_frontend('thread_started', info)
        except Exception:
            self._internal_error()

    def _thread_ends(self, thread_self):
        try:
            tid = self.tracer.get_current_tstate_id()
            ident = thread.get_ident()
            if self._thread_objects.get(ident) is not thread_self:
                # Left out of debugging. The ident may be given to a thread
                # of the program next.
                self._ignored_idents.pop(ident, None)
                self._ignored_threads.pop(id(thread_self), None)
                self.tracer.thread_exiting()
                return
            info = self._thread_info(tid, ident)
            self.tracer.thread_exiting()
            self._states.pop(tid, None)
            self._numbers.pop((tid, ident), None)
            self._call_frontend('thread_exited', info)
        except Exception:
            self._internal_error()
        self._thread_ended.acquire()
        try:
            self._thread_objects.pop(thread.get_ident(), None)
            self._thread_ended.notifyAll()
        finally:
            self._thread_ended.release()

    # ================================================================
    # Child processes (the hooks of velkordb.children call these)
    # ================================================================
    def _forked(self, pid, exec_follows):
        if pid != 0:
            if not exec_follows:
                self.call_untraced(self._call_frontend, 'process_started', pid)
            return
        try:
            self._after_fork()
        except Exception:
            self._internal_error()
        if exec_follows:
            # Only the program it execs matters, which the exec hook sees.
            self._stop_tracing()
        elif not self.call_untraced(self._call_frontend, 'child_process'):
            self.release()

    def _after_fork(self):
        """In the child of a fork, only the forking thread is left; it runs
        on from the fork whatever its parent's step was."""
        tid = self.tracer.get_current_tstate_id()
        ident = thread.get_ident()
        self.tracer.continue_run()
        self._states = {tid: _ThreadState()}
        self._numbers = {}
        self._next_number = 1
        self._number_thread(tid, ident)
        mine = self._thread_objects.get(ident)
        self._thread_objects = {}
        if mine is not None:
            self._thread_objects[ident] = mine
        self._thread_ended = threading.Condition(threading.Lock())
        self._ignored_idents = {}
        self._ignored_threads = {}
        self._pause_pending = False

    def _exec(self, path, kind):
        self.call_untraced(self._call_frontend, 'program_exec', path, kind in ('self', 'python2'))

    def _exiting(self, status):
        self.call_untraced(self._call_frontend, 'exiting', status)

    # ================================================================
    # Frames and evaluation
    # ================================================================
    def is_internal(self, frame):
        """True for frames of the debugger's own files."""
        return self._is_internal_file(frame.f_code.co_filename)

    def _is_internal_file(self, filename):
        known = self._filename_cache.get(filename)
        if known is None:
            known = source.canonical_file(source.source_file(filename)) in self._internal_files
            self._filename_cache[filename] = known
        return known

    def set_just_my_code(self, flag):
        """With it on, steps and exceptions stop in the user's code only:
        not in the standard library or site-packages, except at
        breakpoints there (see is_library)."""
        self.just_my_code = bool(flag)

    def is_library(self, frame):
        """True for frames of the standard library and of installed
        packages (site-packages, dist-packages); the script is the user's
        wherever it is, and so is code compiled from strings."""
        filename = frame.f_code.co_filename
        known = self._library_cache.get(filename)
        if known is None:
            known = self._is_library_file(filename)
            self._library_cache[filename] = known
        return known

    def _is_library_file(self, filename):
        if source.is_pseudo(filename):
            return False
        filename = source.canonical_file(source.source_file(filename))
        if filename == self.main_file:
            return False
        parts = filename.split(os.sep)
        if 'site-packages' in parts or 'dist-packages' in parts:
            return True
        if self._library_roots is None:
            self._library_roots = _library_roots()
        for root in self._library_roots:
            if filename.startswith(root):
                return True
        return False

    def program_traceback(self, traceback):
        """A traceback without its leading entries in the debugger's own
        code: what the program's uncaught exception shows."""
        while traceback is not None and self.is_internal(traceback.tb_frame):
            traceback = traceback.tb_next
        return traceback

    def _visible(self, frame):
        """The innermost frame of the program's own code at or above
        `frame` (a thread in the debugger's code shows its caller)."""
        while frame is not None and self.is_internal(frame):
            frame = frame.f_back
        return frame

    def stack(self, frame, traceback=None, top_line=None):
        """pdb's stack for a frame and a traceback, the debugger's own
        frames (and what called them) left out: ([(frame, lineno)], index
        of `frame`, or of the innermost traceback frame when frame is
        None). `top_line` is frame's line when the caller knows it better
        than the frame's last instruction does."""
        stack = []
        if frame is not None and traceback is not None:
            # The traceback's frames below `frame`. Under fast running a
            # raising frame that ran without line events is reported with
            # its caller's traceback, which holds it further down.
            entry = _traceback_entry(frame, traceback)
            if entry is None:
                traceback = None
            else:
                if top_line is None:
                    top_line = entry.tb_lineno
                traceback = entry.tb_next
        f = frame
        known = self._filename_cache
        while f is not None:
            # is_internal, its cache read here: every stop walks the stack.
            internal = known.get(f.f_code.co_filename)
            if internal is None:
                internal = self.is_internal(f)
            if internal:
                break
            if f is frame and top_line is not None:
                stack.append((f, top_line))
            else:
                stack.append((f, source.frame_line(f)))
            f = f.f_back
        stack.reverse()
        index = max(0, len(stack) - 1)
        while traceback is not None:
            if not self.is_internal(traceback.tb_frame):
                stack.append((traceback.tb_frame, traceback.tb_lineno))
            traceback = traceback.tb_next
        if frame is None:
            index = max(0, len(stack) - 1)
        return stack, index

    def frame_file(self, frame):
        """The absolute file name of a frame's code; pseudo names such as
        "<string>" as they are."""
        return self.frame_file_of_code(frame.f_code, frame)

    def frame_file_of_code(self, code, frame=None):
        filename = code.co_filename
        if source.is_pseudo(filename):
            return filename
        if frame is not None and self.running:
            try:
                return self.tracer.get_frame_file(frame)
            except Exception:
                pass
        return os.path.abspath(source.source_file(filename))

    def evaluate(self, frame, expression, extra=None):
        """The value of an expression (str in text_encoding, or unicode) in
        the frame's namespaces, `extra` names added; raises what the
        expression raises."""
        code = self._expression_code(expression)
        local_names = frame.f_locals
        if extra:
            local_names = dict(local_names)
            for name, value in extra.items():
                local_names.setdefault(name, value)
        return eval(code, frame.f_globals, local_names)

    def _expression_code(self, expression):
        """An expression compiled as evaluate compiles it, once: log points
        and breakpoint commands evaluate the same ones at every stop."""
        key = (expression, self.text_encoding)
        code = self._expressions.get(key)
        if code is None:
            code = text.compile_typed(expression, '<string>', 'eval', self.text_encoding)
            if len(self._expressions) >= 256:
                self._expressions.clear()
            self._expressions[key] = code
        return code

    def execute(self, frame, statement, extra=None):
        """Runs one statement (as the interactive interpreter would) in the
        frame; assignments to its locals take effect. `extra` names are
        visible while it runs. Raises what the statement raises."""
        code = text.compile_typed(statement + '\n', '<stdin>', 'single', self.text_encoding)
        local_names = frame.f_locals
        added = []
        if extra:
            for name, value in extra.items():
                if name not in local_names:
                    local_names[name] = value
                    added.append((name, value))
        try:
            exec code in frame.f_globals, local_names
        finally:
            for name, value in added:
                if local_names.get(name) is value:
                    del local_names[name]
            if local_names is not frame.f_globals and self.tracer is not None:
                self.tracer.locals_to_fast(frame)

    def jump(self, frame, lineno):
        """Makes `frame`, stopped at a line event, go on at another line.
        Raises ValueError with the interpreter's reason when it cannot."""
        frame.f_lineno = lineno

    def restart_problem(self, frame):
        """Why a function's frame, stopped at a line, cannot start again as
        a new call would; None when it can. A restart keeps no promise it
        cannot: the arguments must still be the ones it was called with,
        and no clean-up of a with or finally block may be skipped."""
        code = frame.f_code
        flags = code.co_flags
        if flags & (bytecode.CO_OPTIMIZED | bytecode.CO_NEWLOCALS) != \
                bytecode.CO_OPTIMIZED | bytecode.CO_NEWLOCALS:
            return ('the code of a module or a class body keeps its names in a namespace '
                    'that a restart cannot set back')
        if flags & bytecode.CO_GENERATOR:
            return 'a generator cannot take back the values it has already produced'
        if frame.f_lasti <= 0:
            return None             # at its first line: nothing has run yet
        if bytecode.protected_blocks(code, frame.f_lasti):
            return 'it is inside a with or try/finally block, whose clean-up a restart would skip'
        assigned = bytecode.assigned_arguments(code)
        if assigned:
            return 'it assigns to its argument %s, whose first value is gone' % \
                ', '.join(assigned)
        return None

    def restart_frame(self, frame):
        """Makes a function's frame, stopped at a line event, go on at its
        first line with its arguments only, as the call began. Raises
        ValueError with the reason when it cannot (see restart_problem)."""
        problem = self.restart_problem(frame)
        if problem is not None:
            raise ValueError(problem)
        code = frame.f_code
        self.jump(frame, source.first_line(code))
        arguments = bytecode.argument_names(code)
        if [name for name in arguments if name.startswith('.')]:
            return      # tuple arguments: their names were unpacked before the first line
        names = frame.f_locals
        for name in code.co_varnames[len(arguments):]:
            names.pop(name, None)
        if self.tracer is not None:
            self.tracer.PyFrame_LocalsToFast(frame, 1)

    # ================================================================
    # Native callbacks
    # ================================================================
    def _idle_cb(self):
        pass

    def _quit_cb(self):
        # At interpreter exit (a set_trace session): stop tracing only; the
        # exit functions that init saved must still run.
        self._stop_tracing()

    def _stop_tracing(self):
        try:
            if self.running:
                self.running = False
                self.tracer.stop_trace()
        except Exception:
            pass

    def _import_cb(self, module):
        try:
            self._drain_imports()
            if module is not velkordb:     # imported by every native condition that runs
                self._reveal_imported(sys._getframe(1), module)
        except Exception:
            self._internal_error()

    def _drain_imports(self):
        for filename in self.tracer.get_new_imports():
            self._module_seen(filename)

    def _module_seen(self, filename, hidden=False):
        """A loaded module's file: its breakpoints can be set; the front end
        hears of it once, unless it is the debugger's own or (hidden) only
        the debugger loaded it."""
        filename = source.canonical_file(source.source_file(filename))
        if filename in self._shown_modules or (hidden and filename in self._hidden_modules):
            return
        self.store.module_loaded(filename)
        if hidden:
            self._hidden_modules[filename] = 1
            return
        self._hidden_modules.pop(filename, None)
        self._shown_modules[filename] = 1
        if not self._is_internal_file(filename) and filename != self._tracer_file():
            self._call_frontend('module_loaded', filename)

    def _reveal_imported(self, frame, module):
        """A module that only the debugger had loaded (or that it loaded
        while the program was stopped, which the tracer does not see) is the
        program's too once the program's own code imports it. Every import
        statement of the program comes here: a name is looked at once."""
        names = [getattr(module, '__name__', None)]
        dotted = _imported_name(frame)
        while dotted:
            names.append(dotted)
            dotted = dotted[:max(0, dotted.rfind('.'))]
        names = [name for name in names if name not in self._imported_names]
        if not names or self.is_internal(frame):
            return
        for name in names:
            self._imported_names[name] = 1
            filename = getattr(sys.modules.get(name), '__file__', None)
            if isinstance(filename, str):
                self._module_seen(filename)

    def _tracer_file(self):
        filename = getattr(self.tracer, '__file__', None)
        if isinstance(filename, str):
            return source.canonical_file(filename)
        return None

    def _line_cb(self, frame, lists):
        self._guarded_stop('line', frame, None, lists)

    def _return_cb(self, frame, value, lists):
        self._guarded_stop('return', frame, value, lists)

    def _exception_cb(self, frame, exc_info, lists):
        self._guarded_stop('exception', frame, exc_info, lists)

    def _guarded_stop(self, event, frame, arg, lists):
        try:
            self._wait_for_hold()
            try:
                self._stop(event, frame, arg, lists)
            finally:
                self._left_stop()
        except:
            self._internal_error()
            try:
                self.tracer.continue_run()
            except Exception:
                pass

    # ================================================================
    # Why a thread stopped
    # ================================================================
    def _state(self, tid=None):
        if tid is None:
            tid = self.tracer.get_current_tstate_id()
        state = self._states.get(tid)
        if state is None:
            state = _ThreadState()
            self._states[tid] = state
        return state

    def _stop(self, event, frame, arg, lists):
        if not self.running:
            return      # left while this thread waited for a hold
        tracer = self.tracer
        deleted, fired, errors = self.store.apply(lists)
        self._drain_imports()
        if event != 'line':
            # Return and exception events are not breakpoint stops; their
            # hits come from the stepping stop's bookkeeping.
            fired = []
            errors = []
        state = self._state()
        entry_at = state.entry_at
        state.entry_at = None
        if entry_at is not None and event == 'line' and entry_at[0] is frame and \
                frame.f_lineno == entry_at[1]:
            tracer.step_into()
            return
        if self.is_internal(frame):
            if state.entry:
                state.entry_at = entry_at   # still on the way out of the debugger
            if state.seek:
                tracer.step_into()
            else:
                tracer.continue_run()
                state.last_action = 'continue'
            return
        if state.seek and event != 'line' and not (fired or errors):
            tracer.step_into()
            return
        if state.pending is not None:
            action = state.pending
            state.pending = None
            state.pausing = False
            state.seek = False
            self._resume(state, frame, action)
            return
        if state.climbing and not (fired or errors):
            if source.strictly_below(frame, state.action_frame):
                tracer.step_out()
                return
            state.climbing = False
            if (state.last_action == 'return' and frame is state.action_frame and
                    event != 'return'):
                tracer.step_out()
                return
        stepping = self._explained_by_stepping(state, frame, event)
        if (stepping and state.last_action == 'until' and frame is state.action_frame and
                event != 'return' and _event_line(frame, event, arg) < state.until_line and
                not (fired or errors)):
            tracer.step_over()
            return
        if state.entry:
            reason = 'entry'
        elif stepping:
            reason = 'step'
        elif fired or errors:
            reason = 'breakpoint'
        elif state.pausing and self._pause_pending:
            reason = 'pause'
        elif event == 'exception':
            reason = 'exception'
        elif state.last_action == 'continue':
            # A lapsed pause request: another thread took the pause.
            state.pausing = False
            state.seek = False
            tracer.continue_run()
            return
        else:
            reason = 'pause'
        passing = self._passes_library(state, frame, reason, fired or errors)
        if event == 'exception':
            key = _exception_key(arg)
            if reason == 'exception' and _same_exception(state.last_exc, key):
                return
            if not passing:
                state.last_exc = key
                state.raise_stop = _raise_of(arg)
        elif event == 'line':
            # The thread runs normal code again: whatever raises next is new.
            state.last_exc = None
        if passing:
            if reason != 'exception':
                # On to the next line of the user's code.
                state.last_action = 'step'
                state.action_frame = None
                state.climbing = False
                tracer.step_into()
            # An exception goes on with the thread's command: it stops in
            # the user's frame it reaches.
            return
        if reason == 'pause':
            self._pause_pending = False
            for other in self._states.values():
                other.pausing = False
        state.seek = False
        state.entry = False
        state.pausing = False
        stop = Stop(reason, event, frame, self._thread_info())
        if event == 'return':
            stop.return_value = arg
        elif event == 'exception':
            stop.exc_info = arg
        if reason == 'breakpoint':
            stop.breakpoints = fired
            stop.condition_errors = errors
        stop.deleted = deleted
        traceback = None
        top_line = None
        if stop.exc_info is not None:
            traceback = stop.exc_info[2]
        else:
            # Exact inside the trace function, and the line pdb shows.
            top_line = frame.f_lineno
        stop.stack_from(self.stack, frame, traceback, top_line)
        self._left_stop(reported=True)
        action = self._call_frontend('stopped', stop)
        stop = None
        if self.running:
            self._resume(state, frame, action)

    def _passes_library(self, state, frame, reason, hit):
        """Whether just my code passes over this stop: a step or an
        exception in library code, unless a breakpoint there was hit, the
        step began in library code, or no frame of the user's is there to
        stop in instead."""
        if not self.just_my_code or hit or state.from_library:
            return False
        if reason not in ('entry', 'step', 'exception') or not self.is_library(frame):
            return False
        if reason == 'exception':
            f = frame.f_back
            while f is not None:
                if isinstance(f, types.FrameType) and not self.is_internal(f) and \
                        not self.is_library(f):
                    return True
                f = f.f_back
            return False
        return True

    def _explained_by_stepping(self, state, frame, event):
        """Whether the thread's step command alone stops it here: the
        native stop decision, retraced (frames compared by identity)."""
        action = state.last_action
        if action == 'step':
            return True
        if action in ('next', 'until'):
            target = state.action_frame
        elif action == 'return':
            if event == 'return' and frame is state.action_frame:
                return True
            target = state.action_frame.f_back
            if target is None:
                return True
        else:
            return False
        if frame is target:
            return True
        f = frame
        while f is not None and f is not target:
            if self.tracer.is_botframe(f):
                return True
            f = f.f_back
        return False

    def _resume(self, state, frame, action):
        tracer = self.tracer
        kind = action
        relative = frame
        line = None
        if isinstance(action, tuple):
            kind = action[0]
            target = action[1]
            if isinstance(target, ThreadInfo):
                selected = None
                if len(action) > 2:
                    selected = action[2]
                if len(action) > 3:
                    line = action[3]
                if target.id != tracer.get_current_tstate_id():
                    tracer.continue_run()
                    state.last_action = 'continue'
                    state.action_frame = None
                    self._state(target.id).pending = (kind, selected, line)
                    self._stop_thread(target.id)
                    return
                if selected is not None:
                    relative = selected
            else:
                if target is not None:
                    relative = target
                if len(action) > 2:
                    line = action[2]
        state.action_frame = None
        state.climbing = False
        if kind not in ('step', 'next', 'until', 'return'):
            kind = 'continue'
        state.last_action = kind
        state.from_library = (kind != 'continue' and self.just_my_code and
                              self.is_library(relative))
        if kind == 'continue':
            if state.pausing and self._pause_pending:
                # A pause asked for while this thread was stopped (a client's
                # continue and pause in a row): it stops at its next line.
                tracer.stop()
            else:
                tracer.continue_run()
            return
        if kind == 'step':
            tracer.step_into()
            return
        state.action_frame = relative
        if kind == 'until':
            if line is not None:
                state.until_line = line
            elif relative is frame:
                state.until_line = frame.f_lineno + 1
            else:
                state.until_line = source.frame_line(relative) + 1
        if relative is not frame:
            # Stepping relative to a caller: leave the frames below it first.
            state.climbing = True
            tracer.step_out()
        elif kind == 'return':
            tracer.step_out()
        else:
            tracer.step_over()

    # ================================================================
    # Helpers
    # ================================================================
    def _call_frontend(self, name, *args):
        try:
            return getattr(self.frontend, name)(*args)
        except:
            self._internal_error()
            return None

    def _internal_error(self):
        info = sys.exc_info()
        try:
            try:
                self.frontend.internal_error(info)
            except:
                pass
        finally:
            info = None

    def _collect_internal_files(self):
        for path in self._package_paths:
            self._internal_files[source.canonical_file(path)] = 1

    def _internal_map(self):
        """The native module's map of the debugger's own files, under every
        name a frame may give them."""
        result = {}
        for path in self._package_paths:    # absolute already
            result[path] = 1
            result[os.path.realpath(path)] = 1
        return result

    def _internal_code(self):
        """Code objects whose exception handlers handler prediction leaves
        out: the debugger's own, and the threading module's catch-all
        around a thread's run, so that an exception nothing in the program
        catches counts as unhandled."""
        result = {}
        for module in sys.modules.values():
            filename = getattr(module, '__file__', None)
            if not isinstance(filename, str):
                continue
            if self._is_internal_file(filename):
                for value in module.__dict__.values():
                    _add_code(result, value)
        for name in ('_Thread__bootstrap', '_Thread__bootstrap_inner'):
            _add_code(result, getattr(threading.Thread, name, None))
        saved = self._saved_bootstrap
        if saved is not None:
            _add_code(result, saved[1])
        return result


def _library_roots():
    """The folders of the standard library, with a trailing separator: the
    running one's and those of the installation it comes from (a
    virtualenv copies only a few of its modules)."""
    folders = [os.path.dirname(os.__file__), os.path.dirname(os.path.realpath(os.__file__))]
    version = 'python%d.%d' % sys.version_info[:2]
    for prefix in (sys.prefix, sys.exec_prefix, getattr(sys, 'real_prefix', None)):
        if prefix:
            folders.append(os.path.join(prefix, 'lib', version))
    result = []
    for folder in folders:
        folder = source.canonical_file(folder)
        if folder != os.sep:
            folder = folder + os.sep
        if folder not in result:
            result.append(folder)
    return result


def _package_files():
    """The debugger's own source files: this package and its subpackages."""
    result = []
    folders = [PACKAGE_DIR]
    while folders:
        folder = folders.pop()
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name.endswith('.py'):
                result.append(path)
            elif os.path.isfile(os.path.join(path, '__init__.py')):
                folders.append(path)
    return result


def _add_code(result, value, depth=0):
    if depth > 3 or value is None:
        return
    if isinstance(value, types.CodeType):
        result[value] = 1
        for const in value.co_consts:
            if isinstance(const, types.CodeType):
                _add_code(result, const, depth + 1)
        return
    code = source.function_code(value)
    if code is not None:
        _add_code(result, code, depth + 1)
        return
    if isinstance(value, (type, types.ClassType)):
        for item in value.__dict__.values():
            if isinstance(item, (staticmethod, classmethod)):
                item = getattr(item, '__func__', None)
            _add_code(result, item, depth + 1)


_IMPORT_NAME = opcode.opmap['IMPORT_NAME']


def _imported_name(frame):
    """The dotted name an import statement of the frame is importing, or
    None when the frame is not at one (a call of __import__)."""
    code = frame.f_code.co_code
    i = frame.f_lasti
    if 0 <= i and i + 2 < len(code) and ord(code[i]) == _IMPORT_NAME:
        names = frame.f_code.co_names
        index = ord(code[i + 1]) | (ord(code[i + 2]) << 8)
        if index < len(names):
            return names[index]
    return None


def _bootstrap_name():
    # Thread start runs this method; its name differs by version.
    if hasattr(threading.Thread, '_Thread__bootstrap_inner'):
        return '_Thread__bootstrap_inner'
    return '_Thread__bootstrap'


def _innermost(traceback):
    """The last entry of a traceback chain (where it was raised), or None."""
    while traceback is not None and traceback.tb_next is not None:
        traceback = traceback.tb_next
    return traceback


def _traceback_entry(frame, traceback):
    """The entry of a traceback chain for `frame`, or None."""
    while traceback is not None and traceback.tb_frame is not frame:
        traceback = traceback.tb_next
    return traceback


def _event_line(frame, event, arg):
    if event == 'exception':
        entry = _traceback_entry(frame, arg[2])
        if entry is not None:
            return entry.tb_lineno
    return frame.f_lineno


def _exception_key(exc_info):
    """What identifies one exception while it passes through frames: its
    value and the frame that raised it, both held until the thread next
    stops at a line, so that no other object takes their identity."""
    exc_type, value, tb = exc_info
    inner = _innermost(tb)
    raise_frame = None
    if inner is not None:
        raise_frame = inner.tb_frame
    if value is None or isinstance(value, str):
        # Old string exceptions: only the traceback entry of the raise
        # tells them apart.
        return (inner, raise_frame)
    return (value, raise_frame)


def _raise_of(exc_info):
    """What tells where an exception was raised: its type, and the
    identities of the innermost traceback entry (the same object while the
    exception unwinds) and of its frame, which are not held so that no
    frame outlives its time."""
    inner = _innermost(exc_info[2])
    if inner is None:
        return None
    return (exc_info[0], id(inner), id(inner.tb_frame), inner.tb_lineno)


def _same_exception(old, new):
    return old is not None and old[0] is new[0] and old[1] is new[1]
