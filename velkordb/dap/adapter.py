"""The debug adapter: the process an editor starts (or connects to), which
speaks the protocol with it and reaches the debugged program.

It answers initialize itself, starts the program for launch (see
launcher) or connects to a program started with --listen for attach,
and hands every other request to the in-process server there, whose
responses and events it passes back. For a program it launched, the
program's output becomes output events, and exited and terminated are
sent once the process has ended and all its output is out.
"""
import os
import re
import socket
import sys
import thread
import threading
import time

from velkordb.dap import framing
from velkordb.dap import launcher
from velkordb.dap import session as sessionmod
from velkordb.dap.requests import EXCEPTION_FILTERS
from velkordb.dap.server import CHILD_DECLINED, CHILD_EXECS, CHILD_HELLO, CHILD_WAIT, HANDSHAKE
from velkordb.dap.server import parse_address
from velkordb.dap.session import RequestError, argument, DEFERRED

CONNECT_TIMEOUT = 120.0     # the program's process starting up and loading the tracer
ATTACH_TIMEOUT = 10.0
EXIT_GRACE = 10.0           # after terminate, before the process is killed
LEAVE_TIMEOUT = 30.0        # the in-process server leaving the program at a disconnect
                            # (a guard: it answers as soon as it has)

CAPABILITIES = {
    'supportsConfigurationDoneRequest': True,
    'supportsConditionalBreakpoints': True,
    'supportsHitConditionalBreakpoints': True,
    'supportsLogPoints': True,
    'supportsEvaluateForHovers': True,
    'supportsSetVariable': True,
    'supportsExceptionInfoRequest': True,
    'supportsModulesRequest': True,
    'supportsLoadedSourcesRequest': True,
    'supportsTerminateRequest': True,
    'supportTerminateDebuggee': True,
    'supportsDelayedStackTraceLoading': True,
    'supportsClipboardContext': True,
    'supportsFunctionBreakpoints': True,
    'supportsCompletionsRequest': True,
    'completionTriggerCharacters': ['.', '['],
    'supportsSetExpression': True,
    'supportsGotoTargetsRequest': True,
    'supportsStepInTargetsRequest': True,
    'supportsRestartFrame': True,
    'supportsRestartRequest': False,
    'supportsStepBack': False,
    'supportsDataBreakpoints': False,
    'supportsExceptionOptions': False,
    'supportsExceptionFilterOptions': False,
    'supportsValueFormattingOptions': False,
    'supportsSteppingGranularity': False,
    'supportsSingleThreadExecutionRequests': False,
    'exceptionBreakpointFilters': EXCEPTION_FILTERS,
}

# An output event from the program as Session.send_text writes it.
_PASSED_ON = re.compile(r'\{"seq":\d+(,"type":"event","event":"output",)')

# What a debug build of the interpreter prints at its exit.
_REFS = re.compile(r'^\[\d+ refs\]$')

CONSOLES = ('internalConsole', 'integratedTerminal', 'externalTerminal')

# What a program started in the editor's terminal must still see of the
# adapter's environment: where the native module was built.
CARRIED = ('TVELKOR_BUILD',)

# Requests the adapter answers itself once a program is there.
_OWN = ('initialize', 'launch', 'attach', 'disconnect', 'terminate')


class Adapter(sessionmod.Session):

    def __init__(self, channel):
        sessionmod.Session.__init__(self, channel)
        self.client = {}                # the initialize request's arguments
        self.link = None                # Channel to the in-process server
        self.program = None             # launcher.Program we started
        self.started = False            # launch or attach was asked for
        self.launched = False           # ... and it was launch
        self._terminal_launch = {}      # runInTerminal seq -> the launch waiting for it
        self._swallowed = {}            # request seq whose server response we drop ->
                                        # an Event that its arrival sets
        self._link_done = False         # the server's link has ended
        self._ended = False
        self._end_lock = thread.allocate_lock()
        self._children_offer = None     # {'port', 'token'} where the program's children report
        self._children_listener = None
        self._child_requests = {}       # startDebugging seq -> the child's connection
        self._child_lock = thread.allocate_lock()
        self._live_children = {}        # id -> None while a child's connection is open,
                                        # then until when the program it execs may report
        self._config_type = 'velkordb'

    # ================================================================
    # Requests the adapter answers
    # ================================================================
    def initialize_request(self, request, args):
        self.client = args
        return CAPABILITIES

    def launch_request(self, request, args):
        if self.started:
            raise RequestError('This session is already debugging a program.')
        script = argument(args, 'program', str)
        program_args = argument(args, 'args', list, [])
        for item in program_args:
            if not isinstance(item, (str, unicode)):
                raise RequestError("Each item of 'args' must be a string.")
        cwd = argument(args, 'cwd', str, None)
        env = argument(args, 'env', dict, {})
        for name, value in env.items():
            if value is not None and not isinstance(value, (str, unicode)):
                raise RequestError("The value of %s in 'env' must be a string or null." % name)
        python = argument(args, 'python', str, None)
        argument(args, 'stopOnEntry', bool, False)
        children = self._wants_children(args)
        console = argument(args, 'console', str, 'internalConsole')
        if console not in CONSOLES:
            raise RequestError("The console %r is not one of %s." % (console, ', '.join(CONSOLES)))
        if console != 'internalConsole' and not self.client.get('supportsRunInTerminalRequest'):
            raise RequestError('This editor cannot run programs in a terminal: use the console '
                               '"internalConsole".')
        if cwd is not None:
            cwd = os.path.abspath(_bytes(cwd))
            if not os.path.isdir(cwd):
                raise RequestError('The folder %s (cwd) does not exist.' % cwd)
        script = _bytes(script)
        if cwd is not None:
            script = os.path.join(cwd, script)
        script = os.path.abspath(script)
        if not os.path.isfile(script):
            raise RequestError('The program %s does not exist.' % script)
        if cwd is None:
            cwd = os.path.dirname(script)
        if python is None:
            interpreter = sys.executable
            if not interpreter:
                raise RequestError('Name the Python 2 interpreter to run the program with '
                                   "(the argument 'python').")
        else:
            interpreter = launcher.find_executable(_bytes(python))
            if interpreter is None:
                raise RequestError('The interpreter %s (python) was not found.' % python)
        program_args = [_bytes(item) for item in program_args]
        env = dict([(_bytes(k), _bytes_or_none(v)) for k, v in env.items()])
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(('127.0.0.1', 0))
        listener.listen(4)
        port = listener.getsockname()[1]
        token = launcher.new_token()
        self.started = True
        self.launched = True
        if children:
            self._open_children_port(args)
        if console != 'internalConsole':
            self._accept_children_now()
            self._run_in_terminal(request, args, console, listener, token, script,
                                  launcher.command_line(interpreter, script, program_args, port),
                                  cwd, env)
            return DEFERRED
        program = launcher.Program(interpreter, script, program_args, cwd,
                                   launcher.program_environment(env), port, token,
                                   self._program_output)
        try:
            try:
                # Before 2.7 a child forked while another thread of ours
                # holds the interpreter's thread-key lock hangs before its
                # exec, so the children's port is served once it has started.
                program.start()
                self._accept_children_now()
                self.program = program
                link = self._accept(listener, program, token)
            except launcher.LaunchError, e:
                self.program = None
                self._not_started()
                raise RequestError(str(e))
        finally:
            listener.close()
        self._link_to(link)
        self._forward(request, args)
        return DEFERRED

    def _run_in_terminal(self, request, args, console, listener, token, script, command, cwd,
                         env):
        """Asks the editor to start the program in its terminal; the launch
        goes on when it has connected back."""
        env = dict(env)
        env[launcher.TOKEN_VARIABLE] = token
        for name in CARRIED:
            if name in os.environ and name not in env:
                env[name] = os.environ[name]
        kind = 'integrated'
        if console == 'externalTerminal':
            kind = 'external'
        seq = self.request('runInTerminal', {
            'kind': kind, 'title': 'velkordb: %s' % os.path.basename(script),
            'cwd': cwd, 'args': command, 'env': env})
        if seq is None:
            listener.close()
            self._not_started()
            return
        self._terminal_launch[seq] = (request, args, listener, token)

    def response_received(self, message):
        self._child_lock.acquire()
        try:
            child = self._child_requests.pop(message.get('request_seq'), None)
        finally:
            self._child_lock.release()
        if child is not None:
            if not message.get('success'):
                self._decline(child)
            return
        entry = self._terminal_launch.pop(message.get('request_seq'), None)
        if entry is None:
            return
        request, args, listener, token = entry
        if not message.get('success'):
            listener.close()
            self._not_started()
            self.fail(request, 'The editor could not start the program in a terminal: %s'
                      % message.get('message', 'no reason given'))
            return
        thread.start_new_thread(self._await_terminal_program, (request, args, listener, token))

    def _await_terminal_program(self, request, args, listener, token):
        try:
            try:
                link = self._accept(listener, None, token)
            except launcher.LaunchError, e:
                self._not_started()
                self.fail(request, str(e))
                return
        finally:
            listener.close()
        self._link_to(link)
        self._forward(request, args)

    def _accept(self, listener, program, token):
        """The program's connection, proven by its token."""
        listener.settimeout(0.25)
        deadline = time.time() + CONNECT_TIMEOUT
        while 1:
            if program is not None and program.exited():
                status = program.wait()
                raise launcher.LaunchError(_early_exit_text(status, program.stderr_tail))
            if time.time() > deadline:
                if program is not None:
                    program.kill()
                raise launcher.LaunchError('The program did not connect to the debugger within '
                                           '%d seconds.' % CONNECT_TIMEOUT)
            try:
                sock, peer = listener.accept()
            except socket.timeout:
                continue
            channel, body = _hello(sock, HANDSHAKE, token)
            if channel is not None:
                return channel

    def attach_request(self, request, args):
        if self.started:
            raise RequestError('This session is already debugging a program.')
        children = self._wants_children(args)
        if args.get('processId') is not None:
            address = self._attach_process(args)
            if address is None:
                if children:
                    self._offer_children(args)
                self._forward(request, args)
                return DEFERRED
            args = dict(args)
            args['port'] = address
        host, port = self._attach_address(args)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.settimeout(ATTACH_TIMEOUT)
        try:
            sock.connect((host, port))
        except socket.error, e:
            sock.close()
            raise RequestError('Cannot connect to %s:%d: %s. Start the program with '
                               '"velkordb --listen %s:%d script.py" first.'
                               % (host, port, _reason(e), host, port))
        sock.settimeout(None)
        self.started = True
        if children:
            self._offer_children(args)
        self._link_to(framing.socket_channel(sock))
        self._forward(request, args)
        return DEFERRED

    def _attach_process(self, args):
        """Attaches to a running process by its id: the in-process server
        comes up in it and is linked; None once it is. A program that
        listens for an editor already gives its address ("HOST:PORT") to
        connect to instead."""
        from velkordb.attach import inject, process
        pid = args.get('processId')
        if isinstance(pid, (str, unicode)) and pid.strip().isdigit():
            pid = int(pid)
        if not isinstance(pid, (int, long)) or isinstance(pid, bool):
            raise RequestError("The attach request's processId must be a process id, not %r."
                               % (pid,))
        try:
            target = process.examine(pid)
            wire, text = inject.connect(target, 'dap')
        except process.AttachError, e:
            raise RequestError('Cannot attach to process %d: %s.' % (pid, e))
        if wire is None:
            return text
        self.started = True
        self._link_to(framing.socket_channel(wire.sock))
        return None

    def _attach_address(self, args):
        connect = argument(args, 'connect', dict, None)
        if connect is not None:
            args = connect
        host = _bytes(argument(args, 'host', str, '127.0.0.1'))
        port = args.get('port')
        if isinstance(port, (str, unicode)):
            try:
                host, port = parse_address(_bytes(port), host)
            except ValueError, e:
                raise RequestError("The attach request's port: %s." % e)
        elif not isinstance(port, (int, long)) or isinstance(port, bool):
            raise RequestError("The attach request needs the 'port' the program listens on.")
        if not 0 < port < 65536:
            raise RequestError('The port %d is out of range.' % port)
        return host, port

    # ================================================================
    # The program's children: a session of their own each
    # ================================================================
    def _not_started(self):
        """A launch that failed: the session may launch or attach again."""
        self.started = self.launched = False
        self._close_children()

    def _close_children(self):
        if self._children_listener is not None:
            framing.shut(self._children_listener)
            self._children_listener = None
            self._children_offer = None

    def _wants_children(self, args):
        """Whether the program's children get sessions of their own: when
        the client can start them (startDebugging) and the configuration
        neither says subProcess: false nor noDebug."""
        return argument(args, 'subProcess', bool, True) and not args.get('noDebug') and \
            bool(self.client.get('supportsStartDebuggingRequest'))

    def _offer_children(self, args):
        """Children of the program report to a port of ours; each then gets
        a session of its own."""
        self._open_children_port(args)
        self._accept_children_now()

    def _open_children_port(self, args):
        if isinstance(args.get('type'), (str, unicode)):
            self._config_type = args['type']
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        framing.close_on_exec(listener)
        listener.bind(('127.0.0.1', 0))
        listener.listen(8)
        self._children_listener = listener
        self._children_offer = {'port': listener.getsockname()[1], 'token': launcher.new_token()}

    def _accept_children_now(self):
        if self._children_listener is not None:
            thread.start_new_thread(self._accept_children,
                                    (self._children_listener, self._children_offer['token']))

    def _accept_children(self, listener, token):
        while 1:
            try:
                sock, peer = listener.accept()
            except socket.error:
                return
            thread.start_new_thread(self._child_reported, (sock, token))

    def _child_reported(self, sock, token):
        """One child: its hello, the client asked to start its session, and
        its connection held until the child ends."""
        channel, body = _hello(sock, CHILD_HELLO, token)
        if channel is None:
            return
        port = body.get('port')
        if not isinstance(port, (int, long)) or self._ended:
            channel.close()
            return
        self._live_children[id(channel)] = None
        configuration = {'type': self._config_type, 'request': 'attach',
                         'name': str(body.get('name') or 'process %s' % body.get('pid')),
                         'host': '127.0.0.1', 'port': port, 'subProcess': True,
                         'velkordbChild': {'token': body.get('childToken'),
                                           'pid': body.get('pid')}}
        # Under the lock: the client may answer before request() returns.
        self._child_lock.acquire()
        try:
            seq = self.request('startDebugging', {'request': 'attach',
                                                  'configuration': configuration})
            if seq is not None:
                self._child_requests[seq] = channel
        finally:
            self._child_lock.release()
        if seq is None:
            self._decline(channel)
        execs = False
        for message in channel.messages():
            execs = execs or message.get('event') == CHILD_EXECS
        if execs:
            self._live_children[id(channel)] = time.time() + CHILD_WAIT
        else:
            self._live_children.pop(id(channel), None)
        channel.close()

    def _decline(self, channel):
        try:
            channel.write({'seq': 0, 'type': 'event', 'event': CHILD_DECLINED})
        except framing.ChannelClosed:
            pass

    def _children_alive(self):
        now = time.time()
        for until in self._live_children.values():
            if until is None or until > now:
                return True
        return False

    def disconnect_request(self, request, args):
        terminate = argument(args, 'terminateDebuggee', bool, self.launched)
        if self.link is not None and not self._ended:
            forwarded = dict(args)
            forwarded['terminateDebuggee'] = terminate
            answered = threading.Event()
            self._swallowed[request.get('seq')] = answered
            self._forward(request, forwarded)
            if not self._link_done:
                # The in-process server answers once the debugger has left
                # the program: the client's answer must not come before, or
                # the program could still run under it afterwards.
                answered.wait(LEAVE_TIMEOUT)
        if self.program is not None and terminate:
            self._end_program()
        self.respond(request)
        self._finish()
        # The session is over: the adapter reads no more and ends.
        self.closed = True
        return DEFERRED

    def terminate_request(self, request, args):
        if self.link is None:
            raise RequestError('No program is being debugged.')
        if not self._ended:
            self._swallowed[request.get('seq')] = threading.Event()
            self._forward(request, args)
        self.respond(request)
        if self.program is not None:
            thread.start_new_thread(self._end_program, ())
        return DEFERRED

    def _end_program(self):
        program = self.program
        if program is None:
            return
        deadline = time.time() + EXIT_GRACE
        while not program.exited() and time.time() < deadline:
            time.sleep(0.05)
        program.kill()

    # ================================================================
    # Everything else goes to the program
    # ================================================================
    def handle_request(self, request):
        command = request.get('command')
        if command in _OWN or not isinstance(command, str):
            sessionmod.Session.handle_request(self, request)
        elif self.link is None:
            self.fail(request, 'No program is being debugged yet: send launch or attach first.')
        elif self._ended:
            self.fail(request, 'The program has ended.')
        else:
            self._forward(request, request.get('arguments'))

    def _forward(self, request, args):
        message = {'seq': request.get('seq', 0), 'type': 'request',
                   'command': request.get('command')}
        if args is not None:
            if request.get('command') in ('launch', 'attach'):
                args = dict(args)
                args['velkordbClient'] = {
                    'linesStartAt1': self.client.get('linesStartAt1', True),
                    'columnsStartAt1': self.client.get('columnsStartAt1', True),
                    'children': self._children_offer}
            message['arguments'] = args
        try:
            self.link.write(message)
        except framing.ChannelClosed:
            if request.get('seq') not in self._swallowed:
                self.fail(request, 'The program has ended.')

    def _link_to(self, channel):
        self.link = channel
        thread.start_new_thread(self._read_link, (channel,))

    def _read_link(self, channel):
        for text in channel.texts():
            program = self.program
            if program is not None:
                # What the program wrote before it sent this (its output is
                # flushed before a stop) reaches the client first.
                program.drain()
            passed = _PASSED_ON.match(text)
            if passed is not None:
                # An output event written seq first: passed on unread, with
                # our seq.
                self.send_text('{"seq":', text[passed.start(1):])
                continue
            try:
                message = framing.parse(text)
            except framing.BadMessage:
                continue
            kind = message.get('type')
            if kind == 'response':
                answered = self._swallowed.pop(message.get('request_seq'), None)
                if answered is not None:
                    answered.set()
                    continue
            if kind == 'event' and self.program is not None and \
                    message.get('event') in ('exited', 'terminated'):
                continue    # said once the process has ended and its output is out
            if kind == 'event' and message.get('event') == 'terminated':
                self._ended = True
            self.send(message)
        self._link_done = True
        for answered in self._swallowed.values():
            answered.set()
        channel.close()
        self._finish()

    def _program_output(self, category, data):
        self.event('output', {'category': category, 'output': data})

    def _finish(self):
        """The program is gone (or left): the client hears exited and
        terminated once, after the last of its output."""
        self._end_lock.acquire()
        try:
            if self._ended and self.program is None:
                return
            already = self._ended
            self._ended = True
            program = self.program
            self.program = None
        finally:
            self._end_lock.release()
        if program is not None:
            status = program.wait(self._children_alive)
            if status < 0:
                status = 128 - status     # as a shell reports a signal
            self.event('exited', {'exitCode': status})
            self.event('terminated')
        elif not already:
            self.event('terminated')
        if self.link is not None:
            self.link.close()
        self._close_children()

    def channel_closed(self):
        # The client went away: a program we started goes with it.
        if self.program is not None:
            if self.link is not None:
                try:
                    self.link.write({'seq': 0, 'type': 'request', 'command': 'terminate'})
                except framing.ChannelClosed:
                    pass
            self._end_program()
        self._finish()


# ====================================================================
# Serving
# ====================================================================
def serve_stdio():
    """One session on standard input and output; nothing else may write to
    standard output meanwhile."""
    reader = sys.stdin
    writer = sys.stdout
    sys.stdout = sys.stderr
    Adapter(framing.Channel(reader, writer)).serve()
    return 0


def serve_port(port, host='127.0.0.1'):
    """A session for each connection to host:port, until interrupted."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((host, port))
    except socket.error, e:
        sys.stderr.write('velkordb: cannot listen on %s:%d: %s\n' % (host, port, _reason(e)))
        return 1
    listener.listen(5)
    sys.stderr.write('velkordb: debug adapter listening on %s:%d\n'
                     % listener.getsockname()[:2])
    sys.stderr.flush()
    try:
        while 1:
            sock, peer = listener.accept()
            thread.start_new_thread(_serve_connection, (sock,))
    except KeyboardInterrupt:
        return 0


def _serve_connection(sock):
    channel = framing.socket_channel(sock)
    try:
        Adapter(channel).serve()
    finally:
        channel.close()


# ====================================================================
# Helpers
# ====================================================================
def _hello(sock, event, token):
    """(channel, body) of a connection whose first message is `event` with
    our token; (None, None) once it is closed, for anything else."""
    sock.settimeout(ATTACH_TIMEOUT)
    channel = framing.socket_channel(sock)
    try:
        hello = channel.read()
    except (framing.ChannelClosed, framing.BadMessage, socket.error):
        channel.close()
        return None, None
    body = hello.get('body') or {}
    if hello.get('event') != event or body.get('token') != token:
        channel.close()
        return None, None
    sock.settimeout(None)
    return channel, body


def _bytes(text):
    if isinstance(text, unicode):
        return text.encode(sys.getfilesystemencoding() or 'utf-8')
    return text


def _bytes_or_none(text):
    if text is None:
        return None
    return _bytes(text)


def _reason(error):
    args = getattr(error, 'args', ())
    if len(args) > 1:
        return args[1]
    return str(error) or error.__class__.__name__


def _early_exit_text(status, stderr_tail):
    text = 'The program ended before the debugger could reach it (exit status %d).' % status
    lines = [line for line in stderr_tail.splitlines()
             if line.strip() and not _REFS.match(line)]
    if lines:
        text = text + ' ' + ' '.join(lines[-3:])
    return text
