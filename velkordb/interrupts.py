"""Ctrl-C heard by a thread of the debugger's own.

The interpreter runs a signal handler in the main thread only, between
bytecodes: while the main thread waits in Thread.join() or on a lock, the
console's handler would not run until the wait ends. The native module's
SIGINT handler (its option interrupt_fd) writes a byte to a pipe before the
interpreter's own handling, and a thread of the debugger waits on that
pipe. Each byte is one Ctrl-C, taken once: by that thread, or by the
Python handler when it runs first.
"""
import errno
import fcntl
import os
import select
import sys
import thread


class Watcher(object):
    """Calls act() for every Ctrl-C, in a thread of its own, under `lock`:
    whoever takes Ctrl-Cs with take() holds it too. `unclaimed` counts the
    Ctrl-Cs it took since the Python handler last looked: a handler call
    that finds none came from the program's own thread.interrupt_main()."""

    def __init__(self, engine, act):
        self.engine = engine
        self.act = act
        self.lock = thread.allocate_lock()
        self.read_fd = None
        self.unclaimed = 0

    def start(self):
        """Starts watching; false where the module cannot tell (a module
        that predates the option), and Ctrl-C reaches the main thread only."""
        tracer = self.engine.tracer
        if tracer is None:
            return False
        read_fd, write_fd = os.pipe()
        for fd in (read_fd, write_fd):
            fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
            fcntl.fcntl(fd, fcntl.F_SETFD, fcntl.fcntl(fd, fcntl.F_GETFD) | fcntl.FD_CLOEXEC)
        try:
            tracer.set_options({'interrupt_fd': write_fd})
        except (ValueError, TypeError, OSError, AttributeError):
            os.close(read_fd)
            os.close(write_fd)
            return False
        self.read_fd = read_fd
        self.write_fd = write_fd
        self.stopped = False
        self.pid = os.getpid()
        ready = thread.allocate_lock()
        ready.acquire()
        thread.start_new_thread(self._watch, (ready,))
        # Once it has left itself out of debugging: a program that ends at
        # once (one that does not compile) must not end the interpreter
        # under a thread that has yet to run its first line.
        ready.acquire()
        return True

    def stop(self):
        """The debugger leaves the program: the module's handler goes and
        the watching thread ends (woken by a byte of its own)."""
        try:
            self.engine.tracer.set_options({'interrupt_fd': 0})
        except (ValueError, TypeError, OSError, AttributeError):
            pass
        self.stopped = True
        try:
            os.write(self.write_fd, 'x')
        except OSError:
            pass

    def take(self):
        """How many Ctrl-Cs came that nobody took yet; call with the lock
        held. In a child the program forked, which has no watching thread
        and whose SIGINTs write nothing, the pipe is the parent's: each
        call is one Ctrl-C of its own."""
        if os.getpid() != self.pid:
            return 1
        count = 0
        while 1:
            try:
                data = os.read(self.read_fd, 512)
            except OSError:
                return count        # none left (EAGAIN)
            if not data:
                return count
            count = count + len(data)

    def _watch(self, ready):
        try:
            try:
                self.engine.ignore_thread()
            finally:
                ready.release()
            self._wait_and_act()
        except:
            # A Ctrl-C as the program ends may wake this thread while the
            # interpreter tears down the modules it uses: nothing to tell.
            pass

    def _wait_and_act(self):
        while 1:
            try:
                select.select([self.read_fd], [], [])
            except select.error, e:
                if e.args[0] == errno.EINTR:
                    continue
                return
            if self.stopped:
                os.close(self.read_fd)
                os.close(self.write_fd)
                sys.setprofile(None)    # no hook of ours left counted for this thread
                sys.settrace(None)
                return
            self.lock.acquire()
            try:
                count = self.take()
                self.unclaimed = self.unclaimed + count
                for i in range(count):
                    try:
                        self.act()
                    except Exception:
                        pass        # this thread must go on watching
            finally:
                self.lock.release()
