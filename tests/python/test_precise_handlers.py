"""The precise handler prediction (the option precise_handlers) end to end:
one small program per rule, run traced in the unhandled mode. With the
option on each marked raise stops exactly when nothing will catch it; with
the option off it stops as the plain reading of except clauses says."""
import opcode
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

# What the precise reading evaluates without running it: class expressions,
# the paths through clause bodies and finally blocks, and C code that
# catches what it calls.
READING_PROGRAM = '''\
import copy
import cPickle
import errno
import os
import struct
import sys

class Failed(Exception): pass
class Denied(Exception): pass

def cleanup():
    pass

def get_cls():
    return ValueError

def closure_class():
    cls = ValueError
    def inner():
        try:
            raise ValueError                 # closure_class
        except cls:
            pass
    inner()

def cell_class():
    cls = KeyError
    def uses():
        return cls
    try:
        raise KeyError                       # cell_class
    except cls:
        pass

ERRS = (KeyError, ValueError)
ERRLIST = [KeyError, ValueError]

def tuple_item_class():
    try:
        raise ValueError                     # tuple_item_class
    except ERRS[1]:
        pass

def list_item_class():
    try:
        raise KeyError                       # list_item_class
    except ERRLIST[0]:
        pass

def tuple_item_other():
    try:
        raise ValueError                     # tuple_item_other
    except ERRS[0]:
        pass

class Holder(object):
    Err = ValueError

def class_attr_class():
    try:
        raise ValueError                     # class_attr_class
    except Holder.Err:
        pass

PROPERTY_READS = []

class Lazy(object):
    def get(self):
        PROPERTY_READS.append(1)
        return ValueError
    Err = property(get)

def property_class():
    obj = Lazy()
    try:
        raise ValueError                     # property_class
    except obj.Err:
        pass

def call_class():
    try:
        raise ValueError                     # call_class
    except get_cls():
        pass

def undefined_class():
    try:
        raise ValueError                     # undefined_class
    except NoSuchClass:                      # undefined_clause
        pass

def finally_return():
    try:
        raise ValueError                     # finally_return
    finally:
        return 1

def finally_break():
    for i in range(3):
        try:
            raise ValueError                 # finally_break
        finally:
            break

def finally_return_if(flag):
    try:
        raise ValueError                     # finally_return_if
    finally:
        if flag:
            return 1

def finally_return_if_true():
    return finally_return_if(True)

def finally_return_if_false():
    return finally_return_if(False)

def finally_cleanup():
    try:
        raise ValueError                     # finally_cleanup
    finally:
        cleanup()

def errno_raise(number):
    raise OSError(number, 'made up')         # errno_raise

def errno_handled():
    try:
        errno_raise(errno.ENOENT)
    except OSError, e:
        if e.errno == errno.ENOENT:
            return None
        raise

def errno_passed_on():
    try:
        errno_raise(errno.EEXIST)
    except OSError, e:
        if e.errno == errno.ENOENT:
            return None
        raise

def retried(number):
    for i in range(2):
        try:
            errno_raise(number)
        except EnvironmentError, e:
            if e.args[0] == errno.EINTR:
                continue
            raise

def message_raise():
    raise IOError('timed out')               # message_raise

def retry_message():
    # args[0] is the message, never equal to an errno.
    for i in range(2):
        try:
            message_raise()
        except EnvironmentError, e:
            if e.args[0] == errno.EINTR:
                continue
            raise

def retry_interrupted():
    retried(errno.EINTR)

def retry_other():
    retried(errno.EEXIST)

MISSING = '/nonexistent-tvelkor-dir/file'

def c_errno_passed_on():
    try:
        os.stat(MISSING)                     # c_errno_passed_on
    except OSError, e:
        if e.errno == errno.EEXIST:
            return None
        raise

def c_errno_handled():
    try:
        os.stat(MISSING)                     # c_errno_handled
    except OSError, e:
        if e.errno == errno.ENOENT:
            return None
        raise

def deny(err):
    raise Denied                             # deny

def maybe_deny(err):
    if err.errno == errno.EEXIST:
        raise Denied

def translated():
    try:
        errno_raise(errno.EEXIST)
    except OSError, err:
        deny(err)
        raise

def not_translated():
    try:
        errno_raise(errno.ENOENT)
    except OSError, err:
        maybe_deny(err)
        raise

def three_arg_reraise():
    try:
        raise ValueError                     # logged_raise
    except:
        t, v, tb = sys.exc_info()
        cleanup()
        raise t, v, tb                       # three_arg_reraise

def three_arg_reraise_caught():
    try:
        three_arg_reraise()
    except ValueError:
        pass

class Probed:
    def __getattr__(self, name):
        raise AttributeError(name)           # probed_getattr

def classic_compare():
    return Probed() == Probed()

def classic_str():
    return str(Probed())

def classic_len():
    return len(Probed())

def classic_pickled():
    return cPickle.dumps(Probed())

def classic_copied():
    return copy.copy(Probed())

class Hooked(object):
    def __getattribute__(self, name):
        if name == 'missing':
            raise AttributeError(name)       # getattribute_fails
        return object.__getattribute__(self, name)
    def __getattr__(self, name):
        return 42

def getattribute_then_getattr():
    return Hooked().missing

class Noisy(object):
    def __getattr__(self, name):
        raise AssertionError(name)           # noisy_getattr

def hasattr_other_error():
    return hasattr(Noisy(), 'x')

class Desc(object):
    def __get__(self, obj, owner):
        raise AttributeError('d')            # descriptor_fails

class WithDesc(object):
    d = Desc()

def getattr_descriptor():
    return getattr(WithDesc(), 'd', None)

class BadBases(object):
    def getbases(self):
        raise AttributeError('bases')        # bases_fail
    __bases__ = property(getbases)

def isinstance_masks():
    try:
        isinstance(1, BadBases())
    except TypeError:
        pass

class Namespace(object):
    def __getitem__(self, key):
        raise KeyError(key)                  # mapping_lookup

def exec_mapping():
    exec 'len' in {}, Namespace()

class MissingDict(dict):
    def __missing__(self, key):
        raise KeyError(key)                  # missing_lookup

def exec_missing():
    exec 'len' in {}, MissingDict()

class RefusingHook:
    def __init__(self, path):
        raise ImportError                    # path_hook

def import_with_hook():
    sys.modules.pop('prechook', None)
    sys.path_hooks.insert(0, RefusingHook)
    sys.path_importer_cache.clear()
    try:
        __import__('prechook')
    finally:
        sys.path_hooks.remove(RefusingHook)
        sys.path_importer_cache.clear()

class BadIndex(object):
    def __index__(self):
        raise TypeError                      # index_fails
    def __int__(self):
        return 42

def struct_fallback():
    return struct.pack('i', BadIndex())

class IntFails(object):
    def __int__(self):
        raise Failed                         # int_fails
    def __long__(self):
        return 0

def format_fallback():
    return '%x' % IntFails()

class Renamed(object):
    def __init__(self):
        self.n = 2
    def __iter__(self):
        return self
    def step(self):
        self.n -= 1
        if self.n < 0:
            raise StopIteration              # renamed_next
        return self.n
    next = step

def renamed_list():
    return list(Renamed())

class Seq2:
    def __getitem__(self, i):
        if i >= 2:
            raise IndexError                 # seq2_ends
        return i

def map_over_lines():
    return map(None,
               Seq2(),
               [1, 2, 3])

def list_after_comprehension():
    return [x for x in (1, 2)], list(Seq2())

def probe_property(self):
    raise AttributeError('probe')            # probe_property

class ClassicEq:
    __eq__ = property(probe_property)

def classic_property_probe():
    return ClassicEq() == ClassicEq()

class BrokenRepr(object):
    def __repr__(self):
        raise ValueError                     # broken_repr
    def __del__(self):
        raise KeyError

def repr_in_unraisable():
    obj = BrokenRepr()
    del obj
'''

READING_CHECK_PROGRAM = '''\
class Meta(type):
    def __subclasscheck__(cls, sub):
        raise RuntimeError                   # subclasscheck_fails
Checked = Meta('Checked', (Exception,), {})

def except_with_bad_check():
    try:
        raise ValueError
    except Checked:
        pass
    except ValueError:
        pass
'''

READING_WITH_PROGRAM = '''\
from __future__ import with_statement
import contextlib

class Flagged(object):
    def __init__(self, swallow):
        self.swallow = swallow
        self.exited = False
    def __enter__(self):
        return self
    def __exit__(self, t, v, tb):
        self.exited = True
        if self.swallow:
            return True

class Expecting(object):
    def __init__(self, expected):
        self.expected = expected
    def __enter__(self):
        return self
    def __exit__(self, t, v, tb):
        return t is not None and issubclass(t, self.expected)

class Replaced(Exception): pass

class Replacing(object):
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        raise Replaced                       # replacing_exit

class Truthy:
    def __nonzero__(self):
        return True

class Unclear(object):
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return Truthy()

class Quiet(object):
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return None

def with_flag_true():
    with Flagged(True):
        raise ValueError                     # with_flag_true

def with_flag_false():
    with Flagged(False):
        raise ValueError                     # with_flag_false

def with_expecting():
    with Expecting(ValueError):
        raise ValueError                     # with_expecting

def with_expecting_other():
    with Expecting(KeyError):
        raise ValueError                     # with_expecting_other

def with_replacing():
    with Replacing():
        raise ValueError                     # with_replacing

def with_unclear():
    with Unclear():
        raise ValueError                     # with_unclear

def with_inner_swallows():
    with Flagged(False):
        with Flagged(True):
            raise ValueError                 # with_inner_swallows

def with_outer_swallows():
    with Flagged(True):
        with Flagged(False):
            raise ValueError                 # with_outer_swallows

def nested_swallows():
    with contextlib.nested(Flagged(False), Flagged(True)):
        raise ValueError                     # nested_swallows

def nested_passes():
    with contextlib.nested(Flagged(False), Quiet()):
        raise ValueError                     # nested_passes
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
    # With blocks: C managers never swallow, contextlib's managers as their
    # generators decide, assertRaises its expected classes, other Python
    # ones as the reading of their __exit__ finds.
    ('precwith', 'with_lock', 'with_lock', (2, 5), True, True),
    ('precwith', 'with_swallow', 'with_swallow', (2, 5), True, False),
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
    # Class expressions evaluated without running code: cells, subscripts of
    # tuples and lists, class attributes; a property or a call is not.
    ('precread', 'closure_class', 'closure_class', (2, 4), True, False),
    ('precread', 'cell_class', 'cell_class', (2, 4), True, False),
    ('precread', 'tuple_item_class', 'tuple_item_class', (2, 4), True, False),
    ('precread', 'list_item_class', 'list_item_class', (2, 4), True, False),
    ('precread', 'tuple_item_other', 'tuple_item_other', (2, 4), True, True),
    ('precread', 'class_attr_class', 'class_attr_class', (2, 4), False, False),
    ('precread', 'property_class', 'property_class', (2, 4), False, True),
    ('precread', 'call_class', 'call_class', (2, 4), True, True),
    # A class that is not there raises when the clause is tried, in place of
    # the exception.
    ('precread', 'undefined_class', 'undefined_class', (2, 4), True, False),
    ('precread', 'undefined_class', 'undefined_clause', (2, 4), True, True),
    # Finally blocks that leave by a return or a break swallow.
    ('precread', 'finally_return', 'finally_return', (2, 4), True, False),
    ('precread', 'finally_break', 'finally_break', (2, 4), True, False),
    ('precread', 'finally_return_if_true', 'finally_return_if', (2, 4), True, False),
    ('precread', 'finally_return_if_false', 'finally_return_if', (2, 4), True, True),
    ('precread', 'finally_cleanup', 'finally_cleanup', (2, 4), True, True),
    # A clause that re-raises on a condition, or calls what raises instead.
    ('precread', 'errno_handled', 'errno_raise', (2, 4), False, False),
    ('precread', 'errno_passed_on', 'errno_raise', (2, 4), False, True),
    ('precread', 'retry_interrupted', 'errno_raise', (2, 4), False, False),
    ('precread', 'retry_other', 'errno_raise', (2, 4), False, True),
    ('precread', 'retry_message', 'message_raise', (2, 4), False, True),
    # ... with the exception raised by C code, whose instance the handler
    # makes (classic exceptions of 2.4 give no such reading).
    ('precread', 'c_errno_passed_on', 'c_errno_passed_on', (2, 5), False, True),
    ('precread', 'c_errno_handled', 'c_errno_handled', (2, 4), False, False),
    ('precread', 'translated', 'errno_raise', (2, 4), False, False),
    ('precread', 'translated', 'deny', (2, 4), True, True),
    ('precread', 'not_translated', 'errno_raise', (2, 4), False, True),
    # C code that catches what it calls.
    ('precread', 'classic_compare', 'probed_getattr', (2, 4), True, False),
    ('precread', 'classic_str', 'probed_getattr', (2, 4), True, False),
    ('precread', 'classic_len', 'probed_getattr', (2, 4), True, True),
    ('precread', 'classic_pickled', 'probed_getattr', (2, 4), True, False),
    ('precread', 'classic_copied', 'probed_getattr', (2, 4), True, False),
    ('precread', 'getattribute_then_getattr', 'getattribute_fails', (2, 4), True, False),
    ('precread', 'hasattr_other_error', 'noisy_getattr', (2, 4), True, False),
    ('precread', 'getattr_descriptor', 'descriptor_fails', (2, 4), True, False),
    ('precread', 'isinstance_masks', 'bases_fail', (2, 4), True, False),
    ('precread', 'exec_mapping', 'mapping_lookup', (2, 4), True, False),
    ('precread', 'exec_missing', 'missing_lookup', (2, 5), True, False),
    ('precread', 'import_with_hook', 'path_hook', (2, 4), True, False),
    ('precread', 'struct_fallback', 'index_fails', (2, 7), True, False),
    ('precread', 'format_fallback', 'int_fails', (2, 7), True, False),
    ('precread', 'renamed_list', 'renamed_next', (2, 4), True, False),
    ('precread', 'map_over_lines', 'seq2_ends', (2, 4), True, False),
    ('precread', 'list_after_comprehension', 'seq2_ends', (2, 4), True, False),
    ('precread', 'classic_property_probe', 'probe_property', (2, 4), True, False),
    ('precread', 'repr_in_unraisable', 'broken_repr', (2, 4), True, False),
    ('preccheck', 'except_with_bad_check', 'subclasscheck_fails', (2, 6), True, False),
    # Managers whose __exit__ the reading follows.
    ('precreadwith', 'with_flag_true', 'with_flag_true', (2, 5), True, False),
    ('precreadwith', 'with_flag_false', 'with_flag_false', (2, 5), True, True),
    ('precreadwith', 'with_expecting', 'with_expecting', (2, 5), True, False),
    ('precreadwith', 'with_expecting_other', 'with_expecting_other', (2, 5), True, True),
    ('precreadwith', 'with_replacing', 'with_replacing', (2, 5), True, False),
    ('precreadwith', 'with_replacing', 'replacing_exit', (2, 5), True, True),
    ('precreadwith', 'with_unclear', 'with_unclear', (2, 5), True, True),
    ('precreadwith', 'with_inner_swallows', 'with_inner_swallows', (2, 5), True, False),
    ('precreadwith', 'with_outer_swallows', 'with_outer_swallows', (2, 5), True, False),
    ('precreadwith', 'nested_swallows', 'nested_swallows', (2, 5), True, False),
    ('precreadwith', 'nested_passes', 'nested_passes', (2, 5), True, True),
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
    ('c_errno_passed_on', 'c_errno_passed_on'): (True, True),
    ('with_replacing', 'with_replacing'): (False, False),
    ('undefined_class', 'undefined_class'): (False, False),
}
# ... and of the reading's cases, these never leave a frame that receives
# their event: the frame catches them itself, or C code does.
FAST_UNSEEN = [
    'closure_class', 'cell_class', 'tuple_item_class', 'list_item_class', 'property_class', 'call_class',
    'finally_return', 'finally_break', 'finally_return_if_true', 'classic_compare', 'classic_str',
    'classic_pickled', 'classic_copied', 'getattribute_then_getattr', 'hasattr_other_error', 'getattr_descriptor',
    'isinstance_masks', 'exec_mapping', 'exec_missing', 'import_with_hook', 'struct_fallback',
    'format_fallback', 'renamed_list', 'map_over_lines', 'list_after_comprehension', 'except_with_bad_check',
    'classic_property_probe', 'repr_in_unraisable',
    'with_flag_true', 'with_expecting', 'with_unclear', 'with_inner_swallows',
    'with_outer_swallows', 'nested_swallows',
]


class PreciseHandlersTest(support.unittest.TestCase):
    def setUp(self):
        self.mods = support.TempModules()
        self.paths = {}
        self.progs = {}
        self.load('precprog', PROGRAM, (2, 4))
        self.load('precwith', WITH_PROGRAM, (2, 5))
        self.load('predprog', test_prediction.PROGRAM, (2, 4))
        self.load('precread', READING_PROGRAM, (2, 4))
        self.load('preccheck', READING_CHECK_PROGRAM, (2, 6))
        self.load('precreadwith', READING_WITH_PROGRAM, (2, 5))
        self.mods.write('prechook', 'VALUE = 1\n')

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
                if func_name in FAST_UNSEEN:
                    off, on = False, False
            got = (bool(self.raise_stops(module, func_name, marker, 0)),
                   bool(self.raise_stops(module, func_name, marker, 1)))
            if got != (off, on):
                wrong.append((func_name, got, (off, on)))
        self.assertEqual([], wrong, 'case, (off, on) got, expected: %r' % wrong)

    def test_plain_cases_answer_alike(self):
        # The plain reading's cases answer alike, but for the class
        # expressions that only the precise reading evaluates: a closure
        # variable and a subscript of a tuple.
        read_apart = {'closure': (False, False), 'subscript_class': (False, False)}
        wrong = []
        ign = self.progs['predprog'].IGN
        for func_name, marker, unhandled, not_in_frame in test_prediction.CASES:
            if FAST and func_name in test_prediction.CAUGHT_WHERE_RAISED:
                unhandled = False
            unhandled, not_in_frame = read_apart.get(func_name, (unhandled, not_in_frame))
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

    def test_three_argument_reraise_stops_at_the_raise(self):
        # An exception caught by a bare clause, logged and raised again with
        # three arguments, its own traceback among them, sends no exception
        # event where it is raised again: the precise reading stops where it
        # was first raised, which its traceback names; with a handler above
        # it, nowhere. The plain reading takes the clause for a handler.
        # Under fast running the frame's exception is seen as it leaves, at
        # the raise its traceback names, in either setting.
        path = self.paths['precread']
        raised = support.line_of(path, '# logged_raise')
        prog = self.progs['precread']
        for precise in (0, 1):
            expected = (precise or FAST) and [('three_arg_reraise', raised)] or []
            for func, stops in ((prog.three_arg_reraise, expected), (prog.three_arg_reraise_caught, [])):
                server = support.server().prepare(exc_mode=2)
                tracer.set_options({'precise_handlers': precise})
                exc_support.run_isolated(func)
                got = [(s.funcname, s.lineno) for s in exc_support.exception_stops(server, 'precread.py')]
                self.assertEqual(stops, got, (precise, func))

    def test_class_expressions_run_no_code(self):
        # The precise reading reads no property to find a clause's class,
        # and says in the debug output what it left unevaluated; the plain
        # reading reads it. The program's own except clause reads it once.
        tracer.set_options({'fast_running': 0})
        prog = self.progs['precread']
        log = support.RecordingFile()
        server = support.server()
        server.init(exc_mode=2, dprintf_file=log)
        try:
            for precise, reads in ((1, 1), (0, 2)):
                server.prepare(exc_mode=2)
                tracer.set_options({'precise_handlers': precise})
                del prog.PROPERTY_READS[:]
                del log.parts[:]
                exc_support.run_isolated(prog.property_class)
                exc_support.run_isolated(prog.call_class)
                self.assertEqual(reads, len(prog.PROPERTY_READS), precise)
                text = log.text()
                self.assertEqual(precise and 2 or 0, text.count('  except clause not evaluated ('), text[-2000:])
                if precise:
                    self.assertTrue('(attribute read runs code, opcode %d)' % opcode.opmap['LOAD_ATTR'] in text)
                    self.assertTrue('(instruction, opcode %d)' % opcode.opmap['CALL_FUNCTION'] in text)
        finally:
            server.init(exc_mode=0)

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
        read = self.progs['precread']
        funcs = [prog.iter_list, prog.reraise_in_caller, prog.attr_hasattr, prog.del_implicit]
        # The reading's cases are caught inside the traced run: the records
        # of frames still running when tracing stops, which reach one
        # another through their tracebacks, stay until a reset.
        read_funcs = [read.closure_class, read.finally_return, read.errno_passed_on, read.translated,
                      read.classic_compare, read.exec_mapping, read.map_over_lines]
        if V >= (2, 5):
            readwith = self.progs['precreadwith']
            funcs += [self.progs['precwith'].with_gen_catches, self.progs['precwith'].assert_raises_call,
                      prog.genexit_close]
            read_funcs += [read.c_errno_passed_on, readwith.with_flag_true, readwith.with_outer_swallows,
                           readwith.nested_passes]

        def catching(func):
            def run():
                try:
                    func()
                except:
                    pass
            return run
        funcs += [catching(func) for func in read_funcs]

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
