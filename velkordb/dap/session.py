"""One side of a debug adapter protocol conversation over a Channel.

Each request is handled by the method named after its command,
`<command>_request(request, args)`, which returns the response body (or
None for none). A handler that cannot do what was asked raises
RequestError, and its message becomes the error response; any other
exception becomes an error response too, so that no request, however bad,
ends the session. A handler that answers later (from another thread)
returns DEFERRED and calls respond() or fail() itself.
"""
import re
import sys
import thread
import traceback

from velkordb.dap import framing

DEFERRED = object()

_COMMAND = re.compile(r'^[A-Za-z][A-Za-z0-9_]*$')


class RequestError(Exception):
    """A request that cannot be carried out; the text is shown to the user."""


class Session(object):

    def __init__(self, channel):
        self.channel = channel
        self._seq = 0
        self._send_lock = thread.allocate_lock()
        self.closed = False

    # ================================================================
    # Sending
    # ================================================================
    def send(self, message):
        """Stamps the next sequence number on a message and sends it; false
        when the other side is gone."""
        self._send_lock.acquire()
        try:
            self._seq = self._seq + 1
            message['seq'] = self._seq
            try:
                self.channel.write(message)
            except framing.ChannelClosed:
                return False
        finally:
            self._send_lock.release()
        return True

    def event(self, name, body=None):
        message = {'type': 'event', 'event': name}
        if body is not None:
            message['body'] = body
        return self.send(message)

    def send_text(self, head, rest):
        """Sends a message given as JSON text that begins with its seq:
        head (from the opening brace to the seq's colon), the next seq,
        then rest; false when the other side is gone. Log points send many
        a second, and an adapter passes such an event on unread."""
        self._send_lock.acquire()
        try:
            self._seq = self._seq + 1
            try:
                self.channel.write_text('%s%d%s' % (head, self._seq, rest))
            except framing.ChannelClosed:
                return False
        finally:
            self._send_lock.release()
        return True

    def request(self, command, args):
        """Sends a request to the other side; returns its sequence number,
        or None when the other side is gone."""
        message = {'type': 'request', 'command': command, 'arguments': args}
        if not self.send(message):
            return None
        return message['seq']

    def respond(self, request, body=None):
        message = {'type': 'response', 'request_seq': request.get('seq', 0), 'success': True,
                   'command': request.get('command', '')}
        if body is not None:
            message['body'] = body
        return self.send(message)

    def fail(self, request, text):
        return self.send({'type': 'response', 'request_seq': request.get('seq', 0),
                          'success': False, 'command': request.get('command', ''),
                          'message': text,
                          'body': {'error': {'id': 1, 'format': _no_braces(text),
                                             'showUser': False}}})

    # ================================================================
    # Receiving
    # ================================================================
    def serve(self):
        """Reads and handles messages until the other side closes."""
        while not self.closed:
            try:
                message = self.channel.read()
            except framing.ChannelClosed:
                break
            except framing.BadMessage, e:
                self.bad_message(str(e), None)
                continue
            self.dispatch(message)
        self.closed = True
        self.channel_closed()

    def dispatch(self, message):
        kind = message.get('type')
        if kind == 'request':
            self.handle_request(message)
        elif kind == 'response':
            self.response_received(message)
        elif kind == 'event':
            self.event_received(message)
        else:
            self.bad_message('a message of unknown type %r' % (kind,), message)

    def handle_request(self, request):
        command = request.get('command')
        if not isinstance(command, str) or not _COMMAND.match(command):
            self.fail(request, 'The request has no valid command name.')
            return
        handler = getattr(self, command + '_request', None)
        if handler is None:
            self.fail(request, 'Unknown request: %s' % command)
            return
        args = request.get('arguments')
        if args is None:
            args = {}
        if not isinstance(args, dict):
            self.fail(request, 'The arguments of %s must be an object.' % command)
            return
        self.run_handler(handler, request, args)

    def run_handler(self, handler, request, args):
        try:
            body = handler(request, args)
        except RequestError, e:
            self.fail(request, str(e))
            return
        except:
            self.fail(request, internal_error_text(request.get('command'), sys.exc_info()))
            return
        if body is not DEFERRED:
            self.respond(request, body)

    def bad_message(self, text, message):
        """A message that could not be read or has the wrong shape."""
        if isinstance(message, dict) and message.get('type') == 'request':
            self.fail(message, 'Bad request: %s' % text)
        else:
            self.send({'type': 'response', 'request_seq': 0, 'success': False,
                       'command': '', 'message': 'Bad message: %s' % text})

    # Hooks for subclasses.
    def response_received(self, message):
        pass

    def event_received(self, message):
        pass

    def channel_closed(self):
        pass

    def close(self):
        self.closed = True
        self.channel.close()


def internal_error_text(command, exc_info):
    lines = traceback.format_exception_only(exc_info[0], exc_info[1])
    return 'Internal error of the debugger in %s: %s' % (command, ''.join(lines).strip())


def _no_braces(text):
    # The error's format string treats {name} as a variable.
    return text.replace('{', '(').replace('}', ')')


# ====================================================================
# Reading arguments
# ====================================================================
MISSING = object()


def argument(args, name, kinds, default=MISSING, what=None):
    """args[name], checked to be of one of `kinds` (a type or a tuple);
    the default when absent or null, RequestError when required."""
    value = args.get(name)
    if value is None:
        if default is MISSING:
            raise RequestError("The argument '%s' is missing." % name)
        return default
    if kinds is int:
        kinds = (int, long)
    elif kinds is str:
        kinds = (str, unicode)
    if not isinstance(value, kinds) or (isinstance(value, bool) and bool not in _tuple(kinds)):
        raise RequestError("The argument '%s' must be %s." % (name, what or _kind_name(kinds)))
    return value


def _tuple(kinds):
    if isinstance(kinds, tuple):
        return kinds
    return (kinds,)


def _kind_name(kinds):
    names = {int: 'an integer', long: 'an integer', str: 'a string', unicode: 'a string',
             bool: 'true or false', dict: 'an object', list: 'an array', float: 'a number'}
    seen = []
    for kind in _tuple(kinds):
        name = names.get(kind, kind.__name__)
        if name not in seen:
            seen.append(name)
    return ' or '.join(seen)
