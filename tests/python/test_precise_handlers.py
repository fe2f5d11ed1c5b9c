"""The precise handler prediction (the option precise_handlers) end to end:
one small program per rule, run traced in the unhandled mode. With the
option on each marked raise stops exactly when nothing will catch it; with
the option off it stops as the plain reading of except clauses says."""
import sys

import support
from support import tracer
import exc_support
import test_prediction

PROGRAM = '''\
import bisect

class Failed(Exception): pass

def cleanup():
    pass

def reraise_bare():
    try:
        raise ValueError                 # reraise_bare
    except:
        cleanup()
        raise

def reraise_named():
    try:
        raise ValueError                 # reraise_named
    except ValueError:
        raise

def reraise_caught_outside():
    try:
        try:
            raise ValueError             # reraise_caught_outside
        except ValueError:
            cleanup()
            raise
    except ValueError:
        pass

def raiser():
    raise ValueError                     # raiser

def reraise_in_caller():
    try:
        raiser()
    except ValueError:
        raise

def reraise_or_return(flag):
    try:
        raise ValueError                 # reraise_or_return
    except ValueError:
        if flag:
            return None
        raise

def reraise_or_return_run():
    return reraise_or_return(True)

def reraise_or_continue():
    for i in range(2):
        try:
            raise ValueError             # reraise_or_continue
        except ValueError:
            if i < 2:
                continue
            raise

def raise_other_in_handler():
    try:
        raise ValueError                 # raise_other
    except ValueError:
        raise Failed

class Counter(object):
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def next(self):
        if self.n <= 0:
            raise StopIteration          # next_stops
        self.n -= 1
        return self.n

class Seq:
    def __len__(self):
        return 5
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError             # getitem_ends
        return i

def iter_list():
    return list(Counter(2))

def iter_join():
    return ','.join(map(str, Counter(2)))

def iter_unpack():
    a, b = Counter(2)

def iter_in():
    return 7 in Counter(2)

def iter_for_sorted():
    for x in sorted(Counter(2)):
        pass

def iter_direct():
    Counter(0).next()

def getitem_list():
    return list(Seq())

def getitem_subscript():
    return Seq()[4]

def getitem_bisect():
    return bisect.bisect(Seq(), 10)

class Prop(object):
    def get(self):
        raise AttributeError('p')        # property_raises
    p = property(get)

def attr_hasattr():
    return hasattr(Prop(), 'p')

def attr_getattr_default():
    return getattr(Prop(), 'p', None)

def attr_getattr():
    return getattr(Prop(), 'p')

class Finalized(object):
    armed = True
    def __del__(self):
        if self.armed:
            self.armed = False
            raise ValueError             # del_raises

def del_implicit():
    Finalized()

def del_explicit():
    Finalized().__del__()

def gen():                               # gen_def
    yield 1                              # gen_yield
    yield 2

def genexit_close():
    g = gen()
    g.next()
    g.close()

def genexit_dealloc():
    g = gen()
    g.next()
    del g

def genexit_unstarted():
    g = gen()
    del g

def genexit_throw():
    g = gen()
    g.next()
    g.throw(GeneratorExit)

def gstop(it):
    while True:
        yield it.next()                  # gen_stops

def gen_list():
    return list(gstop(iter([1])))

def gen_direct():
    gstop(iter([])).next()
'''

WITH_PROGRAM = '''\
from __future__ import with_statement
import contextlib
import threading
import unittest

class T(unittest.TestCase):
    def runTest(self):
        pass
CASE = T()

class Swallow(object):
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return True

class Quiet(object):
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return None

def catching(cls):
    try:
        yield                            # catching_yield
    except cls:
        pass
catching = contextlib.contextmanager(catching)

def cleaning():
    try:
        yield
    finally:
        pass
cleaning = contextlib.contextmanager(cleaning)

def translating():
    try:
        yield
    except KeyError:
        raise ValueError                 # translated
translating = contextlib.contextmanager(translating)

def nested_catching():
    with catching(ValueError):
        yield
nested_catching = contextlib.contextmanager(nested_catching)

LOCK = threading.Lock()

def with_lock():
    with LOCK:
        raise ValueError                 # with_lock

def with_swallow():
    with Swallow():
        raise ValueError                 # with_swallow

def with_quiet():
    with Quiet():
        raise ValueError                 # with_quiet

def with_gen_catches():
    with catching(ValueError):
        raise ValueError                 # with_gen_catches

def with_gen_other():
    with catching(KeyError):
        raise ValueError                 # with_gen_other

def with_gen_finally():
    with cleaning():
        raise ValueError                 # with_gen_finally

def with_gen_nested():
    with nested_catching():
        raise ValueError                 # with_gen_nested

def with_gen_translates():
    with translating():
        raise KeyError                   # with_gen_translates

def exit_called_directly():
    manager = catching(KeyError)
    manager.__enter__()
    manager.__exit__(ValueError, ValueError(), None)

def boom():
    raise KeyError                       # boom

def value_boom():
    raise ValueError                     # value_boom

def assert_raises_call():
    CASE.assertRaises(KeyError, boom)

def assert_raises_other():
    CASE.assertRaises(KeyError, value_boom)

def assert_raises_context():
    with CASE.assertRaises(KeyError):
        raise KeyError                   # assert_raises_context
'''

V = support.PY_VERSION
# Fast running steps aside to full tracing in the Stackless build.
FAST = support.FAST_RUNNING
# assertRaises with a callable is a with statement from 2.7 on, a try
# statement with an except clause naming the class before.
ASSERT_RAISES_IS_WITH = V >= (2, 7)

# (module, function, marker of the raise, oldest version, stops with the
# option off, stops with it on)
CASES = [
    # A clause whose body ends in a bare raise hands the exception on.
    ('precprog', 'reraise_bare', 'reraise_bare', (2, 4), False, True),
    ('precprog', 'reraise_named', 'reraise_named', (2, 4), False, True),
    ('precprog', 'reraise_caught_outside', 'reraise_caught_outside', (2, 4), False, False),
    ('precprog', 'reraise_in_caller', 'raiser', (2, 4), False, True),
    ('precprog', 'reraise_or_return_run', 'reraise_or_return', (2, 4), False, False),
    ('precprog', 'reraise_or_continue', 'reraise_or_continue', (2, 4), False, False),
    ('precprog', 'raise_other_in_handler', 'raise_other', (2, 4), False, False),
    # C code that iterates ends the iteration on StopIteration or, for the
    # old sequence protocol, IndexError; direct calls let them through.
    ('precprog', 'iter_list', 'next_stops', (2, 4), True, False),
    ('precprog', 'iter_join', 'next_stops', (2, 4), True, False),
    ('precprog', 'iter_unpack', 'next_stops', (2, 4), True, False),
    ('precprog', 'iter_in', 'next_stops', (2, 4), True, False),
    ('precprog', 'iter_for_sorted', 'next_stops', (2, 4), True, False),
    ('precprog', 'iter_direct', 'next_stops', (2, 4), True, True),
    ('precprog', 'getitem_list', 'getitem_ends', (2, 4), True, False),
    ('precprog', 'getitem_subscript', 'getitem_ends', (2, 4), True, True),
    ('precprog', 'getitem_bisect', 'getitem_ends', (2, 4), True, True),
    ('precprog', 'gen_list', 'gen_stops', (2, 4), True, False),
    ('precprog', 'gen_direct', 'gen_stops', (2, 4), True, True),
    # hasattr() and getattr() with a default catch AttributeError.
    ('precprog', 'attr_hasattr', 'property_raises', (2, 4), True, False),
    ('precprog', 'attr_getattr_default', 'property_raises', (2, 4), True, False),
    ('precprog', 'attr_getattr', 'property_raises', (2, 4), True, True),
    # The deallocation that runs __del__ drops what it raises.
    ('precprog', 'del_implicit', 'del_raises', (2, 4), True, False),
    ('precprog', 'del_explicit', 'del_raises', (2, 4), True, True),
    # close() and deallocation throw GeneratorExit in and swallow it.
    ('precprog', 'genexit_close', 'gen_yield', (2, 5), True, False),
    ('precprog', 'genexit_dealloc', 'gen_yield', (2, 5), True, False),
    ('precprog', 'genexit_unstarted', 'gen_def', (2, 5), True, False),
    ('precprog', 'genexit_throw', 'gen_yield', (2, 5), True, True),
    # With blocks: C managers and other Python ones count as never
    # swallowing (Swallow does: a stop the option still makes wrongly),
    # contextlib's managers as their generators decide, assertRaises its
    # expected classes.
    ('precwith', 'with_lock', 'with_lock', (2, 5), True, True),
    ('precwith', 'with_swallow', 'with_swallow', (2, 5), True, True),
    ('precwith', 'with_quiet', 'with_quiet', (2, 5), True, True),
    ('precwith', 'with_gen_catches', 'with_gen_catches', (2, 5), True, False),
    ('precwith', 'with_gen_other', 'with_gen_other', (2, 5), True, True),
    ('precwith', 'with_gen_finally', 'with_gen_finally', (2, 5), True, True),
    ('precwith', 'with_gen_nested', 'with_gen_nested', (2, 5), True, False),
    # contextlib's __exit__ passes on what its generator raises instead.
    ('precwith', 'with_gen_translates', 'with_gen_translates', (2, 5), True, False),
    ('precwith', 'with_gen_translates', 'translated', (2, 5), False, True),
    # ... but swallows the exception it threw in (a with statement would
    # re-raise it from its own traceback, without the generator's frame).
    ('precwith', 'exit_called_directly', 'catching_yield', (2, 5), False, False),
    ('precwith', 'assert_raises_call', 'boom', (2, 5), ASSERT_RAISES_IS_WITH, False),
    ('precwith', 'assert_raises_other', 'value_boom', (2, 5), True, True),
    ('precwith', 'assert_raises_context', 'assert_raises_context', (2, 7), True, False),
]

# Fast running sends no exception event in frames that run without line
# events: an exception shows only in the caller of the frame it leaves,
# where the prediction reads the handlers from that caller up. A raise that
# never leaves its frame, or that C code catches on the way out, is never
# seen; one that its own frame re-raises is seen leaving it. Where that
# changes the answers, these are (off, on) with fast running, by function
# and marker.
FAST_ANSWERS = {
    ('reraise_bare', 'reraise_bare'): (True, True),
    ('reraise_named', 'reraise_named'): (True, True),
    ('iter_list', 'next_stops'): (False, False),
    ('iter_join', 'next_stops'): (False, False),
    ('iter_unpack', 'next_stops'): (False, False),
    ('iter_in', 'next_stops'): (False, False),
    ('iter_for_sorted', 'next_stops'): (False, False),
    ('getitem_list', 'getitem_ends'): (False, False),
    ('gen_list', 'gen_stops'): (False, False),
    ('attr_hasattr', 'property_raises'): (False, False),
    ('attr_getattr_default', 'property_raises'): (False, False),
    ('del_implicit', 'del_raises'): (False, False),
    ('genexit_close', 'gen_yield'): (False, False),
    ('genexit_dealloc', 'gen_yield'): (False, False),
    ('genexit_unstarted', 'gen_def'): (False, False),
    ('with_swallow', 'with_swallow'): (False, False),
    ('with_gen_catches', 'with_gen_catches'): (False, False),
    ('with_gen_nested', 'with_gen_nested'): (False, False),
    ('assert_raises_context', 'assert_raises_context'): (False, False),
    ('with_gen_translates', 'with_gen_translates'): (False, False),
}


class PreciseHandlersTest(support.unittest.TestCase):
    def setUp(self):
        self.mods = support.TempModules()
        self.paths = {}
        self.progs = {}
        self.load('precprog', PROGRAM, (2, 4))
        self.load('precwith', WITH_PROGRAM, (2, 5))
        self.load('predprog', test_prediction.PROGRAM, (2, 4))

    def load(self, name, source, since):
        if V >= since:
            self.paths[name] = self.mods.write(name, source)
            self.progs[name] = self.mods.import_(name)

    def tearDown(self):
        tracer.stop_trace()
        tracer.set_options(support.OPTIONS)
        self.mods.cleanup()

    def raise_stops(self, module, func_name, marker, precise, exc_mode=2, always=None, ignored=None):
        """The exception stops at the marked line for the exception raised
        there (the innermost traceback entry is that line), with the
        interpreter's report of exceptions that __del__ raises kept off the
        output."""
        line = support.line_of(self.paths[module], '# ' + marker)
        server = support.server().prepare(exc_mode=exc_mode)
        tracer.set_options({'precise_handlers': precise})
        if always is not None:
            tracer.set_always_stop_excepts(always)
        saved = sys.stderr
        sys.stderr = support.RecordingFile()
        try:
            exc_support.run_isolated(getattr(self.progs[module], func_name), ignored=ignored)
        finally:
            sys.stderr = saved
        stops = []
        for s in exc_support.exception_stops(server, module + '.py'):
            tb = s.extra[2]
            while tb is not None and tb.tb_next is not None:
                tb = tb.tb_next
            if s.lineno == line and tb is not None and tb.tb_lineno == line:
                stops.append(s)
        return stops

    def test_table(self):
        wrong = []
        for module, func_name, marker, since, off, on in CASES:
            if V < since:
                continue
            if FAST:
                off, on = FAST_ANSWERS.get((func_name, marker), (off, on))
            got = (bool(self.raise_stops(module, func_name, marker, 0)),
                   bool(self.raise_stops(module, func_name, marker, 1)))
            if got != (off, on):
                wrong.append((func_name, got, (off, on)))
        self.assertEqual([], wrong, 'case, (off, on) got, expected: %r' % wrong)

    def test_plain_cases_answer_alike(self):
        # None of the plain reading's cases meets a rule of the precise one.
        wrong = []
        ign = self.progs['predprog'].IGN
        for func_name, marker, unhandled, not_in_frame in test_prediction.CASES:
            if FAST and func_name in test_prediction.CAUGHT_WHERE_RAISED:
                unhandled = False
            got = []
            for mode, always in ((2, None), (0, (Exception,))):
                ign.clear()
                got.append(bool(self.raise_stops('predprog', func_name, marker, 1, exc_mode=mode, always=always,
                                                 ignored=ign)))
            if tuple(got) != (unhandled, not_in_frame):
                wrong.append((func_name, tuple(got), (unhandled, not_in_frame)))
        self.assertEqual([], wrong, 'case, (mode 2, mode 0) got, expected: %r' % wrong)

    def test_reraise_counts_in_the_raising_frame_alone(self):
        # With the class in the always-stop tuple only the raising frame's
        # clauses count: one naming the class that re-raises is none. The
        # frame must send its exception event: no fast running.
        tracer.set_options({'fast_running': 0})
        got = [bool(self.raise_stops('precprog', 'reraise_named', 'reraise_named', precise, exc_mode=0,
                                     always=(ValueError,)))
               for precise in (0, 1)]
        self.assertEqual([False, True], got)

    def test_option_off_after_on(self):
        tracer.set_options({'fast_running': 0})
        self.assertEqual(1, len(self.raise_stops('precprog', 'reraise_named', 'reraise_named', 1)))
        self.assertEqual([], self.raise_stops('precprog', 'reraise_named', 'reraise_named', 0))

    def test_no_leak(self):
        # Measured against the same functions run untraced, each after an
        # empty traced run: what starting and stopping the tracer costs, and
        # what the interpreter itself keeps (Stackless 2.5 keeps a reference
        # per generator closed), is not what is tested.
        server = support.server().prepare(exc_mode=2)
        tracer.set_options({'precise_handlers': 1})
        prog = self.progs['precprog']
        funcs = [prog.iter_list, prog.reraise_in_caller, prog.attr_hasattr, prog.del_implicit]
        if V >= (2, 5):
            funcs += [self.progs['precwith'].with_gen_catches, self.progs['precwith'].assert_raises_call,
                      prog.genexit_close]

        def nothing():
            pass

        def untraced(func):
            try:
                func()
            except:
                pass

        def traced():
            for func in funcs:
                exc_support.run_isolated(func)

        def alongside():
            for func in funcs:
                exc_support.run_isolated(nothing)
                untraced(func)

        def growth(scenario):
            def again():
                saved = sys.stderr
                sys.stderr = support.RecordingFile()
                try:
                    scenario()
                finally:
                    sys.stderr = saved
                del server.stops[:]
            return support.count_refs_growth(again, 10)
        base = growth(alongside)
        got = growth(traced)
        self.assertTrue(got - base < 10, (got, base))


if __name__ == '__main__':
    support.main()
