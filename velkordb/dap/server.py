"""The in-process server: lives in the debugged process, runs the program
under the engine with the protocol front end, and talks to one client at
a time over a loopback socket, either connected back to the adapter that
launched the program or listening for an adapter to attach.

Its socket is read by a thread of its own (started with the thread
module, so the program's threading.enumerate() does not show it, and left
out of debugging), so the program's standard input stays the program's:
nothing here reads it, and requests are answered while the program waits
on its input. main() is the debugged process's command line.
"""
import os
import socket
import sys
import thread
import threading
import time
import traceback as traceback_module

from velkordb import children
from velkordb import engine as enginemod
from velkordb import loader
from velkordb import source as sourcemod
from velkordb.dap import framing
from velkordb.dap.frontend import Frontend
from velkordb.dap.requests import ClientSession

TOKEN_VARIABLE = 'VELKORDB_DAP_TOKEN'
HANDSHAKE = 'velkordb.handshake'
THREAD_GRACE = 5.0
# A child process and the adapter that takes children: the child's hello,
# and the adapter's word that no session will come.
CHILD_HELLO = 'velkordb.child'
CHILD_DECLINED = 'velkordb.declined'
# ... and the child's word that it execs a program, which reports next.
CHILD_EXECS = 'velkordb.exec'
# How long a child waits for its session before it runs free.
CHILD_WAIT = float(os.environ.get('VELKORDB_CHILD_WAIT') or 10.0)

_server = None      # the process's one server, once made


class Modules(object):
    """The modules the program has loaded, in order, as the client sees
    them: {'id', 'name', 'path'}."""

    def __init__(self):
        self._by_path = {}
        self._order = []
        self._names = {}          # canonical file -> module name
        self._seen_modules = {}   # id() of modules already looked at
        self._lock = thread.allocate_lock()

    def after_fork(self):
        # A thread the child does not have may have held the lock.
        self._lock = thread.allocate_lock()

    def add(self, filename):
        self._lock.acquire()
        try:
            module = self._by_path.get(filename)
            if module is None:
                module = {'id': len(self._order) + 1, 'name': self._name(filename),
                          'path': filename}
                self._by_path[filename] = module
                self._order.append(module)
            return module
        finally:
            self._lock.release()

    def all(self):
        self._lock.acquire()
        try:
            return list(self._order)
        finally:
            self._lock.release()

    def _name(self, filename):
        name = self._names.get(filename)
        if name is None:
            for key, module in sys.modules.items():
                if module is None or id(module) in self._seen_modules:
                    continue
                path = getattr(module, '__file__', None)
                if not isinstance(path, str):
                    continue
                self._seen_modules[id(module)] = 1
                canonical = sourcemod.canonical_file(sourcemod.source_file(path))
                self._names.setdefault(canonical, key)
            name = self._names.get(filename)
        if name is None:
            name = os.path.splitext(os.path.basename(filename))[0]
        return name


class Sources(object):
    """Code the client cannot read from a file (strings, zip archives,
    deleted files), by reference number. Code compiled from a string that
    linecache and the loader do not have keeps the text found for it in
    the stack (see source.code_text): one reference per text, since many
    strings may be compiled under one name such as "<string>"."""

    def __init__(self):
        self._refs = {}             # ref -> (filename, module globals, text or None)
        self._by_key = {}           # (filename, text or None) -> ref
        self._codes = {}            # ref -> the code objects compiled from its text
        self._lock = thread.allocate_lock()

    def after_fork(self):
        self._lock = thread.allocate_lock()

    def reference(self, filename, module_globals=None, frame=None):
        text = None
        if frame is not None and not sourcemod.get_text(filename, module_globals):
            text, codes = self._text_of(filename, frame)
        self._lock.acquire()
        try:
            key = (filename, text)
            ref = self._by_key.get(key)
            if ref is None:
                ref = len(self._refs) + 1
                self._by_key[key] = ref
                self._refs[ref] = (filename, module_globals, text)
                if text is not None:
                    self._codes[ref] = codes
            elif module_globals is not None and self._refs[ref][1] is None:
                self._refs[ref] = (filename, module_globals, text)
            return ref
        finally:
            self._lock.release()

    def _text_of(self, filename, frame):
        """(text, its code objects) of the frame's code, or (None, None)."""
        code = frame.f_code
        for ref, codes in self._codes.items():
            if self._refs[ref][0] == filename and code in codes:
                return self._refs[ref][2], codes
        text = sourcemod.code_text(code, frame)
        if text is None:
            return None, None
        return text, sourcemod.compiled_codes(text, code)

    def filename(self, ref):
        entry = self._refs.get(ref)
        if entry is None:
            return None
        return entry[0]

    def content(self, ref):
        entry = self._refs.get(ref)
        if entry is None:
            return None
        filename, module_globals, text = entry
        if text is not None:
            return text
        return sourcemod.get_text(filename, module_globals)


class Server(object):

    def __init__(self, tracer, launched):
        global _server
        self.launched = launched        # started by an adapter's launch request
        self.frontend = Frontend(self)
        mode = 'unhandled'
        if not launched:
            mode = 'never'              # until a client says otherwise
        self.engine = enginemod.Engine(self.frontend, tracer, exception_mode=mode)
        self.session = None
        self.modules = Modules()
        self.sources = Sources()
        self.stop_on_entry = False
        self.pid = os.getpid()
        self.address = None
        self.child_token = None         # a child's: what its session's attach must bring
        self._configured = threading.Event()
        self._decided = threading.Event()   # a child's: its session configured, or none comes
        self._listener = None
        self._contact_channel = None    # a child's connection to the adapter that took it
        self._threads = []              # a held lock per running thread of ours
        _server = self

    # ================================================================
    # Clients
    # ================================================================
    def connect(self, host, port, token):
        """Connects back to the adapter that launched the program."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.connect((host, port))
        channel = framing.socket_channel(sock)
        channel.write({'seq': 0, 'type': 'event', 'event': HANDSHAKE,
                       'body': {'token': token, 'pid': os.getpid()}})
        session = ClientSession(channel, self)
        self.session = session
        self._start_thread(self._serve, session)

    def listen(self, host, port):
        """Waits for clients on an address, one at a time, in a thread of
        its own; returns the address bound."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        framing.close_on_exec(sock)
        sock.bind((host, port))
        sock.listen(1)
        self._listener = sock
        self.address = sock.getsockname()[:2]
        self._start_thread(self._accept_loop, sock)
        return self.address

    def _start_thread(self, function, argument):
        """A thread of the server's own; finish() waits for it, so that it
        never runs while the interpreter shuts down."""
        running = thread.allocate_lock()
        running.acquire()
        self._threads.append(running)

        def run():
            try:
                self.engine.ignore_thread()
                try:
                    function(argument)
                except Exception:
                    self.frontend.internal_error(sys.exc_info())
            finally:
                self.engine.end_ignored_thread()
                running.release()
        thread.start_new_thread(run, ())

    def _accept_loop(self, sock):
        while 1:
            try:
                client, peer = sock.accept()
            except socket.error:
                return
            session = ClientSession(framing.socket_channel(client), self)
            self.session = session
            session.serve()

    def _serve(self, session):
        session.serve()

    def session_ended(self, session):
        """The client's connection closed (detached or gone)."""
        if self.session is session:
            self.session = None
        if not session.detached:
            session.detach()
        if self.launched and not session.let_go:
            # The adapter that started the program went away without
            # letting it go: nobody can see or stop the program any more.
            self.terminate(1)

    def configuration_done(self, session):
        self._configured.set()
        self._decided.set()

    def set_children(self, offer):
        """Where this process's children go for sessions of their own: the
        adapter's offer ({'port', 'token'}) from the client's launch or
        attach, or None, and they run without the debugger."""
        contact = None
        if isinstance(offer, dict) and isinstance(offer.get('port'), (int, long)) and \
                isinstance(offer.get('token'), (str, unicode)):
            contact = ('127.0.0.1', offer['port'], str(offer['token']))
        children.set_contact(contact)

    # ================================================================
    # Child processes
    # ================================================================
    def become_child(self):
        """In the child of a fork: lets go of the parent's client without
        ending its connection, and waits for a session of this process's
        own; True once its client has configured it."""
        old = self.session
        self.session = None
        if old is not None:
            old.abandon_in_child()
            framing.let_go_in_child(old.channel.sock)
        if self._listener is not None:
            framing.let_go_in_child(self._listener)
            self._listener = None
        self.pid = os.getpid()
        self.launched = False
        self._threads = []
        self._configured = threading.Event()
        self._decided = threading.Event()
        self.modules.after_fork()
        self.sources.after_fork()
        self.frontend.after_fork()
        for bp in self.engine.breakpoints():
            self.engine.remove_breakpoint(bp)
        self.engine.set_exception_mode('never')
        contact = children.contact()
        if contact is None:
            return False
        return self.await_session(contact)

    def await_session(self, contact, name=None):
        """Asks the adapter at `contact` for a session of this process's own
        and waits for it, at most CHILD_WAIT seconds; True once its client
        has configured it. The connection stays open while the process
        lives: the adapter counts it among the live children."""
        token = os.urandom(16).encode('hex')
        self.child_token = token
        try:
            self.listen('127.0.0.1', 0)
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.settimeout(CHILD_WAIT)
            sock.connect(contact[:2])
            sock.settimeout(None)
            channel = framing.socket_channel(sock)
            channel.write({'seq': 0, 'type': 'event', 'event': CHILD_HELLO,
                           'body': {'token': contact[2], 'pid': os.getpid(),
                                    'name': _process_name(name), 'port': self.address[1],
                                    'childToken': token}})
        except (socket.error, framing.ChannelClosed):
            self._stop_listening()
            children.set_contact(None)
            return False
        self._contact_channel = channel
        self._start_thread(self._read_contact, channel)
        self.engine.call_untraced(self._decided.wait, CHILD_WAIT)
        if self._configured.isSet():
            children.set_own_contact(contact, self._execs)
            return True
        self._stop_listening()
        children.set_contact(None)
        return False

    def _read_contact(self, channel):
        for message in channel.messages():
            if message.get('event') == CHILD_DECLINED:
                break
        self._decided.set()

    def _execs(self):
        try:
            self._contact_channel.write({'seq': 0, 'type': 'event', 'event': CHILD_EXECS})
        except framing.ChannelClosed:
            pass

    def _stop_listening(self):
        if self._listener is not None:
            framing.shut(self._listener)
            self._listener = None

    def exiting(self, status):
        """The program ends the process at once (os._exit): the client
        hears its exit code first."""
        session = self.session
        if session is not None:
            session.let_go = True
            session.event('exited', {'exitCode': status})
            session.event('terminated')

    def wait_for_client(self):
        """Blocks until a client has finished configuring, untraced: the
        wait runs the threading module's code, where the user may have set
        breakpoints."""
        self.engine.call_untraced(self._wait_configured)

    def _wait_configured(self):
        while not self._configured.isSet():
            self._configured.wait(3600)

    def terminate(self, status=0):
        """Ends the program at once (output flushed)."""
        session = self.session
        if session is not None and not self.launched:
            session.event('terminated')
        self.engine.abort(status)

    def finish(self, status):
        """The program ended: the client hears it, the connection closes."""
        session = self.session
        self.session = None
        if session is not None:
            session.let_go = True
            session.event('exited', {'exitCode': status})
            session.event('terminated')
            session.close()
        self._stop_listening()
        if self._contact_channel is not None:
            self._contact_channel.close()
        deadline = time.time() + THREAD_GRACE
        for running in self._threads:
            while not running.acquire(0) and time.time() < deadline:
                time.sleep(0.01)


# ====================================================================
# The debugged process's command line
# ====================================================================
USAGE = """velkordb --listen [HOST:]PORT [--wait-for-client] script.py [args ...]

Runs script.py under the debugger, waiting for an editor to attach over
the debug adapter protocol (loopback unless HOST names another address)."""


def parse_address(text, default_host='127.0.0.1'):
    """(host, port) of "HOST:PORT" or "PORT"; ValueError when it is neither."""
    text = text.strip()
    host = default_host
    port = text
    if ':' in text:
        host, port = text.rsplit(':', 1)
        host = host.strip('[]') or default_host
    try:
        port = int(port)
    except ValueError:
        raise ValueError('%r is not HOST:PORT or PORT' % text)
    if not 0 <= port < 65536:
        raise ValueError('port %d is out of range' % port)
    return host, port


def is_loopback(host):
    return host == 'localhost' or host.startswith('127.') or host == '::1'


def main(argv):
    """velkordb --listen ... or the adapter's --connect HOST:PORT (the token
    in the environment), or a child's --child; returns the exit status."""
    if argv[:1] == [children.RUNNER_OPTION]:
        return run_child(argv[1:])
    connect = None
    address = None
    wait = False
    args = list(argv)
    while args and args[0].startswith('-'):
        option = args.pop(0)
        if option == '--':
            break
        if option == '--wait-for-client':
            wait = True
        elif option in ('--listen', '--connect') and args:
            value = args.pop(0)
            try:
                parsed = parse_address(value)
            except ValueError, e:
                sys.stderr.write('velkordb: %s %s\n' % (option, e))
                return 2
            if option == '--listen':
                address = parsed
            else:
                connect = parsed
        elif option.startswith('--listen=') or option.startswith('--connect='):
            args.insert(0, option.split('=', 1)[1])
            args.insert(0, option.split('=', 1)[0])
        elif option == '--python' or option.startswith('--python='):
            if option == '--python' and args:
                args.pop(0)
        else:
            sys.stderr.write('velkordb: unknown option %s\n%s\n' % (option, USAGE))
            return 2
    if not args:
        sys.stderr.write('velkordb: give the script to debug\n%s\n' % USAGE)
        return 2
    script = args[0]
    if not os.path.isfile(script):
        sys.stderr.write('Error: %s does not exist\n' % script)
        return 1
    tracer = loader.load_or_report()
    if tracer is None:
        return 1
    if connect is not None:
        token = os.environ.get(TOKEN_VARIABLE, '')
        if TOKEN_VARIABLE in os.environ:
            del os.environ[TOKEN_VARIABLE]      # not for the program's children
        server = Server(tracer, launched=True)
        try:
            server.connect(connect[0], connect[1], token)
        except socket.error, e:
            sys.stderr.write('velkordb: cannot reach the debug adapter at %s:%d: %s\n'
                             % (connect[0], connect[1], _socket_reason(e)))
            return 1
        server.engine.initialise()
        server.engine.expect_script(script)
        server.wait_for_client()
        return run(server, script, args[1:], server.stop_on_entry)
    if address is None:
        sys.stderr.write('velkordb: give --listen or --connect\n%s\n' % USAGE)
        return 2
    server = Server(tracer, launched=False)
    try:
        host, port = server.listen(address[0], address[1])
    except socket.error, e:
        sys.stderr.write('velkordb: cannot listen on %s:%d: %s\n'
                         % (address[0], address[1], _socket_reason(e)))
        return 1
    if not is_loopback(host):
        sys.stderr.write('velkordb: warning: anyone who can reach %s:%d can run code in '
                         'this program\n' % (host, port))
    sys.stderr.write('velkordb: waiting for a debugger client on %s:%d\n' % (host, port))
    sys.stderr.flush()
    server.engine.initialise()
    server.engine.expect_script(script)
    if wait:
        server.wait_for_client()
    return run(server, script, args[1:], False)


def run(server, script, args, stop_on_entry):
    status = server.engine.run_program(script, args, stop_at_entry=stop_on_entry)
    enginemod.flush_streams()
    server.finish(status)
    return status


def run_child(argv):
    """velkordb --child KIND TARGET [args]: a Python child of a debugged
    program (KIND '--' and a script, '-c' and a command, '-m' and a module,
    as children.runner_command makes it), under a session of its own. When
    no session comes, the program runs as it would have run without the
    debugger: the process execs it."""
    contact = children.hide_bootstrap()
    if len(argv) < 2 or argv[0] not in ('--', '-c', '-m'):
        sys.stderr.write('velkordb: %s needs --, -c or -m and what to run\n'
                         % children.RUNNER_OPTION)
        return 2
    kind, target, args = argv[0], argv[1], argv[2:]
    tracer = None
    if contact is not None:
        try:
            tracer = loader.load()
        except loader.LoaderError:
            pass
    if tracer is not None:
        server = Server(tracer, launched=False)
        server.engine.initialise()
        if kind == '--':
            server.engine.expect_script(target)
        name = target
        if kind == '-c':
            name = 'python -c'
        if server.await_session(contact[:3], name):
            return _run_child_program(server, kind, target, args)
    children.set_contact(None)
    command = children.command_line()
    split = command and children.split_command(command)
    if not split:
        sys.stderr.write('velkordb: cannot read this process\'s command line\n')
        return 1
    program = [target]
    if kind != '--':
        program = [kind, target]
    children.original('execv')(sys.executable, command[:1] + split[0] + program + args)


def _run_child_program(server, kind, target, args):
    engine = server.engine
    status = 1
    if kind == '--':
        status = engine.run_program(target, args, stop_at_entry=False)
    else:
        try:
            if kind == '-c':
                status = engine.run_command(target, args)
            else:
                status = engine.run_module(target, args)
        except SyntaxError:
            exc_type, exc_value = sys.exc_info()[:2]
            traceback_module.print_exception(exc_type, exc_value, None)
        except ImportError, e:
            sys.stderr.write('%s: %s\n' % (sys.executable, e))
    enginemod.flush_streams()
    server.finish(status)
    return status


def _process_name(program=None):
    name = os.path.basename(program or (sys.argv or [''])[0]) or 'python'
    return '%s (process %d)' % (name, os.getpid())


def _socket_reason(error):
    args = getattr(error, 'args', ())
    if len(args) > 1:
        return args[1]
    return str(error)


# ====================================================================
# From inside a program
# ====================================================================
def listen(address=None, wait_for_client=False):
    """Starts debugging this process and waits for a client in the
    background; see velkordb.listen."""
    server = _server
    if server is None:
        current = enginemod.current()
        if current is not None and current.running:
            # Two engines would trace the same threads and fight over them.
            raise RuntimeError('velkordb already debugs this process at its console; '
                               'quit it there before listen()')
        host, port = '127.0.0.1', 0
        if isinstance(address, tuple):
            host, port = address
        elif isinstance(address, (int, long)):
            port = address
        elif isinstance(address, str):
            host, port = parse_address(address)
        elif address is not None:
            raise TypeError('address must be "HOST:PORT", a port or (host, port)')
        tracer = loader.load()
        server = Server(tracer, launched=False)
        server.listen(host, port)
        server.engine.start()
    if wait_for_client:
        server.wait_for_client()
    return server.address
