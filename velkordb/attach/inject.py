"""Getting into the program: velkordb listens on a Unix socket in a folder
of its own (mode 0700: only the user, and root, can reach it), runs gdb to
load the native module into the process and start the bootstrap there
(gdbinject.py, boot.py), and takes the one connection that comes from that
process. The program is stopped only while gdb is in, a fraction of a
second.
"""
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from velkordb.attach import wire as wiremod
from velkordb.attach.process import AttachError

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_PARENT = os.path.dirname(os.path.dirname(HERE))
GDB_SCRIPT = os.path.join(HERE, 'gdbinject.py')
BOOT = os.path.join(HERE, 'boot.py')

GDB_TIMEOUT = 10.0      # one gdb run; the program is stopped meanwhile at most this long
BUSY_TRIES = 20         # no thread at a safe point: gdb runs again a moment later
CONNECT_TIMEOUT = 15.0  # the bootstrap waits for a thread that holds the interpreter lock

_BOOT_CALL = '''try:
    exec compile(open(%(boot)r).read() + '\\n', %(boot)r, 'exec') in {'__name__': '__velkordb_boot__', 'ARGS': %(args)r}
except:
    pass
'''


def find_gdb():
    for folder in os.environ.get('PATH', os.defpath).split(os.pathsep):
        candidate = os.path.join(folder or os.curdir, 'gdb')
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def connect(target, mode, options=None):
    """The wire to the agent in the process, after its hello: (wire, the
    hello's text). AttachError when it cannot be had; the program is then
    as it was. A program that listens for an editor already, in mode
    'dap', answers (None, "HOST:PORT") to join."""
    gdb = find_gdb()
    if gdb is None:
        raise AttachError('gdb is not installed: attaching needs it (apt-get install gdb)')
    folder = tempfile.mkdtemp(prefix='velkordb-attach-')
    listener = None
    try:
        if os.geteuid() == 0 and target.uid != 0:
            # The program runs as another user, who must reach the socket.
            os.chown(folder, target.uid, target.gid)
        path = os.path.join(folder, 'socket')
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        os.chmod(path, 0666)
        listener.listen(2)
        args = {'socket': path, 'package': PACKAGE_PARENT, 'module': target.module_path,
                'mode': mode}
        args.update(options or {})
        code_file = os.path.join(folder, 'code')
        f = open(code_file, 'w')
        try:
            f.write(_BOOT_CALL % {'boot': BOOT, 'args': args})
        finally:
            f.close()
        deadline = time.time() + CONNECT_TIMEOUT
        _run_gdb(gdb, target, code_file)
        sock = _accept(listener, target, deadline)
    finally:
        if listener is not None:
            listener.close()
        shutil.rmtree(folder, True)
    wire = wiremod.Wire(sock)
    try:
        kind, text = wire.receive()
    except wiremod.Closed:
        wire.close()
        raise AttachError('process %d closed the connection at once' % target.pid)
    if kind == 'e':
        wire.close()
        raise AttachError(text)
    if kind == 'j':
        wire.close()
        return None, text
    return wire, text


def _run_gdb(gdb, target, code_file):
    env = dict(os.environ)
    # A runtime preloaded for the program's sake (a sanitizer's) is not for
    # gdb, which it stops.
    env.pop('LD_PRELOAD', None)
    env['VELKORDB_INJECT_MODULE'] = target.module_path
    env['VELKORDB_INJECT_CODE'] = code_file
    argv = [gdb, '-nx', '-batch', '-iex', 'set auto-load off',
            '-iex', 'set debuginfod enabled off', '-p', str(target.pid), '-x', GDB_SCRIPT]
    for attempt in range(BUSY_TRIES):
        word, detail, output = _gdb_once(argv, env)
        if word == 'started':
            return
        if word == 'failed':
            raise AttachError('cannot attach to process %d: %s' % (target.pid, detail))
        if word != 'busy':
            raise AttachError(_gdb_refusal(target, output))
        time.sleep(0.02 + 0.01 * attempt)
    raise AttachError('cannot attach to process %d: no thread of it reached a point where '
                      'the debugger can come in' % target.pid)


def _gdb_once(argv, env):
    proc = subprocess.Popen(argv, stdin=open(os.devnull), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env, close_fds=True)
    output = _read_all(proc, GDB_TIMEOUT)
    for line in output.splitlines():
        if line.startswith('velkordb-inject: '):
            parts = line[len('velkordb-inject: '):].split(' ', 1)
            if len(parts) < 2:
                parts.append('')
            return parts[0], parts[1].strip(), output
    return None, None, output


def _read_all(proc, timeout):
    """What a child prints until it ends. One still running at the timeout
    is asked to quit (gdb then leaves the program as it leaves it at its
    end), and killed only if it goes on."""
    deadline = time.time() + timeout
    chunks = []
    fd = proc.stdout.fileno()
    while 1:
        left = deadline - time.time()
        if left <= 0:
            break
        ready = select.select([fd], [], [], left)[0]
        if not ready:
            break
        data = os.read(fd, 65536)
        if not data:
            break
        chunks.append(data)
    if proc.poll() is None:
        _signal(proc, signal.SIGTERM)
        end = time.time() + 3.0
        while proc.poll() is None and time.time() < end:
            time.sleep(0.05)
        if proc.poll() is None:
            _signal(proc, signal.SIGKILL)
    proc.wait()
    return ''.join(chunks)


def _signal(proc, sig):
    try:
        os.kill(proc.pid, sig)
    except OSError:
        pass


def _gdb_refusal(target, output):
    """gdb's own words, made into the reason."""
    text = output.lower()
    if 'operation not permitted' in text or 'permission denied' in text:
        return ('the kernel does not let velkordb trace process %d: it needs the same user, '
                'a kernel.yama.ptrace_scope of 0 (or root), and in a container the '
                'CAP_SYS_PTRACE capability' % target.pid)
    if 'no such process' in text:
        return 'process %d ended' % target.pid
    lines = [line for line in output.splitlines() if line.strip()]
    return 'gdb could not attach to process %d: %s' % (target.pid, (lines or ['no output'])[-1])


def _accept(listener, target, deadline):
    """The connection from the program itself (told by its peer process
    id)."""
    while 1:
        left = deadline - time.time()
        if left <= 0:
            raise AttachError('process %d did not take the debugger within %d s: a thread holds '
                              'the interpreter lock in a long call into C code'
                              % (target.pid, CONNECT_TIMEOUT))
        if not select.select([listener], [], [], min(left, 0.5))[0]:
            if not os.path.exists('/proc/%d' % target.pid):
                raise AttachError('process %d ended' % target.pid)
            continue
        sock = listener.accept()[0]
        if wiremod.peer_pid(sock) == target.pid:
            return sock
        sock.close()
