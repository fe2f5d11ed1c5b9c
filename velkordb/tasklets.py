"""Stackless tasklets as the front ends show them: the tasklets of each
thread, numbered within it, with their state and where each one is. Other
interpreters have none.

Stackless keeps no list of a thread's tasklets (a blocked one is known
only to its channel), so they are found among the objects the garbage
collector tracks, each time they are asked for. A tasklet keeps its number
for as long as it lives; the numbers hold it only weakly, so that showing
a tasklet never keeps it alive.
"""
import gc
import sys
import types
import weakref

STACKLESS = 'Stackless' in sys.version


class TaskletInfo(object):
    """number: 1, 2, ... within its thread in order of first sight; state:
    'running' (the one its thread runs), 'runnable', 'blocked' (on a
    channel), 'waiting' (neither: the main tasklet in stackless.run(), or
    one taken out of the run queue); main: its thread's main tasklet;
    frame: where it is, or None (a tasklet not started)."""

    def __init__(self, tasklet, number, state, main, frame):
        self.tasklet = tasklet
        self.number = number
        self.state = state
        self.main = main
        self.frame = frame

    def describe(self):
        if self.main:
            return 'main tasklet, %s' % self.state
        return 'tasklet, %s' % self.state


class Registry(object):

    def __init__(self):
        self._numbers = {}      # id(tasklet) -> (weak reference, number)
        self._next = {}         # thread ident -> the next number there

    def of_thread(self, ident, running_frame):
        """TaskletInfo of the tasklets of the thread `ident`, its main
        tasklet first, then in order of number; `running_frame` is where
        the tasklet it runs is. [] without Stackless or tasklets."""
        stackless = sys.modules.get('stackless')
        if not STACKLESS or stackless is None:
            return []
        try:
            main, current = stackless.get_thread_info(ident)[:2]
        except Exception:
            return []
        found = [t for t in _instances(stackless.tasklet)
                 if t.alive and getattr(t, 'thread_id', ident) == ident and t is not main]
        if main is not None:
            found.insert(0, main)
        self._forget_dead()
        result = []
        for t in found:
            if t is current:
                state = 'running'
                frame = running_frame
            else:
                state = _state(t)
                frame = _python_frame(t.frame)
            result.append(TaskletInfo(t, self._number(t, ident), state, t is main, frame))
        result.sort(key=lambda info: (not info.main, info.number))
        return result

    def _number(self, tasklet, ident):
        entry = self._numbers.get(id(tasklet))
        if entry is not None and entry[0]() is tasklet:
            return entry[1]
        number = self._next.get(ident, 1)
        self._next[ident] = number + 1
        self._numbers[id(tasklet)] = (weakref.ref(tasklet), number)
        return number

    def _forget_dead(self):
        for key, entry in self._numbers.items():
            if entry[0]() is None:
                del self._numbers[key]


def _state(tasklet):
    if tasklet.blocked:
        return 'blocked'
    if tasklet.paused:
        return 'waiting'
    return 'runnable'


def _python_frame(frame):
    # Native frames of Stackless's own may lie on top of a tasklet's.
    while frame is not None and not isinstance(frame, types.FrameType):
        frame = getattr(frame, 'f_back', None)
    return frame


def _instances(kind):
    """The objects of `kind` (or a subclass) that the collector tracks. The
    search runs in C: the type of every object, and its id, compared as
    numbers, so that no program code runs."""
    objects = gc.get_objects()
    kinds = map(type, objects)
    ids = map(id, kinds)
    found = []
    for each in dict.fromkeys(kinds).keys():
        if not issubclass(each, kind):
            continue
        wanted = id(each)
        index = -1
        while 1:
            try:
                index = ids.index(wanted, index + 1)
            except ValueError:
                break
            found.append(objects[index])
    return found
