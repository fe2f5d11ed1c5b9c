"""Helpers for the breakpoint tests: a sample module with marked lines and
a traced run that records the stops."""
import support
from support import tracer

SAMPLE = '''\
import sys

def probe():
    try:
        raise ValueError('inside the condition')
    except ValueError:
        pass
    return True

def loop(n):
    total = 0
    for i in range(n):
        total += i            # LOOP
    return total              # RETURN

def handler():
    try:
        raise KeyError('k')
    except KeyError:
        x = 1                 # EXCEPT
        info = sys.exc_info()
    return info
'''


class Sample(object):
    """The sample module written as `name` into `mods`."""

    def __init__(self, mods, name='sample', source=SAMPLE):
        self.name = name
        self.path = mods.write(name, source)
        self.mods = mods

    def line(self, marker):
        return support.line_of(self.path, marker)

    def module(self):
        return self.mods.import_(self.name)

    def set_break(self, marker, enabled=1, temporary=0, cond=None, ignore=0, path=None):
        return tracer.set_break(path or self.path, self.line(marker), enabled, temporary, cond, ignore)

    def breaks(self, marker, path=None):
        return tracer.get_breaks(path or self.path, self.line(marker))


def stops_at(server, basename):
    return [(s.kind, s.lineno) for s in server.stops if s.basename == basename]
