"""The bootstrap, run inside the program once gdb has left it (see
attachentry.cpp): in a thread of ours that holds the interpreter lock, or
in the thread that runs Python, between two of its bytecodes. It must not
block and must change nothing the program can see: it connects back to
velkordb, loads the native module built for this interpreter and hands
over to the agent, which starts the session and returns (a pause of the
program of a fraction of a second where it runs in the program's thread).

ARGS (a dict of plain values) is put in this code's namespace by the
bootstrap call: 'socket' (the Unix socket velkordb listens on), 'package'
(the folder that holds the velkordb package), 'module' (the native module's
file), 'mode' and the options of the session.
"""
import sys


def start(args):
    """Connects, loads the module and starts the session (see
    agent.begin)."""
    import socket
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(args['socket'])
    except socket.error:
        sock.close()
        return      # velkordb gave up waiting: nothing was changed
    try:
        tracer = _load(args)
        from velkordb.attach import agent
    except Exception:
        _refuse(sock, 'the debugger could not start in the program: %s' % _exception_line())
        return
    try:
        agent.begin(sock, args, tracer)
    except Exception:
        _refuse(sock, 'internal error of the debugger: %s' % _exception_line())


def _load(args):
    """The native module, and velkordb's package from the folder velkordb
    runs from (unless the program has one already); sys.path is given
    back as it was."""
    had_threading = 'threading' in sys.modules
    saved = sys.path[:]
    sys.path.insert(0, args['package'])
    try:
        from velkordb import loader
        tracer = loader.load_file(args['module'])
        if not had_threading:
            _import_threading(tracer)
        import velkordb.attach.agent
    finally:
        sys.path[:] = saved
    return tracer


def _import_threading(tracer):
    """threading takes the thread that imports it first for the main
    thread: this one, here. It is put right, as the program would have
    had it."""
    import thread
    import threading
    mine = thread.get_ident()
    main = tracer.thread_frames()[-1][0]
    record = threading._active.get(mine)
    if main == mine or not isinstance(record, threading._MainThread):
        return
    del threading._active[mine]
    if hasattr(record, '_Thread__ident'):
        record._Thread__ident = main
    threading._active[main] = record


def _exception_line():
    import traceback
    info = sys.exc_info()
    try:
        return ''.join(traceback.format_exception_only(info[0], info[1])).strip()
    finally:
        info = None


def _refuse(sock, text):
    # The wire's framing (see wire.py), which may not be importable here.
    try:
        sock.sendall('e%08x%s' % (len(text), text))
    except Exception:
        pass
    sock.close()


start(ARGS)
