"""The console's streams inside the attached program, over the wire to the
user's terminal (see relay): what the console writes is shown there, a
line it reads is typed there. One thread of ours reads the wire; lines go
to the console's reader, Ctrl-C goes to the console (see agent).
"""
import thread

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

    def run(self):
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
    """The console's stdout."""

    def __init__(self, link):
        self.link = link
        self.softspace = 0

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
