"""Accuracy of handler prediction on real code.

Runs a selection of the interpreter's own standard-library test modules with
unittest inside this process, traced in the unhandled-exception mode, and
compares for every exception event what the prediction said (stop: no
handler will catch it) with what happened (the exception reached the top,
or was caught on the way). The tested modules' own output is discarded.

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

Usage:
  build/run-python bench/exc_accuracy.py [-v] [--precise] [--never=Class,...]
      [--record=FILE] [test_module ...]
    one run, the counts per module and the places of the wrong answers
  build/run-python bench/exc_accuracy.py --table [--quick] [--record=FILE] [test_module ...]
    the stops by kind with the option precise_handlers off and on, side by
    side (two child processes at once); --quick: a few quick modules
  build/run-python bench/exc_accuracy.py --all [--jobs=N] [--timeout=S] [--record=FILE]
    the same table over every test module of the standard library, each run
    alone in a child process, N at a time (default 4), S seconds at most
  build/run-python bench/exc_accuracy.py --table --own
    the same table over our own programs: the functions of the handler
    prediction tests (tests/python/test_prediction.py and
    test_precise_handlers.py), each run as a test case; the module name `own`
    selects them in the other modes too

  --precise  sets the option precise_handlers
  --never    exception classes (builtins) for the never-stop tuple, as a
             server sets it
  --record   writes the counts to FILE, in marshal's encoding of plain
             values: per module and in total, and for --table and --all
             under 'off' and 'on'
"""
import dis
import marshal
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import __builtin__

from run_bench import thousands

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
# Quick (a few seconds), deterministic, and between them they meet most rules
# of the precise reading: with blocks, contextlib's managers, assertRaises,
# generators closed early, iteration ended in C code.
QUICK_MODULES = ['test_with', 'test_contextlib', 'test_bisect', 'test_userdict', 'test_iter']
KINDS = ['tp', 'fp', 'fn', 'tn']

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


def silence():
    """Sends the tested modules' own output to the null device while they
    run: the descriptors are redirected, so that print statements, the
    interpreter's messages and child processes are all silenced while the
    modules still see the same sys.stdout and sys.stderr. Answers what
    speak() needs to undo it."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = [os.dup(1), os.dup(2)]
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.close(null)
    return saved


def speak(saved):
    sys.stdout.flush()
    sys.stderr.flush()
    os.dup2(saved[0], 1)
    os.dup2(saved[1], 2)
    for fd in saved:
        os.close(fd)


OWN = 'own'


def own_suite():
    """Our own programs with known answers: every function that the handler
    prediction tests run, each as a test case, from the programs those tests
    write (the ones this interpreter compiles). Answers the suite and the
    temporary modules to clean up."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'python'))
    import support
    import test_prediction
    import test_precise_handlers as tph
    mods = support.TempModules()
    version = sys.version_info[:2]
    programs = [('predprog', test_prediction.PROGRAM, (2, 4)), ('precprog', tph.PROGRAM, (2, 4)),
                ('precwith', tph.WITH_PROGRAM, (2, 5)), ('precread', tph.READING_PROGRAM, (2, 4)),
                ('preccheck', tph.READING_CHECK_PROGRAM, (2, 6)),
                ('precreadwith', tph.READING_WITH_PROGRAM, (2, 5))]
    loaded = {}
    for name, source, since in programs:
        if version >= since:
            mods.write(name, source)
            loaded[name] = mods.import_(name)
    mods.write('prechook', 'VALUE = 1\n')
    cases = [('predprog', func) for func, marker, unhandled, not_in_frame in test_prediction.CASES]
    cases += [(module, func) for module, func, marker, since, off, on in tph.CASES if version >= since]
    cases += [('precread', 'three_arg_reraise'), ('precread', 'three_arg_reraise_caught')]
    suite = unittest.TestSuite()
    seen = {}
    for module, func in cases:
        if module in loaded and (module, func) not in seen:
            seen[(module, func)] = 1
            suite.addTest(unittest.FunctionTestCase(getattr(loaded[module], func)))
    return suite, mods


def run_module(name, log, details, never, precise):
    """The counts of one module, or None when it cannot be imported."""
    mods = None
    saved = silence()
    try:
        try:
            if name == OWN:
                suite, mods = own_suite()
            else:
                module = __import__('test.' + name, {}, {}, ['*'])
                suite = unittest.TestLoader().loadTestsFromModule(module)
        finally:
            speak(saved)
    except Exception, e:
        print '%-18s import failed: %s' % (name, e)
        return None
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
    tracer.set_options({'precise_handlers': precise})
    del log.events[:]
    saved = silence()
    log.active = True
    tracer.start_trace()
    try:
        suite.run(result)
    finally:
        tracer.stop_trace()
        log.active = False
        speak(saved)

    uncaught = set()
    for tb in result.escaped:
        for frame, lasti in last_flight(tb):
            uncaught.add((id(frame), lasti))
    counts = dict(name=name, events=len(log.events), tests=result.testsRun, tp=0, fp=0, fn=0, tn=0)
    key = {(True, True): 'tp', (True, False): 'fp', (False, True): 'fn', (False, False): 'tn'}
    for frame, lasti, stopped, exc_type in log.events:
        truth = (id(frame), lasti) in uncaught
        k = key[(stopped, truth)]
        counts[k] += 1
        if k in ('fp', 'fn'):
            details.setdefault(k, {}).setdefault(where(frame, lasti), [0, name])[0] += 1
        if k == 'fp':
            kind = getattr(exc_type, '__name__', str(exc_type))
            details.setdefault('fp_type', {}).setdefault(kind, [0, name])[0] += 1
    del log.events[:]
    del result.escaped[:]
    if mods is not None:
        mods.cleanup()
    return counts


def totals_of(modules):
    totals = dict((k, 0) for k in KINDS + ['events', 'tests'])
    for counts in modules:
        for k in totals:
            totals[k] += counts[k]
    return totals


def write_record(path, data):
    f = open(path, 'wb')
    try:
        marshal.dump(data, f)
    finally:
        f.close()


def read_record(path):
    f = open(path, 'rb')
    try:
        return marshal.load(f)
    finally:
        f.close()


def option_value(argv, name, default):
    for a in argv:
        if a.startswith(name + '='):
            return a[len(name) + 1:]
    return default


def run_here(argv):
    verbose = '-v' in argv
    names = [a for a in argv if not a.startswith('-')] or DEFAULT_MODULES
    never = tuple(getattr(__builtin__, n) for n in option_value(argv, '--never', '').split(',') if n)
    precise = int('--precise' in argv)
    log = EventLog()
    server = Server(log)
    tracer.init(0.0, 2, server.ignore, server.ignore, server.line_cb, server.return_cb,
                server.exception_cb, server.ignore, None, __builtin__.__import__, log,
                {os.path.abspath(__file__): 1})
    tracer.set_autoquit(0)
    details = {}
    modules = []
    failed = []
    # The files the tests leave behind go to a folder of their own.
    home = os.getcwd()
    workdir = tempfile.mkdtemp(prefix='tvelkor-accuracy-cwd-')
    os.chdir(workdir)
    try:
        for name in names:
            counts = run_module(name, log, details, never, precise)
            if counts is None:
                failed.append(name)
                continue
            modules.append(counts)
            print '%-18s events %6d  tp %5d  fp %5d  fn %4d  tn %6d  (tests %d)' % (
                name, counts['events'], counts['tp'], counts['fp'], counts['fn'], counts['tn'], counts['tests'])
    finally:
        os.chdir(home)
        shutil.rmtree(workdir, ignore_errors=True)
    totals = totals_of(modules)
    print
    print 'total events %d: true positives %d, false positives %d, false negatives %d, true negatives %d' % (
        totals['events'], totals['tp'], totals['fp'], totals['fn'], totals['tn'])
    for k, title in (('fn', 'false negatives (missed uncaught) by place'), ('fp', 'false positives by place'),
                     ('fp_type', 'false positives by exception type')):
        items = sorted(details.get(k, {}).items(), key=lambda kv: -kv[1][0])
        if items:
            print
            print '%s:' % title
            shown = items
            if not verbose:
                shown = items[:15]
            for place, (n, mod) in shown:
                print '  %6d  %-50s (first in %s)' % (n, place, mod)
    tracer.destroy()
    path = option_value(argv, '--record', None)
    if path:
        write_record(path, {'precise': precise, 'modules': modules, 'totals': totals, 'failed': failed})


def child(names, precise, path):
    """A run of this script in a child process, its report discarded."""
    argv = [sys.executable, os.path.abspath(__file__), '--record=' + path] + list(names)
    if precise:
        argv.append('--precise')
    null = open(os.devnull, 'w')
    try:
        return subprocess.Popen(argv, stdin=null, stdout=null, stderr=null)
    finally:
        null.close()


def both_settings(names):
    """Runs the modules with the option off and on, at the same time; the
    two results, or None for a run that failed."""
    folder = tempfile.mkdtemp(prefix='tvelkor-accuracy-')
    paths = [os.path.join(folder, 'precise%d' % p) for p in (0, 1)]
    procs = [child(names, p, path) for p, path in zip((0, 1), paths)]
    results = []
    for proc, path in zip(procs, paths):
        proc.wait()
        results.append(proc.returncode == 0 and os.path.exists(path) and read_record(path) or None)
        if os.path.exists(path):
            os.remove(path)
    os.rmdir(folder)
    return results


def truth_changes(off, on):
    """The modules in which the truly uncaught events differ between the two
    runs or the option loses true stops, each with whether its two runs saw
    different exception events: then the module's own variation, not the
    option, may be the cause."""
    by_name = dict((m['name'], m) for m in on['modules'])
    changes = []
    for m in off['modules']:
        other = by_name.get(m['name'])
        if other is None:
            continue     # listed as not run
        if other['tp'] + other['fn'] != m['tp'] + m['fn'] or other['tp'] < m['tp']:
            changes.append((m['name'], other['events'] != m['events']))
    return changes


def truth_verdict(changes):
    lost = [name for name, varied in changes if not varied]
    varied = [name for name, varied in changes if varied]
    if lost:
        verdict = 'NOT KEPT (%s)' % ', '.join(lost)
    else:
        verdict = 'kept'
    if varied:
        verdict = verdict + '; not comparable in %s, whose two runs differ' % ', '.join(varied)
    return verdict


def print_table(title, off, on):
    print title
    print '  %-40s %20s %20s' % ('', 'precise_handlers=0', 'precise_handlers=1')
    rows = [('true stops (uncaught, stopped)', 'tp'), ('false stops (caught, stopped)', 'fp'),
            ('missed stops (uncaught, not stopped)', 'fn'), ('right non-stops (caught, not stopped)', 'tn'),
            ('exception events', 'events')]
    for label, k in rows:
        print '  %-40s %20s %20s' % (label, thousands(off['totals'][k]), thousands(on['totals'][k]))
    print '  modules %d, tests %d' % (len(off['modules']), off['totals']['tests'])
    failed = sorted(set(off.get('failed', [])) | set(on.get('failed', [])))
    if failed:
        print '  not run: %s' % ', '.join(failed)
    t = on['totals']
    print '  with the option on: false stops %s (target at most 5,000), missed stops %d (target 0), ' \
          'true stops %s' % (thousands(t['fp']), t['fn'], truth_verdict(truth_changes(off, on)))


def run_table(argv):
    names = [a for a in argv if not a.startswith('-')] or ('--own' in argv and [OWN]) or \
        ('--quick' in argv and QUICK_MODULES or DEFAULT_MODULES)
    started = time.time()
    off, on = both_settings(names)
    if off is None or on is None:
        print 'exception stops: a run failed'
        return 1
    if names == [OWN]:
        what = 'our own programs (%d functions)' % off['totals']['tests']
    else:
        what = '%d standard-library test modules%s' % (len(names), '--quick' in argv and ' (quick)' or '')
    print_table('Exception stops by kind: %s, mode 2, unittest\'s runner as the top (%.0f s)' % (
        what, time.time() - started), off, on)
    path = option_value(argv, '--record', None)
    if path:
        write_record(path, {'off': off, 'on': on})
    return 0


def all_test_modules():
    import test
    folder = os.path.dirname(test.__file__)
    return sorted(n[:-3] for n in os.listdir(folder) if n.startswith('test_') and n.endswith('.py'))


def run_all(argv):
    """Every module alone in a child, both settings; a module that fails or
    overruns in either is left out of both."""
    jobs = int(option_value(argv, '--jobs', '4'))
    timeout = float(option_value(argv, '--timeout', '300'))
    names = all_test_modules()
    folder = tempfile.mkdtemp(prefix='tvelkor-accuracy-all-')
    pending = [(name, p) for name in names for p in (0, 1)]
    running = []
    results = {}
    started = time.time()
    while pending or running:
        while pending and len(running) < jobs:
            name, p = pending.pop(0)
            path = os.path.join(folder, '%s.%d' % (name, p))
            running.append((name, p, path, child([name], p, path), time.time()))
        time.sleep(0.2)
        for entry in list(running):
            name, p, path, proc, begun = entry
            if proc.poll() is None and time.time() - begun < timeout:
                continue
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
            running.remove(entry)
            data = proc.returncode == 0 and os.path.exists(path) and read_record(path) or None
            if os.path.exists(path):
                os.remove(path)
            results[(name, p)] = data and not data['failed'] and data['modules'] and data or None
    os.rmdir(folder)
    both = [n for n in names if results.get((n, 0)) and results.get((n, 1))]
    failed = [n for n in names if n not in both]
    merged = []
    for p in (0, 1):
        modules = [results[(n, p)]['modules'][0] for n in both]
        merged.append({'modules': modules, 'totals': totals_of(modules), 'failed': failed})
    print_table('Exception stops by kind: the whole standard-library test suite, each module alone, mode 2, '
                'unittest\'s runner as the top (%.0f s)' % (time.time() - started), merged[0], merged[1])
    path = option_value(argv, '--record', None)
    if path:
        write_record(path, {'off': merged[0], 'on': merged[1]})
    return 0


def main(argv):
    # The runner's fixture handlers and addSkip are those of 2.7's unittest.
    if not hasattr(unittest, 'suite'):
        print "Exception stops by kind: not measured (the measurement drives 2.7's unittest runner)"
        if '--table' in argv or '--all' in argv:
            return 0
        return 1
    if '--table' in argv:
        return run_table(argv)
    if '--all' in argv:
        return run_all(argv)
    run_here(argv)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
