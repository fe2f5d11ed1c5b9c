"""Transparency on real code: the interpreter's own regression test modules,
run untraced and under the tracer, must give the same results.

Each module runs in fresh interpreters (runner.py), each in a folder of its
own: untraced; traced in exception mode 2 with breakpoints on many line
numbers of a file that never runs and a server that continues at every
stop; and, for the modules of the shorter step list, traced with a server
that answers step_into at every stop. The traced runs must give the same
module outcome, the same outcome for every test, the same doctest counts and
the same exit status as the untraced run, and the probe breakpoint, reached
after the tests, must fire. Modules that test tracing, profiling or
debuggers themselves, or that behave differently by design when a trace
function is set, are left out (EXCLUDED says why).

    build/run-python transparency/run_transparency.py [--list ci|full]
        [--modules a,b] [--step-modules a,b] [--jobs N] [--timeout S]
        [--keep DIR]

Exit status 0 when there is no difference, 1 otherwise.
"""
import optparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, 'runner.py')

EXCLUDED = {
    'test_bdb': 'tests a debugger',
    'test_pdb': 'tests a debugger',
    'test_gdb': 'tests a debugger',
    'test_doctest': 'runs pdb inside doctests',
    'test_zipimport_support': 'runs pdb inside doctests',
    'test_profile': 'tests a profiler',
    'test_cprofile': 'tests a profiler',
    'test_hotshot': 'tests a profiler',
    'test_sys_setprofile': 'tests profiling',
    'test_sys_settrace': 'tests tracing',
    'test_trace': 'tests tracing',
    'test_scope': 'tests scopes under a trace function it sets itself',
    'test_xml_etree': 'skips a test while a trace function is set',
    'test_xml_etree_c': 'skips a test while a trace function is set',
    'test_ftplib': 'its TLS tests pass or fail by how its client and server threads interleave',
}

# The shorter list for step_into at every stop, where every line stops.
STEP = ['test_bisect', 'test_bool', 'test_contains', 'test_contextlib', 'test_copy', 'test_dict',
        'test_exception_variations', 'test_exceptions', 'test_generators', 'test_genexps',
        'test_heapq', 'test_iter', 'test_itertools', 'test_list', 'test_opcodes', 'test_queue',
        'test_set', 'test_sort', 'test_string', 'test_StringIO',
        'test_textwrap', 'test_threading_local', 'test_tuple', 'test_unpack', 'test_userdict',
        'test_with', 'test_weakref']

# What CI runs: a few minutes at most, and nothing that depends on timing.
CI = ['test_bisect', 'test_contextlib', 'test_dict', 'test_exception_variations', 'test_exceptions',
      'test_generators', 'test_heapq', 'test_itertools', 'test_queue', 'test_with', 'test_weakref']
CI_STEP = ['test_bisect', 'test_exception_variations', 'test_with']

MODES = ('untraced', 'continue', 'step')


def test_dir():
    import test
    return os.path.dirname(os.path.abspath(test.__file__))


def all_modules():
    names = [f[:-3] for f in os.listdir(test_dir()) if f.startswith('test_') and f.endswith('.py')]
    names.sort()
    return [n for n in names if n not in EXCLUDED]


class Run(object):
    """One module in one mode, in a child interpreter."""

    def __init__(self, module, mode, work, attempt=0):
        self.module = module
        self.mode = mode
        self.dir = os.path.join(work, '%s.%s.%d' % (module, mode, attempt))
        os.mkdir(self.dir)
        self.result_path = os.path.join(self.dir, 'result.txt')
        self.proc = None
        self.started = None
        self.exit = None
        self.timed_out = False
        self.parsed = None

    def start(self):
        out = open(os.path.join(self.dir, 'output.txt'), 'w')
        try:
            self.proc = subprocess.Popen([sys.executable, RUNNER, self.mode, self.module, self.result_path],
                                         cwd=self.dir, stdin=open(os.devnull), stdout=out,
                                         stderr=subprocess.STDOUT)
        finally:
            out.close()
        self.started = time.time()

    def poll(self, timeout):
        """True once the child has ended; kills it after `timeout` seconds."""
        code = self.proc.poll()
        if code is None and time.time() - self.started > timeout:
            self.timed_out = True
            try:
                os.kill(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass
            code = self.proc.wait()
        if code is None:
            return False
        self.exit = code
        return True

    def result(self):
        """(status, {test id: outcome}, sorted doctests, probe hits, stops),
        or None when the child wrote none."""
        if self.parsed is not None or not os.path.exists(self.result_path):
            return self.parsed
        status, outcomes, doctests, probe, stops = None, {}, [], None, {}
        f = open(self.result_path)
        try:
            for line in f:
                fields = line.rstrip('\n').split('\t')
                if fields[0] == 'status':
                    status = fields[1]
                elif fields[0] == 'test':
                    # A test run twice (two suites share it) counts its last outcome.
                    outcomes[fields[2]] = fields[1]
                elif fields[0] == 'doctest':
                    doctests.append((fields[2], fields[1]))
                elif fields[0] == 'probe':
                    probe = int(fields[1])
                elif fields[0] == 'stops':
                    stops[fields[1]] = int(fields[2])
        finally:
            f.close()
        doctests.sort()
        self.parsed = (status, outcomes, doctests, probe, stops)
        return self.parsed


def run_all(runs, jobs, timeout):
    waiting = list(runs)
    running = []
    while waiting or running:
        while waiting and len(running) < jobs:
            run = waiting.pop(0)
            run.start()
            running.append(run)
        time.sleep(0.05)
        for run in running[:]:
            if run.poll(timeout):
                running.remove(run)


def seen_untraced(bases):
    """What the untraced runs showed: the sets (as dicts) of exits, module
    outcomes and doctest counts, and of outcomes per test (None where a
    run did not run the test). More than one element in a set means the
    module's own results vary from run to run."""
    results = [b.result() for b in bases if b.result() is not None]
    exits = dict([(b.exit, 1) for b in bases])
    statuses = dict([(r[0], 1) for r in results])
    doctests = dict([(repr(r[2]), 1) for r in results])
    ids = {}
    for r in results:
        ids.update(r[1])
    tests = {}
    for test_id in ids:
        tests[test_id] = dict([(r[1].get(test_id), 1) for r in results])
    return exits, statuses, doctests, tests


def differences(bases, other):
    """What the traced run `other` shows that no untraced run showed."""
    if other.timed_out:
        return ['did not end in time']
    exits, statuses, doctests, tests = seen_untraced(bases)
    found = []
    if other.exit not in exits:
        found.append('exit %s, untraced %s' % (other.exit, sorted(exits.keys())))
    b = other.result()
    if b is None:
        return found + ['no result']
    if not statuses:
        return found + ['no untraced result']
    if b[0] not in statuses:
        found.append('module %s, untraced %s' % (b[0], sorted(statuses.keys())))
    for test_id in sorted(set(tests.keys()) | set(b[1].keys())):
        outcome = b[1].get(test_id)
        if outcome not in tests.get(test_id, {None: 1}):
            found.append('%s: %s, untraced %s' % (test_id, outcome, sorted(tests.get(test_id, {None: 1}).keys())))
    if repr(b[2]) not in doctests:
        found.append('doctests %s, untraced %s' % (b[2], sorted(doctests.keys())))
    if not b[3]:
        found.append('probe breakpoint did not fire')
    return found


def varying_tests(bases):
    """Tests whose outcome differs between untraced runs."""
    return [t for t, outcomes in seen_untraced(bases)[3].items() if len(outcomes) > 1]


def counts(outcomes):
    values = outcomes.values()
    passed = len([1 for o in values if o in ('ok', 'expected-failure')])
    failed = len([1 for o in values if o in ('FAIL', 'ERROR', 'unexpected-success')])
    skipped = len([1 for o in values if o == 'skipped'])
    return passed, failed, skipped


def module_differences(module, runs):
    found = []
    bases = runs[(module, 'untraced')]
    for base in bases:
        if base.timed_out:
            found.append('untraced: did not end in time')
    for mode in ('continue', 'step'):
        for run in runs.get((module, mode), []):
            found.extend(['%s: %s' % (mode, d) for d in differences(bases, run)])
    return found


def main():
    parser = optparse.OptionParser(usage=__doc__.strip().split('\n\n')[-2])
    parser.add_option('--list', default='full', help='ci or full (default)')
    parser.add_option('--modules', help='comma-separated modules instead of the list')
    parser.add_option('--step-modules', help='comma-separated modules for the step run')
    parser.add_option('--jobs', type='int', default=4)
    parser.add_option('--timeout', type='float', default=1800.0, help='seconds per run')
    parser.add_option('--keep', help='keep the runs\' folders (output, results) here')
    options, args = parser.parse_args()
    if options.list == 'ci':
        modules, step = CI, CI_STEP
    else:
        modules, step = all_modules(), [m for m in STEP if m not in EXCLUDED]
    if options.modules:
        modules = [m for m in options.modules.split(',') if m]
        step = [m for m in step if m in modules]
    if options.step_modules is not None:
        step = [m for m in options.step_modules.split(',') if m]

    work = options.keep or tempfile.mkdtemp(prefix='tvelkor-transparency-')
    if not os.path.isdir(work):
        os.makedirs(work)
    started = time.time()
    runs = {}
    order = []
    for module in modules:
        for mode in MODES:
            if mode == 'step' and module not in step:
                continue
            run = Run(module, mode, work)
            runs[(module, mode)] = [run]
            order.append(run)
    # The slow step runs first, so that they do not trail at the end.
    order.sort(key=lambda r: r.mode != 'step')
    run_all(order, options.jobs, options.timeout)

    # A module whose traced run differs runs again, untraced twice and
    # traced once: what its untraced runs show among themselves is the
    # module's own variation, not a difference.
    again = []
    for module in modules:
        if not module_differences(module, runs):
            continue
        for attempt in (1, 2):
            again.append(Run(module, 'untraced', work, attempt))
            runs[(module, 'untraced')].append(again[-1])
        for mode in ('continue', 'step'):
            if (module, mode) in runs:
                again.append(Run(module, mode, work, 1))
                runs[(module, mode)].append(again[-1])
    run_all(again, options.jobs, options.timeout)

    print '%-28s %-10s %6s %6s %6s %9s %10s  %s' % ('module', 'untraced', 'passed', 'failed', 'skipped',
                                                   'stops(2)', 'stops(step)', 'differences')
    total_tests = [0, 0, 0]
    total_doctests = 0
    total_stops = {'continue': 0, 'step': 0}
    step_tests = 0
    different = 0
    varying = []
    for module in modules:
        base = runs[(module, 'untraced')][0]
        result = base.result()
        status = result and result[0] or 'no result'
        tested = result and counts(result[1]) or (0, 0, 0)
        for i in range(3):
            total_tests[i] += tested[i]
        for name, tried in result and result[2] or []:
            if '/' in tried:
                total_doctests += int(tried.split('/')[1])
        stops = {}
        for mode in ('continue', 'step'):
            if (module, mode) not in runs:
                continue
            traced = runs[(module, mode)][0].result()
            if traced is not None:
                stops[mode] = sum(traced[4].values())
                total_stops[mode] += stops[mode]
            if mode == 'step':
                step_tests += sum(tested)
        found = module_differences(module, runs)
        if found:
            different += 1
        varies = varying_tests(runs[(module, 'untraced')])
        if varies:
            varying.append((module, varies))
        print '%-28s %-10s %6d %6d %6d %9s %10s  %s' % (module, status.split()[0], tested[0], tested[1],
                                                       tested[2], stops.get('continue', '-'),
                                                       stops.get('step', '-'), len(found) or '')
        for line in found[:20]:
            print '    %s' % line
        if len(found) > 20:
            print '    ... %d more' % (len(found) - 20)
    print
    for module, varies in varying:
        print 'untraced runs of %s disagree among themselves on: %s' % (module, ', '.join(sorted(varies)))
    print 'interpreter: %s' % sys.version.split('\n')[0]
    print 'modules: %d (%d also stepped), left out: %d' % (len(modules), len(step), len(EXCLUDED))
    print 'tests: %d (passed %d, failed %d, skipped %d untraced); in stepped modules: %d' % (
        sum(total_tests), total_tests[0], total_tests[1], total_tests[2], step_tests)
    print 'doctest examples: %d' % total_doctests
    print 'stops: %d continuing (exception mode 2), %d stepping' % (total_stops['continue'], total_stops['step'])
    print 'modules run again: %d; modules with differences: %d' % (len(again) and len(
        [m for m in modules if len(runs[(m, 'untraced')]) > 1]), different)
    print 'time: %.0f s' % (time.time() - started)
    if not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print 'runs kept in %s' % work
    return different and 1 or 0


if __name__ == '__main__':
    sys.exit(main())
