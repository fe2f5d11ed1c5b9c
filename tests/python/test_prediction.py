"""Handler prediction end to end: real try statements compiled by this
interpreter, run traced through the fake server. In the unhandled mode the
raise stops exactly when no handler on the stack catches the exception
(strictness 0); in mode 0 with the class in the always-stop tuple it stops
when the raising frame itself has no except clause naming the class
(strictness 1)."""
import opcode
import os
import sys

import support
from support import tracer
import exc_support

PROGRAM = '''\
import os
import sys

class E(Exception): pass
class Sub(E): pass
ERRS = (KeyError, ValueError)
IGN = {}

def bare():
    try:
        raise ValueError                 # bare
    except:
        pass

def tuple_literal():
    try:
        raise KeyError                   # tuple_literal
    except (ValueError, KeyError):
        pass

def base_class():
    try:
        raise Sub                        # base_class
    except E:
        pass

def module_attr():
    try:
        raise OSError                    # module_attr
    except os.error:
        pass

class K(object):
    Err = ValueError
    def meth(self):
        try:
            raise ValueError             # self_attr
        except self.Err:
            pass

def self_attr():
    K().meth()

def global_tuple():
    try:
        raise ValueError                 # global_tuple
    except ERRS:
        pass

def undefined_first():
    try:
        raise ValueError                 # undefined_first
    except NoSuchName:
        pass
    except ValueError:
        pass

def get_cls():
    return ValueError

def call_then_bare():
    try:
        raise ValueError                 # call_then_bare
    except get_cls():
        pass
    except:
        pass

def closure():
    cls = ValueError
    def inner():
        try:
            raise ValueError             # closure
        except cls:
            pass
    inner()

def finally_only():
    try:
        raise ValueError                 # finally_only
    finally:
        pass

def not_matching():
    try:
        raise ValueError                 # not_matching
    except KeyError:
        pass

def nested_in_handler():
    try:
        raise KeyError
    except KeyError:
        try:
            raise ValueError             # nested_in_handler
        except ValueError:
            pass

class It(object):
    def __iter__(self): return self
    def next(self): raise StopIteration  # for_loop

def for_loop():
    for x in It():
        pass

class LaterIt(object):
    def __init__(self): self.left = 2
    def __iter__(self): return self
    def next(self):
        self.left -= 1
        if self.left < 0:
            raise StopIteration          # for_loop_later
        return self.left

def for_loop_later():
    for x in LaterIt():
        pass

def gen_first():
    raise StopIteration                  # gen_first
    yield 1

def gen_later():
    yield 1
    yield 2
    raise StopIteration                  # gen_later

def generator_first():
    for x in gen_first():
        pass

def generator_later():
    for x in gen_later():
        pass

class IterRaises(object):
    def __iter__(self): raise StopIteration  # iter_raises

def iter_raises():
    for x in IterRaises():
        pass

class GenIterFirst(object):
    def __iter__(self):
        raise StopIteration              # gen_iter_first
        yield 1

def gen_iter_first():
    for x in GenIterFirst():
        pass

def raise_in_handler_outer_catches():
    try:
        try:
            raise KeyError
        except KeyError:
            raise ValueError             # raise_in_handler
    except ValueError:
        pass

class OldSeq(object):
    def __getitem__(self, i): raise IndexError  # old_sequence

def old_sequence():
    for x in OldSeq():
        pass

class LaterSeq:
    def __getitem__(self, i):
        if i == 2:
            raise IndexError             # old_sequence_later
        return i

def old_sequence_later():
    for x in LaterSeq():
        pass

def subscript_class():
    try:
        raise ValueError                 # subscript_class
    except ERRS[1]:
        pass

def class_body():
    class Local(object):
        Err = KeyError
        try:
            raise KeyError               # class_body
        except Err:
            pass

def raiser():
    raise ValueError                     # raiser

def caller_catches():
    try:
        raiser()
    except ValueError:
        pass

def three_up():
    try:
        level1()
    except ValueError:
        pass

def level1():
    level2()

def level2():
    raiser()

def ignored_frame():
    IGN[sys._getframe()] = 1
    try:
        raise ValueError                 # ignored_frame
    except ValueError:
        pass
'''

# The with statement arrived in 2.5 (behind a future import there).
WITH_PROGRAM = '''
class CM(object):
    def __enter__(self): return self
    def __exit__(self, *a): return True

def with_block():
    with CM():
        raise ValueError                 # with_block

def with_in_try():
    try:
        with CM():
            raise KeyError               # with_in_try
    except KeyError:
        pass
'''
WITH_CASES = [
]
if support.PY_VERSION >= (2, 6):
    PROGRAM += WITH_PROGRAM
elif support.PY_VERSION >= (2, 5):
    PROGRAM = 'from __future__ import with_statement\n' + PROGRAM + WITH_PROGRAM
else:
    WITH_CASES = []

# Raises that the raising frame catches itself, with a clause that handler
# prediction cannot read, a with block that swallows the exception, or a
# handler on the ignored list: full tracing stops at them in mode 2; fast
# running never sees the exception, which does not leave the frame.
CAUGHT_WHERE_RAISED = ['call_then_bare', 'closure', 'with_block', 'subscript_class', 'ignored_frame']
# Fast running steps aside to full tracing in the Stackless build.
FAST = support.FAST_RUNNING

# (function to run, marker of the raise, stops in mode 2, stops in mode 0
# with the always-stop tuple)
CASES = [
    ('bare', 'bare', False, True),
    ('tuple_literal', 'tuple_literal', False, False),
    ('base_class', 'base_class', False, False),
    ('module_attr', 'module_attr', False, False),
    ('self_attr', 'self_attr', False, False),
    ('global_tuple', 'global_tuple', False, False),
    ('undefined_first', 'undefined_first', False, False),
    ('call_then_bare', 'call_then_bare', True, True),
    ('closure', 'closure', True, True),
    ('finally_only', 'finally_only', True, True),
    ('not_matching', 'not_matching', True, True),
    ('nested_in_handler', 'nested_in_handler', False, False),
    # A for loop's step catches StopIteration (and IndexError from the old
    # sequence protocol) from the iterator, at the first step and later,
    # but not from the __iter__ call before the first.
    ('for_loop', 'for_loop', False, True),
    ('for_loop_later', 'for_loop_later', False, True),
    ('generator_first', 'gen_first', False, True),
    ('generator_later', 'gen_later', False, True),
    ('gen_iter_first', 'gen_iter_first', False, True),
    ('iter_raises', 'iter_raises', True, True),
    ('old_sequence', 'old_sequence', False, True),
    ('old_sequence_later', 'old_sequence_later', False, True),
    ('raise_in_handler_outer_catches', 'raise_in_handler', False, False),
    ('subscript_class', 'subscript_class', True, True),
    ('class_body', 'class_body', False, False),
    ('caller_catches', 'raiser', False, True),
    ('three_up', 'raiser', False, True),
    ('ignored_frame', 'ignored_frame', True, True),
] + WITH_CASES


class PredictionTest(support.unittest.TestCase):
    def setUp(self):
        self.mods = support.TempModules()
        self.path = self.mods.write('predprog', PROGRAM)
        self.prog = self.mods.import_('predprog')

    def tearDown(self):
        tracer.stop_trace()
        self.mods.cleanup()

    def raise_stops(self, func_name, marker, exc_mode, always=None, ignored=None):
        line = support.line_of(self.path, '# ' + marker)
        server = support.server().prepare(exc_mode=exc_mode)
        if always is not None:
            tracer.set_always_stop_excepts(always)
        self.prog.IGN.clear()
        if ignored:
            self.prog.IGN.update(ignored)
        exc_support.run_isolated(getattr(self.prog, func_name), ignored=self.prog.IGN)
        return [s for s in exc_support.exception_stops(server, 'predprog.py') if s.lineno == line]

    def test_table(self):
        wrong = []
        for func_name, marker, unhandled, not_in_frame in CASES:
            if FAST and func_name in CAUGHT_WHERE_RAISED:
                unhandled = False
            got2 = bool(self.raise_stops(func_name, marker, 2))
            got0 = bool(self.raise_stops(func_name, marker, 0, always=(Exception,)))
            if (got2, got0) != (unhandled, not_in_frame):
                wrong.append((func_name, (got2, got0), (unhandled, not_in_frame)))
        self.assertEqual([], wrong, 'case, (mode 2, mode 0) got, expected: %r' % wrong)

    def test_always_stop_tuple_gates_strict_rule(self):
        # The class is not in the tuple: mode 0 never stops for it.
        self.assertEqual([], self.raise_stops('bare', 'bare', 0, always=(KeyError,)))
        self.assertEqual(1, len(self.raise_stops('bare', 'bare', 0, always=(ValueError,))))

    def test_ignored_code_object(self):
        code = {self.prog.caller_catches.func_code: 1}
        self.assertEqual(1, len(self.raise_stops('caller_catches', 'raiser', 2, ignored=code)))

    def test_ignored_handlers_must_be_a_dict(self):
        server = support.server().prepare(exc_mode=2)
        ignored = exc_support.frames_from(sys._getframe())
        tracer.set_ignored_exception_handlers(ignored.keys())  # a list: no effect
        tracer.start_trace()
        try:
            self.prog.caller_catches()
        finally:
            tracer.stop_trace()
        self.assertEqual([], exc_support.exception_stops(server, 'predprog.py'))

    def test_opcode_messages(self):
        # With debug output on, every instruction decoded is written, in
        # order: first the raising frame's one clause, which names a global
        # class that does not match, then the end of its clauses.
        log = support.RecordingFile()
        server = support.server()
        server.init(exc_mode=2, dprintf_file=log)
        try:
            server.prepare(exc_mode=2)
            # The raise event itself is wanted, where prediction starts.
            support.line_events_in(self.prog.not_matching)
            del log.parts[:]
            exc_support.run_isolated(self.prog.not_matching)
        finally:
            server.init(exc_mode=0)
        prefix = 'Returning opcode of '
        ops = [int(l[len(prefix):]) for l in log.text().splitlines() if l.startswith(prefix)]
        if 'POP_JUMP_IF_FALSE' in opcode.opmap:
            names = ['DUP_TOP', 'LOAD_GLOBAL', 'COMPARE_OP', 'POP_JUMP_IF_FALSE', 'END_FINALLY']
        else:
            names = ['DUP_TOP', 'LOAD_GLOBAL', 'COMPARE_OP', 'JUMP_IF_FALSE', 'POP_TOP', 'END_FINALLY']
        self.assertEqual([opcode.opmap[n] for n in names], ops[:len(names)])

    def test_extended_arg_name_index(self):
        # Short jumps only: 2.4's compiler cannot jump over 64 KiB of code.
        lines = ['import os', 'def big(flag):']
        lines += ['    flag and flag.a%d' % i for i in range(70000)]
        lines += ['    try:', '        raise OSError  # big', '    except os.error:', '        pass']
        path = self.mods.write('predbig', '\n'.join(lines) + '\n')
        mod = self.mods.import_('predbig')
        self.assertTrue(len(mod.big.func_code.co_names) > 65536)
        line = support.line_of(path, '# big')
        for mode, always in ((2, None), (0, (Exception,))):
            server = support.server().prepare(exc_mode=mode)
            if always:
                tracer.set_always_stop_excepts(always)
            exc_support.run_isolated(mod.big, False)
            stops = [s for s in exc_support.exception_stops(server, 'predbig.py') if s.lineno == line]
            self.assertEqual([], stops)


if __name__ == '__main__':
    support.main()
