"""Stops 2,000 calls deep with big, deep and awkward values among its
locals. Counted's reprs are counted: showing a value must not walk all of
it. Slow's reprs take half a second each."""
import Queue
import sys
import time


class Counted(object):
    calls = 0

    def __repr__(self):
        Counted.calls = Counted.calls + 1
        return 'counted'


class Slow(object):
    calls = 0

    def __repr__(self):
        Slow.calls = Slow.calls + 1
        time.sleep(0.5)
        return 'slow'


class Raising(object):
    def __repr__(self):
        raise ValueError('no repr today')


class Wordy(object):
    def __repr__(self):
        return 'w' * 3000000


def values():
    counted = Counted()
    biglist = [counted] * 1000000
    bigdict = dict.fromkeys(range(200000), counted)
    bigstr = 'x' * (5 * 1024 * 1024)
    nested = []
    inner = nested
    for i in range(299):
        inner.append([])
        inner = inner[0]
    inner.append('bottom')
    slow = [Slow() for i in range(20)]
    raising = Raising()
    wordy = Wordy()
    queue = Queue.Queue()
    return biglist, bigdict, bigstr, nested, slow, raising, wordy, queue  # @stop


def deep(n):
    if n == 0:
        return values()
    return deep(n - 1)


sys.setrecursionlimit(5000)
deep(2000)
print 'done'
