"""Inside the attached program: what the bootstrap starts once it has
reached velkordb over the wire. One of three jobs:

console  the console itself (the same Console as a launched session's),
         on streams over the wire; the user's side is a terminal relay.
dap      the in-process debug server, serving the adapter on the socket.
dump     every thread's stack, then nothing more.

It runs in a thread of its own (started with the thread module, so that the
program's threading.enumerate() never shows it), which reads the wire and
is left out of debugging. When the session ends (quit, end of input, the
connection lost, disconnect) the debugger leaves the program: see
Engine.detach. Nothing of ours runs in the program after that.
"""
import os
import sys
import thread
import traceback

from velkordb import console as consolemod
from velkordb import engine as enginemod
from velkordb.attach import remote
from velkordb.attach import wire as wiremod

_session = None         # the attached session in this process, while there is one


def begin(sock, args, tracer):
    """Starts the job `args['mode']` on the connection `sock`. Runs where
    the bootstrap runs (a thread that holds the interpreter lock, maybe the
    program's own), does the setup there at once and leaves the rest of the
    session to threads of ours: a program thread that spins in C code
    would keep them waiting for the interpreter lock a long time."""
    wire = wiremod.Wire(sock)
    mode = args.get('mode')
    if mode == 'dump':
        wire.send('h', describe())
        wire.send('o', dump(tracer))
        wire.send('b', 'done')
        wire.close()
        return
    join = _listening(args)
    refusal = _already_debugged(args)
    if join is not None:
        wire.send('j', join)
        wire.close()
    elif refusal is not None:
        wire.send('e', refusal)
        wire.close()
    elif mode == 'console':
        ConsoleSession(wire, args, tracer).begin()
    elif mode == 'dap':
        begin_dap(wire, args, tracer)
    else:
        wire.send('e', 'unknown attach mode %r' % (mode,))
        wire.close()


def in_main_thread(tracer):
    return thread.get_ident() == tracer.thread_frames()[-1][0]


def our_thread(engine, function, *args, **last):
    """function(*args) in a thread of ours, left out of debugging from its
    first event (the thread module's: threading.enumerate() never shows
    it); last['then']() is its last act."""
    def run():
        engine.ignore_thread()
        try:
            function(*args)
        finally:
            engine.end_ignored_thread()
            drop_hooks()
            if last.get('then') is not None:
                last['then']()
    thread.start_new_thread(run, ())


def drop_hooks():
    """A thread of ours that ends takes the tracer's hooks out of itself
    first: the interpreter counts the threads that have a trace function,
    and a thread state deleted with one stays counted, which slows every
    thread of the program a little from then on."""
    # The profile hook first: it answers a call of settrace by giving the
    # thread its line hook again.
    sys.setprofile(None)
    sys.settrace(None)


def describe():
    return 'process %d (%s %s)' % (os.getpid(), sys.executable or 'python',
                                   ' '.join(sys.argv[:1]))


def _listening(args):
    """"HOST:PORT" of the debug server of a program that listens for an
    editor, which the adapter then joins; None for no such server."""
    server = sys.modules.get('velkordb.dap.server')
    current = getattr(server, '_server', None)
    if args.get('mode') != 'dap' or _session is not None or current is None or \
            current.address is None or current.session is not None:
        return None
    return '%s:%d' % current.address


def _already_debugged(args):
    """Why this process cannot take another session, or None."""
    session = _session
    if session is not None:
        return ('process %d is already being debugged by velkordb (%s, from process %s)'
                % (os.getpid(), session.kind, session.peer))
    current = enginemod.current()
    if current is None or not current.running:
        return None
    server = sys.modules.get('velkordb.dap.server')
    listening = server is not None and getattr(server, '_server', None) is not None and \
        server._server.address is not None
    if listening:
        host, port = server._server.address
        return ('process %d is already debugged by velkordb: it listens for an editor on '
                '%s:%d' % (os.getpid(), host, port))
    return 'process %d is already being debugged by velkordb at its own console' % os.getpid()


class ConsoleSession(object):
    """The console in the program, the user at the other end of the wire."""

    kind = 'console'

    def __init__(self, wire, args, tracer):
        self.wire = wire
        self.peer = wiremod.peer_pid(wire.sock)
        self.link = remote.Link(wire)
        self.link.on_interrupt = self.interrupted
        self.console = AttachedConsole(self, remote.Input(self.link), remote.Output(self.link),
                                       args.get('terminal'))
        self.engine = enginemod.Engine(self.console, tracer,
                                       fast_running=args.get('fast_running', True),
                                       precise_handlers=args.get('precise_handlers', True),
                                       exception_mode=args.get('catch', 'unhandled'))
        self.console.engine = self.engine
        self._lock = thread.allocate_lock()
        self._holding = 0
        self.ended = False

    def begin(self):
        global _session
        _session = self
        engine = self.engine
        main_thread = in_main_thread(engine.tracer)
        if not main_thread:
            engine.ignore_thread()      # the bootstrap's thread, which ends soon
        self.link.send('h', describe())
        engine.start()
        main = engine._main_thread()
        if main_thread:
            engine.pause(main)          # at this thread's next line
        else:
            self._hold_in_thread(main, True)
            drop_hooks()
        our_thread(engine, self.read, then=self.link.finished)

    def read(self):
        global _session
        try:
            self.link.run()
        finally:
            _session = None
            self.end('detached')

    def _hold_in_thread(self, thread_info, first=False):
        """A hold (see Engine.hold) from a thread of ours, so that this one
        goes on reading the wire."""
        self._lock.acquire()
        try:
            if self._holding or self.ended:
                return
            self._holding = 1
        finally:
            self._lock.release()

        def hold():
            try:
                try:
                    if first:
                        shown = self.engine.hold(thread_info, thread_info)
                    else:
                        shown = self.engine.hold(None, thread_info)
                    if not shown:
                        self.console.message('No thread of the program runs Python code; '
                                             'it stops when one does.')
                        self.console.flush_output()
                except Exception:
                    self.console.internal_error(sys.exc_info())
            finally:
                self._holding = 0
        our_thread(self.engine, hold)

    def interrupted(self):
        """Ctrl-C while the program runs: pause it."""
        if self.engine.running and not self.console.interacting:
            self.console.message("\nProgram interrupted. (Use 'cont' to resume).")
            self._hold_in_thread(self.engine._main_thread())

    def end(self, how):
        """The session is over: the debugger leaves the program, the wire
        closes (once)."""
        self._lock.acquire()
        try:
            if self.ended:
                return
            self.ended = True
        finally:
            self._lock.release()
        if self.engine.running:
            self.engine.detach()
        self.link.send('b', how)
        self.link.close()


class AttachedConsole(consolemod.Console):
    """The launched console's commands; quit and kill end the attached
    session."""

    def __init__(self, session, stdin, stdout, terminal):
        consolemod.Console.__init__(self, stdin, stdout, terminal=bool(terminal))
        self.session = session
        self.detaching = True

    def detach(self):
        consolemod.Console.detach(self)
        self.session.end('detached')

    def do_kill(self, arg):
        if not self.confirm_kill():
            return
        self.session.link.send('b', 'killed')
        self.session.wire.close()
        self.engine.kill()
    do_kill.__doc__ = consolemod.Console.do_kill.__doc__


# ====================================================================
# The debug adapter's attach
# ====================================================================
def begin_dap(wire, args, tracer):
    """The in-process debug server on the socket, as for a program started
    with --listen; the adapter speaks the protocol over it from now on."""
    from velkordb.dap import framing
    from velkordb.dap import server as servermod
    from velkordb.dap.requests import ClientSession

    class Attached(object):
        kind = 'editor'
        peer = wiremod.peer_pid(wire.sock)

    global _session
    _session = Attached()
    server = servermod.Server(tracer, launched=False)
    engine = server.engine
    if not in_main_thread(tracer):
        engine.ignore_thread()
    wire.send('h', describe())
    engine.start()
    if not in_main_thread(tracer):
        drop_hooks()
    session = ClientSession(framing.socket_channel(wire.sock), server)
    server.session = session

    def serve():
        global _session
        try:
            session.serve()
            if engine.running:
                engine.detach()
        finally:
            _session = None
            wire.close()
    our_thread(engine, serve)


# ====================================================================
# --dump
# ====================================================================
def dump(tracer):
    """Every thread's stack as a traceback shows it, outermost frame first,
    the main thread first; under Stackless also each tasklet's."""
    me = thread.get_ident()
    names = {}
    threading = sys.modules.get('threading')
    if threading is not None:
        for ident, t in threading._active.items():
            names[ident] = t.getName()
    package = enginemod.PACKAGE_DIR
    entries = tracer.thread_frames()
    entries.reverse()
    parts = []
    for ident, frame in entries:
        if ident == me or _ours(frame, package):
            continue
        parts.append('Thread %s (ident %d):\n' % (names.get(ident, 'Thread'), ident))
        if frame is None:
            parts.append('  (not in Python code)\n')
        else:
            parts.append(''.join(traceback.format_stack(frame)))
    parts.extend(_tasklet_stacks())
    return ''.join(parts)


def _ours(frame, package):
    """A thread of the debugger's own: its outermost frame runs our code."""
    if frame is None:
        return False
    while frame.f_back is not None:
        frame = frame.f_back
    return os.path.abspath(frame.f_code.co_filename).startswith(package + os.sep)


def _tasklet_stacks():
    stackless = sys.modules.get('stackless')
    if stackless is None:
        return []
    import gc
    parts = []
    current = stackless.getcurrent()
    for item in gc.get_objects():
        if not isinstance(item, stackless.tasklet) or item is current:
            continue
        frame = getattr(item, 'frame', None)
        if frame is None:
            continue
        parts.append('Tasklet %#x:\n' % id(item))
        parts.append(''.join(traceback.format_stack(frame)))
    return parts
