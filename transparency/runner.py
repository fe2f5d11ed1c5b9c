"""Runs one module of the interpreter's own regression tests, as the
interpreter's test driver would, untraced or under the tracer, and writes
what happened to a result file: the module's outcome, each test's outcome,
the doctest counts, and under the tracer the stops seen and whether the
probe breakpoint fired after the tests.

    runner.py MODE MODULE RESULT_FILE

MODE is 'untraced'; 'continue' (exception mode 2, breakpoints on many line
numbers of a file that never runs, every stop answered with continue_run);
or 'step' (every stop answered with step_into, from the first event on).
The process ends as it would without the tracer, which stays on to the end.
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import probe

OTHER_FILE = os.path.join(HERE, 'elsewhere.py')
OTHER_LINES = 300


class RecordingResult(unittest.TestResult):
    """Each test's outcome, by test id."""

    def __init__(self, outcomes):
        unittest.TestResult.__init__(self)
        self.outcomes = outcomes

    def note(self, test, outcome):
        self.outcomes.append((outcome, test.id()))

    def addSuccess(self, test):
        unittest.TestResult.addSuccess(self, test)
        self.note(test, 'ok')

    def addFailure(self, test, err):
        unittest.TestResult.addFailure(self, test, err)
        self.note(test, 'FAIL')

    def addError(self, test, err):
        unittest.TestResult.addError(self, test, err)
        self.note(test, 'ERROR')

    def addSkip(self, test, reason):
        unittest.TestResult.addSkip(self, test, reason)
        self.note(test, 'skipped')

    def addExpectedFailure(self, test, err):
        unittest.TestResult.addExpectedFailure(self, test, err)
        self.note(test, 'expected-failure')

    def addUnexpectedSuccess(self, test):
        unittest.TestResult.addUnexpectedSuccess(self, test)
        self.note(test, 'unexpected-success')


def install_recorders(support, outcomes, doctests):
    """The support module's suite runner and doctest driver, recording;
    they fail the module exactly as the originals do."""
    def run_suite(suite):
        result = RecordingResult(outcomes)
        suite(result)
        if not result.testsRun and not getattr(result, 'skipped', None) and \
                hasattr(support, 'TestDidNotRun'):
            raise support.TestDidNotRun
        if not result.wasSuccessful():
            raise support.TestFailed('%d failures, %d errors' % (len(result.failures), len(result.errors)))
    for name in ('_run_suite', 'run_suite'):
        if hasattr(support, name):
            setattr(support, name, run_suite)

    original_run_doctest = support.run_doctest

    def run_doctest(module, verbosity=None):
        try:
            f, t = original_run_doctest(module, verbosity)
        except support.TestFailed:
            doctests.append((getattr(module, '__name__', '?'), 'failed'))
            raise
        doctests.append((getattr(module, '__name__', '?'), '%d/%d' % (f, t)))
        return f, t
    support.run_doctest = run_doctest


def run_module(name, support):
    """The module's outcome, as the interpreter's test driver tells it."""
    skips = tuple([getattr(m, n) for m, n in ((support, 'ResourceDenied'), (support, 'TestSkipped'),
                                               (unittest, 'SkipTest')) if hasattr(m, n)])
    try:
        package = __import__('test.' + name, globals(), locals(), [])
        module = getattr(package, name)
        test_main = getattr(module, 'test_main', None)
        if test_main is not None:
            test_main()
    except skips:
        return 'skipped'
    except support.TestFailed:
        return 'failed'
    except KeyboardInterrupt:
        raise
    except:
        if getattr(support, 'TestDidNotRun', None) is sys.exc_info()[0]:
            return 'did-not-run'
        return 'crashed %s' % sys.exc_info()[0].__name__
    return 'passed'


def start_server(mode):
    """The fake server, counting stops instead of recording them."""
    import support as fake
    from support import tracer

    class CountingServer(fake.QuietServer):
        def __init__(self, answer):
            fake.FakeServer.__init__(self)
            self.answer = getattr(tracer, answer)
            self.counts = {'line': 0, 'return': 0, 'exception': 0}
            self.probe_hits = 0
            self.internal[os.path.abspath(__file__).replace('.pyc', '.py')] = 1

        def _stop(self, kind, frame, extra, lists):
            self.counts[kind] += 1
            if kind == 'line' and frame.f_code is probe.probe.func_code and frame.f_lineno == probe.PROBE_LINE:
                self.probe_hits += 1
            self.answer()

    if mode == 'continue':
        server = CountingServer('continue_run')
    else:
        server = CountingServer('step_into')
    server.init(exc_mode=2)
    if mode == 'continue':
        for line in range(1, OTHER_LINES + 1):
            tracer.set_break(OTHER_FILE, line, 1, 0, None, 0)
    tracer.set_break(probe.__file__.replace('.pyc', '.py'), probe.PROBE_LINE, 1, 0, None, 0)
    tracer.start_trace()
    if mode == 'step':
        tracer.step_into()
    return server, tracer


def write_result(path, status, outcomes, doctests, server):
    lines = ['status\t%s' % status]
    for outcome, test_id in outcomes:
        lines.append('test\t%s\t%s' % (outcome, test_id))
    for module, counts in doctests:
        lines.append('doctest\t%s\t%s' % (counts, module))
    if server is not None:
        lines.append('probe\t%d' % server.probe_hits)
        for kind in ('line', 'return', 'exception'):
            lines.append('stops\t%s\t%d' % (kind, server.counts[kind]))
    f = open(path, 'w')
    try:
        f.write('\n'.join(lines) + '\n')
    finally:
        f.close()


def main():
    mode, name, result_path = sys.argv[1:4]
    try:
        from test import test_support as support
    except ImportError:
        from test import support
    support.verbose = 0
    outcomes = []
    doctests = []
    install_recorders(support, outcomes, doctests)
    server = tracer = None
    if mode != 'untraced':
        server, tracer = start_server(mode)
    status = run_module(name, support)
    probe.probe()
    if tracer is not None:
        tracer.continue_run()
    write_result(result_path, status, outcomes, doctests, server)


main()
