"""The messages between the attached program and velkordb on the user's
side: a kind (one letter) and a text, framed as the letter, the text's
length in 8 hex digits and the text.

From the program: 'h' hello (the program's description), 'e' a refusal
(one line), 'o' console output, 'r' a line is wanted, 's' a sync request
(answered once everything before it is shown), 'b' goodbye (how the
session ended: 'detached', 'killed', 'done').
From the user's side: 'l' a line typed, 'z' end of input, 'i' Ctrl-C,
'S' the answer to a sync.
"""
import errno
import socket
import struct
import thread


class Closed(Exception):
    pass


class Wire(object):

    def __init__(self, sock):
        self.sock = sock
        # The socket itself, under the object that wraps it: files made on
        # the socket (the debug adapter's channel) hold it open otherwise.
        self._real = getattr(sock, '_sock', sock)
        self._send_lock = thread.allocate_lock()
        self._buffer = ''
        self.closed = False

    def send(self, kind, text=''):
        if isinstance(text, unicode):
            text = text.encode('utf-8')
        data = '%s%08x%s' % (kind, len(text), text)
        self._send_lock.acquire()
        try:
            try:
                self.sock.sendall(data)
            except socket.error:
                raise Closed()
        finally:
            self._send_lock.release()

    def receive(self):
        """(kind, text); Closed at the end of the connection."""
        header = self._read(9)
        try:
            length = int(header[1:], 16)
        except ValueError:
            raise Closed()
        return header[0], self._read(length)

    def _read(self, count):
        while len(self._buffer) < count:
            try:
                data = self.sock.recv(65536)
            except socket.error, e:
                if e.args and e.args[0] == errno.EINTR:
                    continue
                raise Closed()
            if not data:
                raise Closed()
            self._buffer = self._buffer + data
        result = self._buffer[:count]
        self._buffer = self._buffer[count:]
        return result

    def shutdown(self):
        """Ends the connection; a thread blocked in receive() sees Closed."""
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except socket.error:
            pass

    def close(self):
        """Ends the connection and closes its descriptor now, whoever
        still holds the socket object."""
        self.shutdown()
        self.sock.close()
        try:
            self._real.close()
        except socket.error:
            pass


def peer_pid(sock):
    """The process id at the other end of a Unix socket, or None."""
    try:
        data = sock.getsockopt(socket.SOL_SOCKET, 17, struct.calcsize('3i'))    # SO_PEERCRED
        return struct.unpack('3i', data)[0]
    except (socket.error, struct.error):
        return None
