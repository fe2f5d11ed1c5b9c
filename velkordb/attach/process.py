"""What velkordb learns about a process before it touches it: that it
exists and may be traced, that it runs a Python 2 interpreter, which one
(its executable and the libpython it maps), and where the native module
built for that interpreter is. Every refusal is an AttachError whose text
is the one line the user sees; none of this changes the process."""
import os
import subprocess
import sys

from velkordb.attach import elf

HERE = os.path.dirname(os.path.abspath(__file__))
PROBE = os.path.join(HERE, 'probe.py')
PROBE_TIMEOUT = 15.0
CAP_SYS_PTRACE = 19


class AttachError(Exception):
    """The process cannot be attached to; str() is the message."""


class Target(object):
    """A process that runs a Python 2 interpreter."""

    def __init__(self, pid):
        self.pid = pid
        self.uid = None
        self.gid = None
        self.name = ''
        self.executable = None      # the interpreter's file
        self.module_name = None     # the native module built for it
        self.module_path = None


def examine(pid):
    """The Target for a process id given by the user; AttachError when it
    cannot be debugged."""
    try:
        pid = int(pid)
    except (TypeError, ValueError):
        raise AttachError('%r is not a process id' % (pid,))
    if pid <= 0:
        raise AttachError('%d is not a process id' % pid)
    if pid == os.getpid():
        raise AttachError('process %d is velkordb itself' % pid)
    target = Target(pid)
    status = _status(pid)
    target.name = status.get('Name', '')
    target.uid = int(status.get('Uid', '0').split()[0])
    target.gid = int(status.get('Gid', '0').split()[0])
    if status.get('State', '').startswith('Z'):
        raise AttachError('process %d has ended (it is a zombie)' % pid)
    check_permission(target, status)
    target.executable = _executable(pid)
    _check_python(target)
    _probe(target)
    return target


def _status(pid):
    try:
        f = open('/proc/%d/status' % pid)
        try:
            text = f.read()
        finally:
            f.close()
    except IOError:
        raise AttachError('there is no process %d' % pid)
    fields = {}
    for line in text.splitlines():
        if ':' in line:
            key, value = line.split(':', 1)
            fields[key] = value.strip()
    return fields


def _capabilities():
    try:
        return int(_status(os.getpid()).get('CapEff', '0'), 16)
    except (AttachError, ValueError):
        return 0


def ptrace_scope():
    """The Yama ptrace_scope setting, or None where there is none."""
    try:
        f = open('/proc/sys/kernel/yama/ptrace_scope')
        try:
            return int(f.read().strip())
        finally:
            f.close()
    except (IOError, ValueError):
        return None


def check_permission(target, status):
    """What the kernel would refuse, said before asking it."""
    pid = target.pid
    tracer = int(status.get('TracerPid', '0') or 0)
    if tracer:
        raise AttachError('process %d is already being traced by process %d (%s)'
                          % (pid, tracer, _status_name(tracer)))
    can_trace = _capabilities() & (1 << CAP_SYS_PTRACE)
    if os.geteuid() != target.uid and not can_trace:
        raise AttachError('process %d belongs to another user (uid %d): attach as that user '
                          'or as root' % (pid, target.uid))
    scope = ptrace_scope()
    if scope == 3:
        raise AttachError('the kernel forbids tracing any process (kernel.yama.ptrace_scope '
                          'is 3)')
    if scope == 2 and not can_trace:
        raise AttachError('only root may trace processes here (kernel.yama.ptrace_scope is 2)')
    if scope == 1 and not can_trace:
        raise AttachError('the kernel lets you trace only your own child processes '
                          '(kernel.yama.ptrace_scope is 1): run velkordb as root, or set '
                          'kernel.yama.ptrace_scope to 0')


def _status_name(pid):
    try:
        return _status(pid).get('Name', '?')
    except AttachError:
        return '?'


def _executable(pid):
    link = '/proc/%d/exe' % pid
    try:
        path = os.readlink(link)
    except OSError, e:
        raise AttachError('cannot read the executable of process %d: %s'
                          % (pid, e.strerror or e))
    if path.endswith(' (deleted)') or not os.path.exists(path):
        return link
    return path


def _mapped_pythons(pid):
    """The files the process maps whose name says Python (its libpython)."""
    try:
        f = open('/proc/%d/maps' % pid)
        try:
            lines = f.readlines()
        finally:
            f.close()
    except IOError, e:
        raise AttachError('cannot read the memory map of process %d: %s'
                          % (pid, e.strerror or e))
    found = []
    for line in lines:
        parts = line.split(None, 5)
        if len(parts) < 6:
            continue
        path = parts[5].strip()
        if 'python' in os.path.basename(path).lower() and '.so' in path and path not in found:
            found.append(path)
    return found


def _check_python(target):
    """Tells a Python 2 interpreter from a Python 3 one and from a program
    that is no Python, by the symbols of its executable and libpython."""
    pid = target.pid
    files = [target.executable] + _mapped_pythons(pid)
    defined = {}
    imported = {}
    for path in files:
        try:
            d, i = elf.dynamic_symbols(path)
        except (IOError, elf.NotElf):
            continue
        defined.update(d)
        imported.update(i)
    shown = '%s (%s)' % (target.name, target.executable)
    if 'Py_Initialize' not in defined:
        raise AttachError('process %d is not a Python program: %s' % (pid, shown))
    if 'PyModule_Create2' in defined:
        raise AttachError('process %d runs Python 3: %s; velkordb debugs Python 2' % (pid, shown))
    python2 = False
    for name in defined.keys():
        if name.startswith('Py_InitModule4'):
            python2 = True
    if not python2:
        raise AttachError('process %d runs a Python that is not Python 2: %s' % (pid, shown))
    d, i = {}, {}
    try:
        d, i = elf.dynamic_symbols(target.executable)
    except (IOError, elf.NotElf):
        pass
    if 'Py_Main' not in d and 'Py_Main' not in i:
        raise AttachError('process %d embeds Python 2 in %s: velkordb attaches to the python '
                          'interpreter only' % (pid, target.executable))


def _probe(target):
    """Asks the interpreter itself, in a process of its own, for the name
    of its native module and where it is."""
    try:
        proc = subprocess.Popen([target.executable, PROBE], stdin=open(os.devnull),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                close_fds=True)
    except OSError, e:
        raise AttachError('cannot run the interpreter %s: %s'
                          % (target.executable, e.strerror or e))
    out, err = proc.communicate()
    fields = {}
    for line in out.splitlines():
        if '=' in line:
            key, value = line.split('=', 1)
            fields[key] = value
    if proc.returncode != 0 or 'module' not in fields:
        raise AttachError('the interpreter %s of process %d did not run: %s'
                          % (target.executable, target.pid,
                             (err.strip().splitlines() or ['no output'])[-1]))
    target.module_name = fields['module']
    path = fields.get('path')
    if not path:
        shown = target.executable
        if shown.startswith('/proc/'):
            shown = '/path/to/that/python'
        raise AttachError('the native module %s for %s is not built: build it with '
                          '"make module PYTHON2=%s"' % (target.module_name, target.executable,
                                                        shown))
    target.module_path = path
