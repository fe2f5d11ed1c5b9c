"""Helpers for the exception tests: running a scenario traced with the
handlers of the test harness disregarded, so that handler prediction sees
only the scenario's own frames, and finding a frame's exception record."""
import gc
import sys

import support
from support import tracer


def frames_from(frame):
    """A dict with `frame` and all its callers as keys."""
    found = {}
    while frame is not None:
        found[frame] = 1
        frame = frame.f_back
    return found


def run_isolated(func, *args, **kwargs):
    """Runs func traced; the harness frames below it are ignored handlers
    (added to `ignored` when given, so that the scenario can add its own).
    Returns func's result, or the exc_info of what it raised."""
    ignored = kwargs.pop('ignored', None)
    if ignored is None:
        ignored = {}
    ignored.update(frames_from(sys._getframe()))
    tracer.set_ignored_exception_handlers(ignored)
    tracer.start_trace()
    try:
        try:
            return func(*args, **kwargs)
        except:
            return sys.exc_info()
    finally:
        tracer.stop_trace()


def record_of(frame):
    """The exception record the tracer holds for `frame`, or None: the
    records live in a dictionary keyed by frame, found among the frame's
    referrers."""
    for ref in gc.get_referrers(frame):
        if type(ref) is dict and frame in ref and type(ref[frame]) is tuple:
            return ref[frame]
    return None


def exception_stops(server, basename):
    return [s for s in server.stops if s.kind == 'exception' and s.basename == basename]


class CatchInfo(object):
    """A catch-info instance as the debug server makes them."""

    def __init__(self, co_name, mod_name='*', containing_class='*', prints=True, parent=False):
        self.co_name = co_name
        self.mod_name = mod_name
        self.containing_class = containing_class
        self.prints = prints
        self.parent = parent
