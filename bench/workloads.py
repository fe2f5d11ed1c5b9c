"""The benchmark's workloads. Each takes one size argument; what the size
counts is given in DEFAULT_SIZES of run_bench.py.

Kept free of imports from the harness so that the lines that run here are
only the workload's own.
"""
import threading

from test import pystone


def run_pystone(loops):
    pystone.pystones(loops)


# -- call-heavy: naive recursion and many small method calls ---------------

def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


class Vec(object):
    __slots__ = ('x', 'y')

    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def dot(self, other):
        return self.x * other.x + self.y * other.y

    def scaled(self, k):
        return Vec(self.x * k, self.y * k)


def method_calls(n):
    acc = Vec(0, 0)
    step = Vec(1, 2)
    total = 0
    for i in xrange(n):
        acc = acc.add(step.scaled(i & 3))
        total += acc.dot(step)
    return total


# Deep enough that tracers whose per-call cost grows with the stack depth
# show it, as real recursive code does.
FIB_DEPTH = 25


def run_calls(units):
    """One unit is fib(25) (242785 calls, 25 frames deep) and 1000 rounds of
    three method calls and one constructor call each."""
    for _ in xrange(units):
        fib(FIB_DEPTH)
        method_calls(1000)


# -- exception-heavy: raise and catch, some caught three frames up ----------

class Miss(Exception):
    pass


def level3(i):
    raise Miss(i)


def level2(i):
    level3(i)


def level1(i):
    level2(i)


def run_exceptions(n):
    caught = 0
    for i in xrange(n):
        try:
            raise ValueError(i)
        except ValueError:
            caught += 1
        try:
            {}[i]
        except KeyError:
            caught += 1
        if i % 2 == 0:
            try:
                level1(i)
            except Miss:
                caught += 1
    return caught


# -- the call-heavy work split over 4 threads running at once -------------

THREADS = 4


def run_threads(units, per_thread_setup=None):
    """The work of run_calls(units), a quarter in each of 4 threads.
    per_thread_setup, if given, runs first in each thread (the empty native
    tracer is installed so, thread by thread)."""
    share = max(1, units // THREADS)
    start = threading.Event()

    def worker():
        if per_thread_setup is not None:
            per_thread_setup()
        start.wait()
        run_calls(share)

    threads = [threading.Thread(target=worker) for _ in range(THREADS)]
    for t in threads:
        t.start()
    start.set()
    for t in threads:
        t.join()


# -- memory: many distinct functions ----------------------------------------

def run_many_functions(count, filename, keep=True):
    """Compiles, defines and calls `count` distinct functions from generated
    source, under a real file name so that their code objects are the
    registered kind. With keep, all of them stay alive to the end."""
    kept = []
    for i in xrange(count):
        source = 'def f_%d(x):\n    return x + %d\n' % (i, i)
        namespace = {}
        exec compile(source, filename, 'exec') in namespace
        func = namespace['f_%d' % i]
        func(i)
        if keep:
            kept.append(func)
    return len(kept)


WORKLOADS = {
    'pystone': run_pystone,
    'calls': run_calls,
    'exceptions': run_exceptions,
    'threads': run_threads,
}
