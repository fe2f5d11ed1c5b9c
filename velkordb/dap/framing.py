"""Messages framed as the debug adapter protocol frames them: a header of
"Name: value" lines ending in an empty line, whose Content-Length gives the
size in bytes of the JSON body that follows.

A Channel reads and writes whole messages on a pair of byte streams and
knows nothing of what they mean. Writing is safe from any thread; reading
is done by one thread at a time.
"""
import fcntl
import os
import socket
import thread

from velkordb.dap import jsoncodec

MAX_BODY = 64 * 1024 * 1024


class ChannelClosed(Exception):
    """The other side closed the stream (or it broke)."""


class BadMessage(Exception):
    """A message that could not be read. The stream is still in step: the
    next read starts at the next message."""


class Channel(object):

    def __init__(self, reader, writer, closer=None):
        """`reader` has read(n) and readline(); `writer` has write() and
        flush(); `closer()`, if given, ends both streams."""
        self.reader = reader
        self.writer = writer
        self.closer = closer
        self.closed = False
        self._lock = thread.allocate_lock()

    def read(self):
        """The next message as a dict. Raises ChannelClosed at the end of
        the stream, BadMessage for a message that is not a JSON object."""
        return parse(self.read_text())

    def read_text(self):
        """The next message's body, its JSON text unread. Raises
        ChannelClosed at the end of the stream, BadMessage for a bad
        header."""
        length = self._read_header()
        return self._read_exactly(length)

    def _read_header(self):
        length = None
        problem = None
        while 1:
            line = self._readline()
            if line in ('\r\n', '\n'):
                if length is None and problem is None:
                    continue      # stray empty lines between messages
                break
            name, sep, value = _partition(line.strip(), ':')
            if not sep:
                problem = 'a header line without a colon'
                continue
            if name.strip().lower() == 'content-length':
                try:
                    length = int(value.strip())
                except ValueError:
                    problem = 'a Content-Length that is not a number'
                    continue
                if length < 0 or length > MAX_BODY:
                    problem = 'a Content-Length out of range'
                    length = None
        if length is None:
            raise BadMessage('a message header without a usable Content-Length (%s)'
                             % (problem or 'none given'))
        return length

    def _readline(self):
        try:
            line = self.reader.readline(65536)
        except (IOError, OSError, socket.error, ValueError):
            raise ChannelClosed()
        if not line:
            raise ChannelClosed()
        return line

    def _read_exactly(self, length):
        chunks = []
        while length > 0:
            try:
                chunk = self.reader.read(length)
            except (IOError, OSError, socket.error, ValueError):
                raise ChannelClosed()
            if not chunk:
                raise ChannelClosed()
            chunks.append(chunk)
            length = length - len(chunk)
        return ''.join(chunks)

    def messages(self):
        """The messages read until the stream ends; those that cannot be
        read are passed over."""
        for text in self.texts():
            try:
                yield parse(text)
            except BadMessage:
                continue

    def texts(self):
        """The bodies of the messages read until the stream ends, their
        JSON unread; those whose header cannot be read are passed over."""
        while 1:
            try:
                yield self.read_text()
            except ChannelClosed:
                return
            except BadMessage:
                continue

    def write(self, message):
        """Sends one message (a dict). Raises ChannelClosed when the stream
        is gone, jsoncodec.JSONError for a value JSON cannot hold."""
        self.write_text(jsoncodec.encode(message))

    def write_text(self, body):
        """Sends one message given as its JSON text."""
        data = 'Content-Length: %d\r\n\r\n%s' % (len(body), body)
        self._lock.acquire()
        try:
            if self.closed:
                raise ChannelClosed()
            try:
                self.writer.write(data)
                self.writer.flush()
            except (IOError, OSError, socket.error, ValueError):
                self.closed = True
                raise ChannelClosed()
        finally:
            self._lock.release()

    def close(self):
        # The closer is taken under the lock: two threads closing at once
        # run it once.
        self._lock.acquire()
        try:
            self.closed = True
            closer = self.closer
            self.closer = None
        finally:
            self._lock.release()
        if closer is not None:
            try:
                closer()
            except (IOError, OSError, socket.error):
                pass


def parse(body):
    """A message's JSON text as a dict; BadMessage for text that is not a
    JSON object."""
    try:
        message = jsoncodec.decode(body)
    except jsoncodec.JSONError, e:
        raise BadMessage('the message is not JSON: %s' % e)
    if not isinstance(message, dict):
        raise BadMessage('the message is not a JSON object')
    return message


def socket_channel(sock):
    """A Channel on a connected socket; closing it shuts the socket down,
    which also ends a read blocked in another thread. The socket is not
    handed on to programs the process execs."""
    close_on_exec(sock)
    # The channel is the socket's one reader: a buffered one reads a
    # message in a call or two, not a byte at a time.
    reader = sock.makefile('rb')
    writer = sock.makefile('wb', 0)

    channel = Channel(reader, writer, lambda: shut(sock))
    channel.sock = sock
    return channel


def shut(sock):
    """Shuts a socket down and closes it: a listening one stops accepting,
    also in another thread's accept()."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except socket.error:
        pass
    sock.close()


def close_on_exec(sock):
    flags = fcntl.fcntl(sock.fileno(), fcntl.F_GETFD)
    fcntl.fcntl(sock.fileno(), fcntl.F_SETFD, flags | fcntl.FD_CLOEXEC)


def let_go_in_child(sock):
    """In the child of a fork: closes this process's copy of a socket that
    stays the parent's. A shutdown would end the parent's connection, and
    threads the child no longer has may still hold the socket object: the
    descriptor is pointed at the null device instead, until the object
    goes."""
    try:
        null = os.open(os.devnull, os.O_RDWR)
        try:
            os.dup2(null, sock.fileno())
        finally:
            os.close(null)
    except (OSError, socket.error):
        pass


def _partition(text, sep):
    # str.partition arrived in 2.5.
    index = text.find(sep)
    if index < 0:
        return text, '', ''
    return text[:index], sep, text[index + len(sep):]
