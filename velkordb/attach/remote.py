"""The console's streams inside the attached program, over the wire to the
user's terminal (see relay): what the console writes is shown there, a
line it reads is typed there. One thread of ours reads the wire; lines go
to the console's reader, Ctrl-C goes to the console (see agent).
"""
import sys
import thread
import time

import Queue as queue_module

from velkordb.attach import wire as wiremod

_LINE = 'line'
_INTERRUPT = 'interrupt'


class Link(object):
    """The wire, read by one thread: run() until the connection ends."""

    def __init__(self, wire):
        self.wire = wire
        self.lines = queue_module.Queue()
        self.reading = False        # a console thread waits for a line
        self.on_interrupt = None    # called in the reader thread, not at a prompt
        self._synced = queue_module.Queue()
        self._sync_lock = thread.allocate_lock()
        self._reader = None
        self._finished = thread.allocate_lock()
        self._finished.acquire()

    def run(self):
        """Reads the wire until it closes; the reading thread calls
        finished() as its last act."""
        self._reader = thread.get_ident()
        while 1:
            try:
                kind, text = self.wire.receive()
            except wiremod.Closed:
                break
            if kind == 'l':
                self.lines.put((_LINE, text + '\n'))
            elif kind == 'z':
                self.lines.put((_LINE, ''))
            elif kind == 'i':
                if self.reading:
                    self.lines.put((_INTERRUPT, None))
                elif self.on_interrupt is not None:
                    self.on_interrupt()
            elif kind == 'S':
                self._synced.put(1)
        # Gone: a reader gets end of input, a sync waits no more.
        self.lines.put((_LINE, ''))
        self._synced.put(0)

    def finished(self):
        self._finished.release()

    def close(self, grace=5.0):
        """Closes the wire and waits for the reading thread to end, so that
        neither it nor the socket outlives the session (or the interpreter,
        as the program exits)."""
        self.wire.shutdown()
        if self._reader is not None and self._reader != thread.get_ident():
            deadline = time.time() + grace
            while not self._finished.acquire(0) and time.time() < deadline:
                time.sleep(0.01)
        self.wire.close()

    def send(self, kind, text=''):
        try:
            self.wire.send(kind, text)
            return True
        except wiremod.Closed:
            return False

    def readline(self):
        if self.wire.closed or not self.send('r'):
            return ''
        self.reading = True
        try:
            kind, text = self.lines.get()
        finally:
            self.reading = False
        if kind == _INTERRUPT:
            raise KeyboardInterrupt
        return text

    def sync(self):
        """Returns once the user's side has shown everything sent."""
        self._sync_lock.acquire()
        try:
            if self.send('s'):
                self._synced.get()
        finally:
            self._sync_lock.release()


class Output(object):
    """The console's stdout. `shared`: the user sees the program's own
    output on the same terminal (a launched program's), so a soft space
    the program's print left pending comes before the console's next line,
    as on one stream."""

    def __init__(self, link, shared=False):
        self.link = link
        self.program_stream = None
        if shared:
            self.program_stream = sys.stdout
        self._softspace = 0

    def _get_softspace(self):
        if self.program_stream is not None:
            return getattr(self.program_stream, 'softspace', 0)
        return self._softspace

    def _set_softspace(self, value):
        if self.program_stream is not None:
            try:
                self.program_stream.softspace = value
            except (AttributeError, TypeError):
                pass
        else:
            self._softspace = value
    softspace = property(_get_softspace, _set_softspace)

    def write(self, text):
        self.link.send('o', text)

    def flush(self):
        self.link.sync()


class Input(object):
    """The console's stdin."""

    def __init__(self, link):
        self.link = link

    def readline(self):
        return self.link.readline()


def connect(path, engine_of):
    """A Link to a relay that waits on the Unix socket `path`, read by a
    thread of ours once engine_of() gives the engine, whose pause Ctrl-C
    asks for: velkordb --console-socket PATH, with which the tests run a
    launched session's console across a process boundary, as an attached
    one runs."""
    import socket
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(path)
    link = Link(wiremod.Wire(sock))

    def read():
        engine = engine_of()
        engine.ignore_thread()
        link.on_interrupt = lambda: interrupt(engine)
        try:
            link.run()
        finally:
            engine.end_ignored_thread()
            link.finished()
    link.start_reading = lambda: thread.start_new_thread(read, ())
    return link


def interrupt(engine):
    """Ctrl-C from the relay while the program runs: the launched console's
    pause."""
    console = engine.frontend
    if engine.running and console.interacting is None and not engine.pause_pending():
        console.message("\nProgram interrupted. (Use 'cont' to resume).")
        engine.pause()


def finish(link, how='done'):
    """The session is over: the relay has shown everything, and goes."""
    link.sync()
    link.send('b', how)
    link.close()
