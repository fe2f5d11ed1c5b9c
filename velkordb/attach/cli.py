"""The command lines velkordb --pid PID and velkordb --dump PID."""
import os
import sys

from velkordb.attach import inject
from velkordb.attach import process
from velkordb.attach import relay as relaymod
from velkordb.attach.process import AttachError


def _is_terminal(stream):
    try:
        return os.isatty(stream.fileno())
    except (AttributeError, ValueError, IOError, OSError):
        return False


def _fail(error):
    sys.stderr.write('velkordb: %s\n' % error)
    return 1


def console(pid, commands=(), catch='unhandled', fast_running=True, precise_handlers=True):
    """velkordb --pid: the console, attached; returns the exit status."""
    terminal = _is_terminal(sys.stdin) and _is_terminal(sys.stdout)
    try:
        target = process.examine(pid)
        wire, hello = inject.connect(target, 'console', {
            'terminal': terminal, 'catch': catch, 'fast_running': bool(fast_running),
            'precise_handlers': bool(precise_handlers)})
    except AttachError, e:
        return _fail(e)
    sys.stderr.write('velkordb: attached to %s; quit or end of input detaches\n' % hello)
    sys.stderr.flush()
    how = relaymod.Relay(wire, sys.stdin, sys.stdout, terminal, commands).run()
    if how == 'ended':
        sys.stderr.write('velkordb: process %d ended\n' % target.pid)
    return 0


def dump(pid):
    """velkordb --dump: every thread's stack; returns the exit status."""
    try:
        target = process.examine(pid)
        wire, hello = inject.connect(target, 'dump')
    except AttachError, e:
        return _fail(e)
    text = []
    how = None
    while 1:
        try:
            kind, part = wire.receive()
        except Exception:
            break
        if kind == 'o':
            text.append(part)
        elif kind == 'b':
            how = part
            break
    wire.close()
    sys.stdout.write(''.join(text))
    sys.stdout.flush()
    if how != 'done':
        return _fail('process %d ended before its stacks were read' % target.pid)
    return 0
