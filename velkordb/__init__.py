"""velkordb: a debugger for Python 2 programs on the tvelkor native tracer.

    import velkordb; velkordb.set_trace()    stop at the next line
    velkordb.post_mortem(traceback)          inspect a traceback
    velkordb.pm()                            ... the last uncaught one
    velkordb.listen(5678)                    let an editor attach (DAP)

The console debugger itself: velkordb [options] script.py [args]
(bin/velkordb, or python -m velkordb on 2.7).
"""
import sys

# The modules loaded before the debugger's own: the program's and the
# interpreter's. Those loaded later only for the debugger are not shown
# to the user as the program's.
PROGRAM_MODULES = dict.fromkeys(sys.modules.keys())


def _engine():
    """The engine of the running session, whatever its front end (the
    console, or an editor's after listen()), or a new one with a console
    for this process."""
    from velkordb import console, engine, loader
    current = engine.current()
    if current is not None:
        return current
    frontend = console.Console(commands=console.rc_commands())
    frontend.detaching = True       # quit leaves the program running
    tracer = None
    try:
        tracer = loader.load()
    except loader.LoaderError:
        pass
    frontend.engine = engine.Engine(frontend, tracer)
    console.install_sigint(frontend)
    return frontend.engine


def set_trace():
    """Stop at the next line of the caller, starting the debugger if it is
    not running yet."""
    engine = _engine()
    if engine.tracer is None:
        from velkordb import loader
        loader.load()    # raises the loader's error, which names the module
    engine.attach()


def post_mortem(traceback=None):
    """Inspect a traceback (default: that of the exception being handled)
    at the debugger's prompt, as pdb.post_mortem does."""
    if traceback is None:
        traceback = sys.exc_info()[2]
        if traceback is None:
            raise ValueError('A valid traceback must be passed if no exception is '
                             'being handled')
    _engine().post_mortem(traceback)


def pm():
    """Inspect the last uncaught exception's traceback (sys.last_traceback)."""
    post_mortem(sys.last_traceback)


def listen(address=None, wait_for_client=False):
    """Starts debugging this process and lets an editor attach over the
    debug adapter protocol: `address` is "HOST:PORT", a port, or (host,
    port); the default is 127.0.0.1 and a free port. With wait_for_client,
    returns only once a client has attached and set its breakpoints.
    Returns the (host, port) listened on."""
    from velkordb.dap import server
    return server.listen(address, wait_for_client)
