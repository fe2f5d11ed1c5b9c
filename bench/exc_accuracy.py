"""Accuracy of handler prediction on real code.

Runs a selection of the interpreter's own standard-library test modules with
unittest inside this process, traced in the unhandled-exception mode, and
compares for every exception event what the prediction said (stop: no
handler will catch it) with what happened (the exception reached the top,
or was caught on the way).

The top is where the test runner catches what a test lets through: the
handlers of unittest's TestCase.run and of the suite's fixture runners are
given to the tracer as ignored handlers, as a debug server does with the
catch-alls of its own runner, and the exceptions they catch are recorded
with their tracebacks. An event is truly uncaught when its frame and
instruction are an entry of the last flight of such a traceback: from the
top down to the newest three-argument raise (or to the raise, when there
was none). A bare re-raise adds no entry and sends no event, so an
exception that a handler catches and re-raises counts as uncaught from its
first raise on: that is where the debugger should have stopped.

Usage: build/run-python bench/exc_accuracy.py [-v] [--never=Class,...] [test_module ...]
  --never  exception classes (builtins) for the never-stop tuple, as a
           server sets it; GeneratorExit, thrown into every generator that
           is closed early, is the usual one
"""
import dis
import os
import sys
import unittest
import __builtin__

MODULE_NAME = os.environ.get('TVELKOR_MODULE', 'tvelkor27')
tracer = __import__(MODULE_NAME)

DEFAULT_MODULES = [
    'test_argparse', 'test_bisect', 'test_collections', 'test_contextlib', 'test_copy',
    'test_csv', 'test_dict', 'test_difflib', 'test_exceptions', 'test_fnmatch',
    'test_functools', 'test_getopt', 'test_glob', 'test_heapq', 'test_int', 'test_itertools',
    'test_json', 'test_list', 'test_operator', 'test_optparse', 'test_pickle', 'test_re',
    'test_set', 'test_shlex', 'test_string', 'test_textwrap', 'test_userdict', 'test_with',
    'test_fractions', 'test_str', 'test_tempfile', 'test_shutil',
    'test_ast', 'test_class', 'test_genexps', 'test_iter', 'test_richcmp', 'test_sort',
    'test_types', 'test_urlparse', 'test_base64', 'test_struct', 'test_format',
]

RAISE_VARARGS = dis.opmap['RAISE_VARARGS']


class EventLog(object):
    """The debug-output file: every exception event begins with the line
    '---EXCEPTION---' and a stop continues with '  dispatched=TRUE'. The
    writer runs inside the event, so its caller's frame is the event frame."""

    def __init__(self):
        self.events = []      # [frame, f_lasti, stopped, reported type]
        self.active = False

    def write(self, text):
        if not self.active:
            return
        if text == '---EXCEPTION---\n':
            frame = sys._getframe(1)
            self.events.append([frame, frame.f_lasti, False, None])
        elif text == '  dispatched=TRUE\n' and self.events:
            self.events[-1][2] = True

    def flush(self):
        pass


class Server(object):
    def __init__(self, log):
        self.log = log
        self.reports = 0

    def exception_cb(self, frame, exc, lists):
        self.reports += 1
        if self.log.events:
            self.log.events[-1][3] = exc[0]
        tracer.continue_run()

    def line_cb(self, frame, lists):
        tracer.continue_run()

    def return_cb(self, frame, value, lists):
        tracer.continue_run()

    def ignore(self, *args):
        pass


class RecordingResult(unittest.TestResult):
    """Keeps the traceback of everything that reached the runner. The add
    methods run inside the runner's except clauses, where sys.exc_info() is
    the exception caught there."""

    def __init__(self):
        unittest.TestResult.__init__(self)
        self.escaped = []

    def _keep(self):
        tb = sys.exc_info()[2]
        if tb is not None and tb not in self.escaped[-3:]:
            self.escaped.append(tb)

    def addError(self, test, err):
        self._keep()
        unittest.TestResult.addError(self, test, err)

    def addFailure(self, test, err):
        self._keep()
        unittest.TestResult.addFailure(self, test, err)

    def addSkip(self, test, reason):
        self._keep()
        unittest.TestResult.addSkip(self, test, reason)

    def addExpectedFailure(self, test, err):
        self._keep()
        unittest.TestResult.addExpectedFailure(self, test, err)

    def addUnexpectedSuccess(self, test):
        self._keep()
        unittest.TestResult.addUnexpectedSuccess(self, test)


def runner_codes():
    """Code objects whose handlers are the top: the runner's catch-alls
    (the fixture runners and cleanups are 2.7's)."""
    suite = getattr(getattr(unittest, 'suite', None), 'TestSuite', None)
    places = [(unittest.TestCase, 'run'), (unittest.TestCase, 'doCleanups'),
              (suite, '_handleClassSetUp'), (suite, '_handleModuleFixture'),
              (suite, '_tearDownPreviousClass'), (suite, '_handleModuleTearDown')]
    return [getattr(owner, name).im_func.func_code for owner, name in places
            if owner is not None and hasattr(owner, name)]


def last_flight(tb):
    """(frame, lasti) of the entries from the top down to the newest
    re-raise, or to the raise."""
    entries = []
    while tb is not None:
        entries.append((tb.tb_frame, tb.tb_lasti))
        tb = tb.tb_next
    for i, (frame, lasti) in enumerate(entries):
        code = frame.f_code.co_code
        if i > 0 and ord(code[lasti]) == RAISE_VARARGS:
            arg = ord(code[lasti + 1]) | (ord(code[lasti + 2]) << 8)
            if arg in (0, 3):
                return entries[:i + 1]
    return entries


def where(frame, lasti):
    line = frame.f_code.co_firstlineno
    for offset, start in dis.findlinestarts(frame.f_code):
        if offset > lasti:
            break
        line = start
    return '%s:%d %s' % (os.path.basename(frame.f_code.co_filename), line, frame.f_code.co_name)


def run_module(name, log, server, totals, details, never):
    try:
        module = __import__('test.' + name, {}, {}, ['*'])
    except Exception, e:
        print '%-18s import failed: %s' % (name, e)
        return
    suite = unittest.TestLoader().loadTestsFromModule(module)
    result = RecordingResult()
    ignored = dict((code, 1) for code in runner_codes())
    frame = sys._getframe()
    while frame is not None:
        ignored[frame] = 1
        frame = frame.f_back
    tracer.reset()
    tracer.set_exception_mode(2)
    tracer.set_ignored_exception_handlers(ignored)
    tracer.set_never_stop_excepts(never)
    del log.events[:]
    log.active = True
    tracer.start_trace()
    try:
        suite.run(result)
    finally:
        tracer.stop_trace()
        log.active = False

    uncaught = set()
    for tb in result.escaped:
        for frame, lasti in last_flight(tb):
            uncaught.add((id(frame), lasti))
    counts = dict(tp=0, fp=0, fn=0, tn=0)
    for frame, lasti, stopped, exc_type in log.events:
        truth = (id(frame), lasti) in uncaught
        key = {(True, True): 'tp', (True, False): 'fp', (False, True): 'fn', (False, False): 'tn'}
        k = key[(stopped, truth)]
        counts[k] += 1
        if k in ('fp', 'fn'):
            details.setdefault(k, {}).setdefault(where(frame, lasti), [0, name])[0] += 1
        if k == 'fp':
            kind = getattr(exc_type, '__name__', str(exc_type))
            details.setdefault('fp_type', {}).setdefault(kind, [0, name])[0] += 1
    for k in counts:
        totals[k] += counts[k]
    print '%-18s events %6d  tp %5d  fp %5d  fn %4d  tn %6d  (tests %d)' % (
        name, len(log.events), counts['tp'], counts['fp'], counts['fn'], counts['tn'], result.testsRun)
    del log.events[:]
    del result.escaped[:]


def main(argv):
    verbose = '-v' in argv
    names = [a for a in argv if not a.startswith('-')] or DEFAULT_MODULES
    never = ()
    for a in argv:
        if a.startswith('--never='):
            never = tuple(getattr(__builtin__, n) for n in a[len('--never='):].split(',') if n)
    log = EventLog()
    server = Server(log)
    tracer.init(0.0, 2, server.ignore, server.ignore, server.line_cb, server.return_cb,
                server.exception_cb, server.ignore, None, __builtin__.__import__, log,
                {os.path.abspath(__file__): 1})
    tracer.set_autoquit(0)
    totals = dict(tp=0, fp=0, fn=0, tn=0)
    details = {}
    for name in names:
        run_module(name, log, server, totals, details, never)
    print
    print 'total events %d: true positives %d, false positives %d, false negatives %d, true negatives %d' % (
        sum(totals.values()), totals['tp'], totals['fp'], totals['fn'], totals['tn'])
    for k, title in (('fn', 'false negatives (missed uncaught)'), ('fp', 'false positives'),
                     ('fp_type', 'false positives by exception type')):
        items = sorted(details.get(k, {}).items(), key=lambda kv: -kv[1][0])
        if items:
            print
            print '%s by place:' % title
            shown = items
            if not verbose:
                shown = items[:15]
            for place, (n, mod) in shown:
                print '  %6d  %-50s (first in %s)' % (n, place, mod)
    tracer.destroy()


if __name__ == '__main__':
    main(sys.argv[1:])
