"""Starts the program to debug in a process of its own, for the adapter.

The process runs the chosen interpreter on velkordb's command line with
--connect, which loads the native tracer there and connects back to the
adapter on a loopback port; a one-time token in its environment proves to
the adapter that the connection is the program's. Its standard output and
error are read here and handed on as they come (and whatever they hold
when the program reports a stop, before that report: see drain); its
standard input is
empty (null device), as the client has no way to type into it; an editor
that runs programs in its terminal starts the same command line there
instead, and the program reads the terminal.
"""
import errno
import fcntl
import os
import random
import select
import struct
import subprocess
import termios
import thread
import time

from velkordb.dap.server import TOKEN_VARIABLE

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAIN = os.path.join(PACKAGE_DIR, '__main__.py')

KEEP_STDERR = 4096
DRAIN_GRACE = 10.0


class LaunchError(Exception):
    """The program cannot be started; the text is for the user."""


def find_executable(name):
    """A path of an executable: as given when it has a folder, else
    searched on PATH; None when there is none."""
    if os.sep in name:
        if os.path.isfile(name) and os.access(name, os.X_OK):
            return os.path.abspath(name)
        return None
    for folder in os.environ.get('PATH', os.defpath).split(os.pathsep):
        candidate = os.path.join(folder or os.curdir, name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.abspath(candidate)
    return None


def program_environment(overrides):
    """The adapter's environment with the launch request's changes (a null
    value removes a variable). Output is unbuffered unless the request
    says otherwise, so that it reaches the editor as it is written."""
    env = dict(os.environ)
    env.pop(TOKEN_VARIABLE, None)
    env['PYTHONUNBUFFERED'] = '1'
    for name, value in overrides.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


def command_line(python, script, args, port):
    """The command that runs a script under the in-process server, which
    connects back to the adapter on a loopback port."""
    return [python, MAIN, '--connect', '127.0.0.1:%d' % port, '--', script] + list(args)


def new_token():
    return '%032x' % random.SystemRandom().getrandbits(128)


class Program(object):
    """The debugged program's process."""

    def __init__(self, python, script, args, cwd, env, port, token, on_output):
        """`on_output(category, bytes)` is called in reader threads for
        'stdout' and 'stderr' data."""
        self.command = command_line(python, script, args, port)
        self.cwd = cwd
        self.env = dict(env)
        self.env[TOKEN_VARIABLE] = token
        self.on_output = on_output
        self.process = None
        self.stderr_tail = ''
        self._readers = 0
        self._lock = thread.allocate_lock()     # held while output is read and handed on
        self._open = {}                         # category -> fd not at its end yet
        self._drained = thread.allocate_lock()

    def start(self):
        null = open(os.devnull, 'rb')
        try:
            try:
                self.process = subprocess.Popen(self.command, cwd=self.cwd, env=self.env,
                                                stdin=null, stdout=subprocess.PIPE,
                                                stderr=subprocess.PIPE, close_fds=True)
            except OSError, e:
                raise LaunchError('Cannot start %s: %s' % (self.command[0],
                                                           e.strerror or e))
        finally:
            null.close()
        self._readers = 2
        self._drained.acquire()
        self._open = {'stdout': self.process.stdout.fileno(),
                      'stderr': self.process.stderr.fileno()}
        thread.start_new_thread(self._read, ('stdout', self.process.stdout))
        thread.start_new_thread(self._read, ('stderr', self.process.stderr))

    def _read(self, category, stream):
        """Hands on a stream's data as it comes. Reads only under the lock,
        and only what is there, so that drain() and this thread never
        deliver one stream's data out of order."""
        fd = stream.fileno()
        try:
            while category in self._open:
                _wait_readable(fd, None)
                self._lock.acquire()
                try:
                    if category in self._open and _wait_readable(fd, 0):
                        self._take(category, fd, 65536)
                finally:
                    self._lock.release()
        finally:
            stream.close()
            self._lock.acquire()
            try:
                self._readers = self._readers - 1
                if self._readers == 0:
                    self._drained.release()
            finally:
                self._lock.release()

    def _take(self, category, fd, size):
        """One read of at most size bytes, handed on: how many it got, 0 at
        the end of the stream (or when it broke). Called under the lock."""
        while 1:
            try:
                data = os.read(fd, size)
                break
            except OSError, e:
                if e.errno != errno.EINTR:
                    data = ''
                    break
        if not data:
            self._open.pop(category, None)
            return 0
        if category == 'stderr':
            self.stderr_tail = (self.stderr_tail + data)[-KEEP_STDERR:]
        try:
            self.on_output(category, data)
        except Exception:
            pass
        return len(data)

    def drain(self):
        """Hands on, before this returns, all the output that the pipes
        hold now, so that what the program wrote before a message it sent
        reaches the client before the message. Output written meanwhile is
        left to the reader threads: a program that never stops writing
        cannot hold this up."""
        self._lock.acquire()
        try:
            for category in ('stdout', 'stderr'):
                fd = self._open.get(category)
                if fd is None:
                    continue
                left = _available(fd)
                if left is None:        # no count of what a pipe holds here
                    if _wait_readable(fd, 0):
                        self._take(category, fd, 65536)
                    continue
                while left > 0:
                    got = self._take(category, fd, left)
                    if not got:
                        break
                    left = left - got
        finally:
            self._lock.release()

    def exited(self):
        return self.process.poll() is not None

    def wait(self, children_alive=None):
        """The exit status once the process has ended and all its output
        has been handed on: the exit code, or -signal when killed. Children
        of the program hold its pipes too: their output is waited for while
        children_alive() says that a debugged child still runs, and for a
        grace period after."""
        status = self.process.wait()
        deadline = time.time() + DRAIN_GRACE
        while not self._drained.acquire(0):
            if children_alive is not None and children_alive():
                deadline = time.time() + DRAIN_GRACE
            if time.time() > deadline:
                return status
            time.sleep(0.02)
        self._drained.release()
        return status

    def kill(self):
        if self.process is None or self.process.poll() is not None:
            return
        try:
            os.kill(self.process.pid, 9)
        except OSError:
            pass


def _wait_readable(fd, timeout):
    """Whether fd has data (or its end) to read, waiting up to timeout
    seconds for it, or for ever when timeout is None."""
    try:
        if hasattr(select, 'poll'):
            poller = select.poll()
            poller.register(fd, select.POLLIN | select.POLLPRI)
            if timeout is None:
                return bool(poller.poll())
            return bool(poller.poll(int(timeout * 1000)))
        return bool(select.select([fd], [], [], timeout)[0])
    except (select.error, OSError, IOError):
        return True     # interrupted, or fd broke: the read that follows tells


def _available(fd):
    """The bytes a pipe holds, or None where the system cannot tell."""
    try:
        return struct.unpack('i', fcntl.ioctl(fd, termios.FIONREAD, struct.pack('i', 0)))[0]
    except (IOError, OSError, struct.error):
        return None
