"""Bad input: every method of the module called with generated argument
tuples, with tracing on and off, in several threads.

Arguments are drawn from a pool of awkward values (wrong types, huge and
negative ints, stale thread ids, strings of 40,000 characters, unicode,
frames of finished functions, hooks and catch-info objects whose
attributes raise or have the wrong types), either at random or as a valid
tuple for the method with one item changed, one added or one missing.
Nothing may crash; no call may leave an exception set behind its result;
the traced code of the caller sees no exception it did not raise; and once
the tracer is reset, the objects handed in have the reference counts they
started with (and on a debug interpreter the total count is stable).

    build/run-python tests/python/fuzz_methods.py [--seed N] [--calls N]
        [--threads N] [--print-calls]

The seed is printed; the single-threaded rounds replay exactly with it.
"""
import __builtin__
import array
import gc
import optparse
import os
import random
import shutil
import sys
import tempfile
import threading

import support
from exc_support import CatchInfo
from support import tracer


# bytearray is new in 2.6.
BYTEARRAYS = [getattr(__builtin__, 'bytearray', lambda n: [n])(4)]

# Methods whose call could not end or would end the process: WaitForInput
# is called only with a regular file (readable at once) or no file.
NEVER = ['exitfunc']


class Failure(Exception):
    pass


# -- the pool of values ------------------------------------------------

class Raising(object):
    """Every attribute read raises."""

    def __getattr__(self, name):
        raise RuntimeError('attribute %s raises' % name)

    def __call__(self, *args):
        raise RuntimeError('call raises')

    def __nonzero__(self):
        raise RuntimeError('truth raises')

    def __len__(self):
        raise RuntimeError('len raises')

    def __hash__(self):
        raise RuntimeError('hash raises')


class WrongTypes(object):
    """Attributes of the wrong type, as a hook or catch-info object."""
    co_name = 7
    mod_name = ['*']
    containing_class = None
    prints = Raising()
    parent = 'yes'
    tb_next = 3
    tb_frame = 'frame'

    def _GetMarkerFrames(self):
        return 'not a list'

    def _GetModulePaths(self):
        return [('/nowhere', 'one'), None, (1, 2), ('/x', 1L << 70)]

    def _GetSubLanguageFrames(self):
        return [None]

    def _StopHere(self, *args):
        return Raising()

    def _TranslateFrame(self, *args):
        return ('x',)

    def _Eval(self, *args):
        raise ValueError('eval')

    def _GetStepOutFrame(self, *args):
        return 12

    def fileno(self):
        return 1 << 40

    def write(self, text):
        raise IOError('write fails')


class Hook(object):
    """A hook that loads, with code objects of this module as its frames."""

    def _GetMarkerFrames(self):
        return [finished_function.func_code]

    def _GetModulePaths(self):
        return [(os.path.dirname(support.THIS_FILE), 1)]

    def _GetSubLanguageFrames(self):
        return [Hook._StopHere.im_func.func_code, call_a_method.func_code]

    def _StopHere(self, frame, event, action):
        return event == 0

    def _TranslateFrame(self, frame, flag):
        return (frame.f_code.co_filename, frame.f_lineno)

    def _Eval(self, cond, frame):
        return eval(cond)

    def _GetStepOutFrame(self, frame):
        return frame.f_back


class Sink(object):
    """A file-like object that keeps nothing written to it."""

    def write(self, text):
        pass

    def flush(self):
        pass


class EndlessTraceback(object):
    def __init__(self):
        self.tb_next = self
        self.tb_frame = sys._getframe()


def finished_function():
    return sys._getframe()


def generator():
    yield sys._getframe()


def call_a_method():
    return Hook()._StopHere(sys._getframe(), 0, 0)


def stale_thread_id():
    ids = []
    t = threading.Thread(target=lambda: ids.append(tracer.get_current_tstate_id()))
    t.start()
    t.join()
    return ids[0]


def caught_traceback():
    try:
        raise KeyError('k')
    except KeyError:
        return sys.exc_info()


class Pool(object):
    """The values arguments are drawn from, by kind."""

    def __init__(self, scratch):
        path = os.path.join(scratch, 'regular.txt')
        f = open(path, 'w')
        f.write('some text\n')
        f.close()
        self.regular = open(path)
        self.written = open(os.path.join(scratch, 'written.txt'), 'w')
        long_text = 'x' * 40000
        exc_info = caught_traceback()
        self.kinds = {
            'int': [0, 1, -1, 2, 3, 4, 5, 7, 10, 139, 145, 65536, 2 ** 31 - 1, -2 ** 31, 2 ** 31, 2 ** 63 - 1,
                    -2 ** 63, 2 ** 64, 10 ** 30, True],
            'float': [0.0, -1.5, 0.5, 1e300, -1e300],
            'str': ['', 'x', 'line', long_text, '\0', u'\u20ac', u'x' * 40000, '<string>',
                    'sre_parse.py', support.THIS_FILE, os.path.join(scratch, 'none.py'),
                    '../' * 2000, '/' * 40000, 'fast_running', 'precise_handlers'],
            'event': ['call', 'line', 'return', 'exception', 'c_call', 'x', '', u'line'],
            'frame': [sys._getframe(), finished_function(), generator().next(), None, 5, object(),
                      finished_function.func_code],
            'tid': [tracer.get_current_tstate_id(), stale_thread_id(), 0, -1, 2 ** 64, 'id', None, 12345],
            'cb': [lambda *a: None, lambda *a: 1, lambda *a: 'junk', Raising(), len, None, 5],
            'callable': [lambda *a: None, lambda *a: 1, lambda *a: 'junk', Raising(), len],
            'file': [self.regular, self.written, Sink(), WrongTypes(), Raising(), None,
                     'file'],
            'list': [[], [1, 2], [WrongTypes()], [CatchInfo('finished_function', parent=True),
                                                  CatchInfo('call_a_method', parent=True), 3],
                     [Raising()], [self.regular], list(range(100))],
            'dict': [{}, {'fast_running': 1}, {'precise_handlers': 'x'}, {'nothing': 1},
                     {'fast_running': 2 ** 70}, {1: 2}, {sys._getframe(): 1}, {'native_breakpoints': 1},
                     {'cond': 'x', 'enabled': 1}, {'cond': 'undefined_name', 'ignore_count': -5},
                     {'hit_condition': ('%', 3), 'hook': lambda frame: 1},
                     {'hit_condition': ('%', 0)}, {'hit_condition': ('<', 2 ** 40)},
                     {'hook': Raising()}, {'hook': len, 'cond': None}],
            'tuple': [(), (1, 2), (1, 'a'), (1, 2, 3), (ValueError, KeyError), (Raising(),), (ValueError,),
                      exc_info, (KeyError, KeyError('k'), EndlessTraceback()), ((((ValueError,),),),)],
            'module': [sys, os, support, None, 'sys', Raising()],
            'hook': [Hook(), WrongTypes(), Raising(), object(), None],
            'buffer': [array.array('c', 'x' * 16), array.array('c'), 'read-only', None] + BYTEARRAYS,
            'modname': ['os', 'no_such_module_xyz', '', long_text, u'\u20ac', None, 'os.path.nothing'],
            'other': [None, object(), Raising(), WrongTypes(), EndlessTraceback(), Ellipsis, sys.exc_info,
                      [], {}, (), 0, 'x'],
        }
        self.all_kinds = self.kinds.keys()
        self.all_kinds.sort()

    def objects(self):
        """Every object of the pool, once."""
        seen = {}
        found = []
        for kind in self.all_kinds:
            for value in self.kinds[kind]:
                if id(value) not in seen:
                    seen[id(value)] = 1
                    found.append(value)
        return found

    def private_objects(self):
        """The objects whose reference counts only the fuzz and the tracer
        change: not shared constants, and not the hooks, which the tracer
        keeps for the life of the process."""
        kept = dict([(id(h), 1) for h in self.kinds['hook']])
        types = (list, dict, tuple, array.array, file, type(sys._getframe()), CatchInfo, EndlessTraceback,
                 Sink)
        return [o for o in self.objects() if isinstance(o, types) and id(o) not in kept and o != ()]

    def close(self):
        self.regular.close()
        self.written.close()


# Valid argument tuples by kind, for the methods that take arguments.
SIGNATURES = {
    'init': ['float', 'int', 'callable', 'callable', 'callable', 'callable', 'callable', 'callable', 'cb',
             'callable', 'file', 'dict'],
    'set_autoquit': ['int'], 'set_idle_period': ['float'], 'set_debug_all_threads': ['int'],
    'set_debug_thread_cb': ['cb'], 'get_curr_frame': ['tid'], 'get_thread_name': ['tid'],
    'is_internal_frame': ['frame'], 'bootstrap_new_thread': ['frame', 'event', 'other'],
    'trace_dispatch': ['frame', 'event', 'tuple'], 'is_botframe': ['frame'],
    'get_thread_ident_for_tstate_id': ['tid'], 'add_to_tstate_tracing': ['int'],
    'locals_to_fast': ['frame'], 'get_frame_file': ['frame'],
    'set_break': ['str', 'int', 'int', 'int', 'str', 'int'], 'clear_breaks': ['str', 'int'],
    'enable_breaks': ['str', 'int', 'int'], 'ignore_breaks': ['str', 'int', 'int'],
    'set_breaks_cond': ['str', 'int', 'str'], 'get_breaks': ['str', 'int'], 'get_file_breaks': ['str'],
    'stop_thread': ['tid'], 'set_options': ['dict'], 'change_break': ['int', 'dict'],
    'clear_break': ['int'], 'set_exception_mode': ['int'],
    'ignore_exception_loc': ['str', 'tuple', 'int'], 'exception_loc_ignored': ['str', 'tuple'],
    'set_always_stop_excepts': ['tuple'], 'set_never_stop_excepts': ['tuple'],
    'set_ignored_exception_handlers': ['dict'], 'set_exc_catch_info_list': ['list'],
    'set_import_cb': ['cb'], 'register_module': ['module'],
    'quillon_import_hook': ['modname', 'dict', 'dict', 'list', 'int'],
    'register_sub_language_hook': ['hook'], 'sub_language_get_active_hook': ['tid'],
    'sub_language_get_frame_category': ['tid', 'frame'], 'PyFile_SetEncoding': ['file', 'str'],
    'PyFile_WriteObject': ['other', 'file', 'int'], 'WaitForInput': ['file', 'list'],
    'CopyIntoBuffer': ['buffer', 'int', 'str'], 'PyFrame_LocalsToFast': ['frame', 'int'],
}


def module_methods():
    names = [n for n in dir(tracer) if not n.startswith('__') and callable(getattr(tracer, n))]
    names.sort()
    return [n for n in names if n not in NEVER]


class Fuzzer(object):
    def __init__(self, pool, rng, print_calls=False):
        self.pool = pool
        self.rng = rng
        self.methods = module_methods()
        self.print_calls = print_calls
        self.calls = 0
        self.hooks_registered = 0

    def value(self, kind=None):
        if kind is None or self.rng.random() < 0.1:
            kind = self.rng.choice(self.pool.all_kinds)
        return self.rng.choice(self.pool.kinds[kind])

    def args_for(self, name):
        signature = SIGNATURES.get(name, [])
        shape = self.rng.random()
        if shape < 0.15 or not signature:
            return tuple([self.value() for _ in range(self.rng.randint(0, 4))])
        args = [self.value(kind) for kind in signature]
        if shape < 0.55:
            return tuple(args)
        if shape < 0.75:
            args[self.rng.randrange(len(args))] = self.value()
        elif shape < 0.9:
            args.insert(self.rng.randint(0, len(args)), self.value())
        else:
            del args[self.rng.randrange(len(args))]
        return tuple(args)

    def allowed(self, name, args):
        if name == 'WaitForInput' and args and hasattr(args[0], 'fileno') and args[0] is not self.pool.regular:
            return False
        if name == 'register_sub_language_hook':
            if not args or args[0] not in self.pool.kinds['hook']:
                return False
            # Hooks stay for the life of the process; each one costs every
            # call event a little.
            if self.hooks_registered >= 6:
                return False
            self.hooks_registered += 1
        return True

    def one_call(self):
        name = self.rng.choice(self.methods)
        args = self.args_for(name)
        if not self.allowed(name, args):
            return
        self.calls += 1
        if self.print_calls:
            sys.stderr.write('%d %s%s\n' % (self.calls, name, short_repr(args)))
        method = getattr(tracer, name)
        error = None
        result = None
        try:
            result = method(*args)
            left = support.take_pending_error()
        except Exception, e:
            error = e
            left = support.take_pending_error()
        if left:
            raise Failure('%s%s left an exception set behind its %s' % (
                name, short_repr(args), error is None and 'result' or 'error'))
        if name == 'add_to_tstate_tracing' and error is None:
            # The counter wraps: this takes back what was added.
            tracer.add_to_tstate_tracing(((-int(args[0]) + 2 ** 31) % 2 ** 32) - 2 ** 31)
        del result

    def run(self, calls):
        # The caller's own code sees no exception it did not raise: the one
        # it is handling, if any, stays the one it sees.
        handled = sys.exc_info()
        for _ in range(calls):
            self.one_call()
            if sys.exc_info() != handled:
                raise Failure('exception left for the program: %r' % (sys.exc_info(),))


def short_repr(args):
    text = repr(args)
    if len(text) > 300:
        text = text[:300] + '...'
    return text


class CountingServer(support.QuietServer):
    """Answers stops with step commands drawn at random, mostly
    continue_run, and counts the stops; keeps nothing it is handed."""

    COMMANDS = ['continue_run'] * 6 + ['step_into', 'step_over', 'step_out', 'stop']

    def __init__(self, seed):
        support.FakeServer.__init__(self)
        self.stop_count = 0
        self.rng = random.Random(seed)

    def _stop(self, kind, frame, extra, lists):
        self.stop_count += 1
        getattr(tracer, self.rng.choice(self.COMMANDS))()


def settle(server):
    """The tracer back to what init makes, with nothing handed in held."""
    tracer.stop_trace()
    tracer.set_exc_catch_info_list([])
    tracer.set_import_cb(None)
    tracer.set_debug_thread_cb(None)
    tracer.add_to_tstate_tracing(0)
    server.init()
    tracer.reset()
    gc.collect()


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def total_refcount():
    gc.collect()
    if hasattr(sys, 'gettotalrefcount'):
        return sys.gettotalrefcount()
    return None


def round_with_tracing(fuzzer, calls, tracing):
    if tracing:
        tracer.start_trace()
    try:
        fuzzer.run(calls)
    finally:
        tracer.stop_trace()


def single_threaded(seed, calls, pool, server, print_calls):
    """Groups of two rounds, tracing off then on, the same in each group:
    the third leaves the counts as the second did."""
    checked = pool.private_objects()
    totals = []
    counts = []
    # The first group warms the interpreter's caches up.
    for _ in range(3):
        for tracing in (0, 1):
            fuzzer = Fuzzer(pool, random.Random(seed * 2 + tracing), print_calls)
            round_with_tracing(fuzzer, calls, tracing)
        settle(server)
        totals.append(total_refcount())
        # Kept as text, which holds no references to count.
        counts.append(' '.join([str(n) for n in refcounts(checked)]))
    for obj, before, after in zip(checked, counts[1].split(), counts[2].split()):
        if before != after:
            raise Failure('reference count of %s went from %s to %s' % (short_repr((obj,)), before, after))
    return totals[1:]


def threaded(seed, calls, threads, pool, server):
    """Fuzzing threads under tracing, while the main thread switches tracing
    on and off; answers the failures the threads met."""
    failures = []

    def body(index):
        try:
            Fuzzer(pool, random.Random(seed * 100 + index)).run(calls)
        except Failure, e:
            failures.append(str(e))
        except Exception, e:
            failures.append('thread %d: %r' % (index, e))
    tracer.start_trace()
    try:
        workers = [threading.Thread(target=body, args=(i,)) for i in range(threads)]
        for w in workers:
            w.start()
        switches = 0
        while [w for w in workers if w.isAlive()]:
            workers[0].join(0.01)
            if switches % 2:
                tracer.start_trace()
            else:
                tracer.stop_trace()
            switches += 1
        for w in workers:
            w.join()
    finally:
        tracer.stop_trace()
    return failures


def run(seed, calls, threads, print_calls=False):
    """The whole fuzz; answers a summary line, raises Failure."""
    scratch = tempfile.mkdtemp(prefix='tvelkor-fuzz-')
    server = CountingServer(seed)
    server.init()
    support._server = server
    pool = Pool(scratch)
    try:
        totals = single_threaded(seed, calls, pool, server, print_calls)
        failures = threaded(seed, calls, threads, pool, server)
        settle(server)
        if failures:
            raise Failure('; '.join(failures[:5]))
        if totals[0] is not None and totals[1] - totals[0] > 100:
            raise Failure('total reference count grew by %d over a repeated round' % (totals[1] - totals[0]))
    finally:
        pool.close()
        shutil.rmtree(scratch, ignore_errors=True)
    growth = totals[0] is not None and ', total refcount growth %d' % (totals[1] - totals[0]) or ''
    return 'seed %d: %d calls in each of 6 rounds and %d threads, %d stops%s' % (
        seed, calls, threads, server.stop_count, growth)


def main():
    parser = optparse.OptionParser(usage=__doc__.strip().split('\n\n')[-2])
    parser.add_option('--seed', type='int', default=None)
    parser.add_option('--calls', type='int', default=2000, help='calls per round and per thread')
    parser.add_option('--threads', type='int', default=4)
    parser.add_option('--print-calls', action='store_true', help='each call of the rounds, before it is made')
    options, args = parser.parse_args()
    seed = support.chosen_seed(options.seed)
    print run(seed, options.calls, options.threads, options.print_calls)


if __name__ == '__main__':
    main()
