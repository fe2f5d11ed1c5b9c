"""The cost of being traced: the workloads of workloads.py under each
configuration of child.py, side by side with the floor (an empty native
trace function) and with the standard library's bdb.

Every measurement runs in a fresh interpreter (the tracer's init is once per
process). Repetitions interleave the configurations round-robin, in an order
that rotates from one repetition to the next, so that the drift of a shared,
noisy machine falls on all of them alike; the table shows medians, and the
ratios are ratios of medians of the same run. Instruction counts (callgrind)
and peak resident sizes do not depend on the machine's load and are taken
afterwards, several processes at a time.

    build/run-python bench/run_bench.py [--quick] [--reps N] [--scale F]
        [--size WORKLOAD=N ...] [--workloads a,b] [--configs a,b]
        [--no-valgrind] [--no-memory] [--keep-callgrind] [--no-accuracy] [--no-frontends]
        [--no-attach] [--json FILE]

After the timings it also prints how often handler prediction stops rightly
(exc_accuracy.py --table, on a few quick test modules with --quick, and
--table --own), what breakpoints that do not stop cost through the console
and the debug adapter (frontends.py; --no-frontends leaves them out), and
what attaching to a running program costs (attach_bench.py).
"""
import optparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import attach_bench
import frontends
import wire
from measure import Failure, callgrind_total, fmt, median, ratio

HERE = os.path.dirname(os.path.abspath(__file__))
CHILD = os.path.join(HERE, 'child.py')
ACCURACY = os.path.join(HERE, 'exc_accuracy.py')

WORKLOADS = ['pystone', 'calls', 'exceptions', 'threads']
CONFIGS = ['untraced', 'empty', 'emptyprof', 'tracer', 'precise', 'collide', 'fast', 'fastbp', 'bdb']
# bdb in 4 threads takes longer than everything else together and has no
# target; the breakpoint in the running code is measured where its target
# is. precise changes only what exception events do, so it runs where they
# are. --configs brings them back.
SKIPPED_BY_DEFAULT = {'pystone': ['fastbp', 'precise'], 'calls': ['precise'],
                      'exceptions': ['fastbp'], 'threads': ['bdb', 'fastbp', 'precise']}

# What a size counts, and the sizes that take about 0.2 s untraced here.
SIZE_UNITS = {
    'pystone': 'pystones(N)',
    'calls': 'N x (fib(%(fib_depth)d) + 1000 method rounds)',
    'exceptions': 'N loop rounds',
    'threads': 'the calls work of N, over 4 threads',
    'manyfuncs': 'N functions',
}
DEFAULT_SIZES = {'pystone': 50000, 'calls': 4, 'exceptions': 100000, 'threads': 4,
                 'manyfuncs': 200000}
QUICK_SIZES = {'pystone': 300, 'calls': 1, 'exceptions': 300, 'threads': 4, 'manyfuncs': 2000}
FIB_DEPTH = 25
# bdb's cost grows with the recursion depth: quick runs and the line
# discovery stay shallow.
QUICK_FIB_DEPTH = 12
BREAKPOINTS = 20
# The breakpoint of fastbp: in the call-heavy workload's method loop, with a
# condition that is never true, so that it is reached and counted but never
# stops.
OWN_BP_FILE = 'workloads.py'
OWN_BP_MARKER = 'total += acc.dot(step)'
OWN_BP_CODE = 'method_calls'

# Instruction counts: (workload, size, configurations). The call-heavy
# work runs one unit (one fib(25)).
# The 4-thread workload is left out: callgrind counts the measured region of
# the thread that enters it only. step and faststep run the workload inside
# a step over (counted only: there is no target for their times).
VALGRIND_RUNS = [
    ('pystone', 2000, ['untraced', 'empty', 'emptyprof', 'tracer', 'collide', 'fast', 'bdb', 'step', 'faststep']),
    ('calls', 1, ['untraced', 'empty', 'emptyprof', 'tracer', 'fast']),
    ('exceptions', 2000, ['untraced', 'empty', 'tracer', 'precise', 'fast']),
]
VALGRIND_ONLY = ['step', 'faststep']

CONFIG_TITLES = [
    ('untraced', 'no trace function'),
    ('empty', 'empty native trace function (the floor of full tracing)'),
    ('emptyprof', 'empty native profile function (the floor of fast running)'),
    ('tracer', 'tracer, exception mode 2, %d breakpoints elsewhere on lines never run' % BREAKPOINTS),
    ('precise', 'tracer with precise_handlers (as the console and the debug adapter run it)'),
    ('collide', 'tracer, %d breakpoints elsewhere on the hottest line numbers' % BREAKPOINTS),
    ('fast', 'tracer with fast running, otherwise as tracer'),
    ('fastbp', 'fast, and a breakpoint that never fires (false condition) in %s()' % OWN_BP_CODE),
    ('bdb', 'standard bdb, one breakpoint in another file'),
]

# (workload, numerator, denominator, comparison, bound)
TIME_TARGETS = [
    ('pystone', 'tracer', 'empty', '<=', 1.25),
    ('calls', 'tracer', 'empty', '<=', 1.25),
    ('threads', 'tracer', 'empty', '<=', 1.3),
    ('pystone', 'collide', 'empty', '<=', 1.5),
    ('exceptions', 'tracer', 'empty', '<=', 1.4),
    ('exceptions', 'precise', 'empty', '<=', 1.4),
    ('pystone', 'bdb', 'tracer', '>=', 4.5),
    ('calls', 'bdb', 'tracer', '>=', 20.0),
    ('pystone', 'fast', 'untraced', '<=', 1.25),
    ('calls', 'fast', 'untraced', '<=', 1.40),
    ('threads', 'fast', 'untraced', '<=', 1.40),
    ('exceptions', 'fast', 'tracer', '<=', 1.0),
]
MEMORY_TARGET = ('manyfuncs', 'tracer', 'untraced', '<=', 1.2)
# Stepping: the workload inside a step over, in instructions.
INSTRUCTION_TARGETS = [('pystone', 'faststep', 'step', '<=', 1.0)]
# Line events the tracer handled under fastbp, over those that the
# breakpoint's own code runs: 1.00 when its frames alone pay for them.
LINES_TARGET = ('calls', 'fastbp', '<=', 1.0)


def thousands(n):
    text = str(n)
    groups = []
    while len(text) > 3:
        groups.insert(0, text[-3:])
        text = text[:-3]
    return ','.join([text] + groups)


def log(text):
    sys.stderr.write(text + '\n')
    sys.stderr.flush()


def child_command(request, prefix=()):
    return list(prefix) + [sys.executable, CHILD, wire.encode(request)]


def parse_result(out):
    for line in out.splitlines():
        if line.startswith('RESULT '):
            return wire.decode(line[len('RESULT '):].strip())
    return None


def run_child(request, failures, prefix=()):
    """Runs one measurement; None (and a recorded failure) when it fails."""
    proc = subprocess.Popen(child_command(request, prefix), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    out, err = proc.communicate()
    return finish_child(request, proc.returncode, out, err, failures)


def finish_child(request, returncode, out, err, failures):
    result = parse_result(out)
    if returncode != 0 or result is None:
        what = '%s under %s' % (request['workload'], request['config'])
        failures.append(Failure(what, 'exit status %s\n%s' % (returncode, err[-2000:])))
        return None
    return result


def run_parallel(requests, failures, jobs, prefix_for=None):
    """Runs children several at a time, for measurements that the machine's
    load does not change (instruction counts, peak sizes)."""
    results = [None] * len(requests)
    pending = list(enumerate(requests))
    running = []
    while pending or running:
        while pending and len(running) < jobs:
            index, request = pending.pop(0)
            prefix = prefix_for and prefix_for(index, request) or ()
            out = tempfile.TemporaryFile()
            err = tempfile.TemporaryFile()
            proc = subprocess.Popen(child_command(request, prefix), stdout=out, stderr=err)
            running.append((index, request, proc, out, err))
        time.sleep(0.05)
        for entry in list(running):
            index, request, proc, out, err = entry
            if proc.poll() is None:
                continue
            running.remove(entry)
            out.seek(0)
            err.seek(0)
            results[index] = finish_child(request, proc.returncode, out.read(), err.read(), failures)
    return results


# -- breakpoint lines ------------------------------------------------------

def choose_lines(executed):
    """The line numbers of the two breakpoint sets: the hottest line numbers
    the workload runs (in any file), and numbers it never runs."""
    hottest = sorted(executed, key=lambda line: (-executed[line], line))[:BREAKPOINTS]
    unused = [line for line in range(1, 4000) if line not in executed]
    step = max(1, len(unused) // BREAKPOINTS)
    never = unused[::step][:BREAKPOINTS]
    return sorted(hottest), never


def discover(workloads, sizes, failures):
    """A counting settrace pass per workload: which line numbers it runs."""
    lines = {}
    for workload in workloads:
        # The hot lines are the same at any recursion depth.
        result = run_child({'workload': workload, 'config': 'discover', 'size': sizes[workload],
                            'fib_depth': QUICK_FIB_DEPTH},
                           failures)
        if result is None:
            lines[workload] = ([], list(range(9001, 9001 + BREAKPOINTS)))
            continue
        executed = dict((int(k), v) for k, v in result['info']['lines'].items())
        lines[workload] = choose_lines(executed)
    return lines


# -- the parts of a run ----------------------------------------------------

def own_breakpoint():
    """(file, line, condition) of the fastbp breakpoint."""
    line = None
    f = open(os.path.join(HERE, OWN_BP_FILE))
    try:
        for number, text in enumerate(f):
            if OWN_BP_MARKER in text:
                line = number + 1
                break
    finally:
        f.close()
    return (OWN_BP_FILE, line, 'False')


def request_for(opts, workload, config, size, lines, fib_depth=None):
    request = {'workload': workload, 'config': config, 'size': size,
               'opts': tracer_opts(opts, config, lines[workload])}
    if fib_depth is not None:
        request['fib_depth'] = fib_depth
    return request


def timed_runs(opts, workloads, configs_for, sizes, lines, failures):
    """Repetitions, each running every (workload, config) once, round-robin."""
    times = {}
    infos = {}
    started = time.time()
    for rep in range(opts.reps):
        for workload in workloads:
            configs = configs_for[workload]
            shift = rep % len(configs)
            for config in configs[shift:] + configs[:shift]:
                request = request_for(opts, workload, config, sizes[workload], lines, opts.fib_depth)
                result = run_child(request, failures)
                if result is None:
                    continue
                times.setdefault((workload, config), []).append(result[opts.clock])
                infos[(workload, config)] = result.get('info')
        log('repetition %d/%d done, %.0f s' % (rep + 1, opts.reps, time.time() - started))
    return times, infos


def tracer_opts(opts, config, workload_lines):
    hottest, never = workload_lines
    result = {'idle_period': opts.idle_period}
    if config in ('tracer', 'precise', 'fast', 'fastbp', 'step', 'faststep'):
        result['bp_lines'] = never
    elif config == 'collide':
        result['bp_lines'] = hottest
    if config in ('fast', 'fastbp', 'faststep'):
        result['fast_running'] = 1
    if config == 'precise':
        result['precise_handlers'] = 1
    if config in ('step', 'faststep'):
        result['stepping'] = True
    if config == 'fastbp':
        result['own_bps'] = [own_breakpoint()]
    return result


def memory_runs(opts, sizes, lines, failures):
    configs = ['untraced', 'empty', 'tracer']
    requests = []
    for rep in range(opts.memory_reps):
        for config in configs:
            requests.append({'workload': 'manyfuncs', 'config': config, 'size': sizes['manyfuncs'],
                             'opts': tracer_opts(opts, config, lines)})
    results = run_parallel(requests, failures, opts.jobs)
    peaks = {}
    for request, result in zip(requests, results):
        if result is not None:
            peaks.setdefault(request['config'], []).append(result['maxrss_kb'])
    return dict((config, median(values)) for config, values in peaks.items())


def line_events_runs(opts, lines, failures):
    """The line events that the tracer handles under fastbp, in the
    workload's own file, against those that the breakpoint's code runs
    (a settrace count), both on one small call-heavy run."""
    workload = LINES_TARGET[0]
    size = QUICK_SIZES[workload]
    handled = request_for(opts, workload, 'fastbp', size, lines, QUICK_FIB_DEPTH)
    handled['opts']['count_lines'] = OWN_BP_FILE
    requests = [handled, {'workload': workload, 'config': 'discover', 'size': size,
                          'fib_depth': QUICK_FIB_DEPTH}]
    counted, discovered = run_parallel(requests, failures, opts.jobs)
    if counted is None or discovered is None:
        return None
    return {'handled': counted['info'].get('line_events'),
            'in_code': discovered['info']['code_lines'].get(OWN_BP_CODE, 0)}


def valgrind_runs(opts, workloads, configs, lines, failures, outdir):
    """Instruction counts of the measured region per (workload,
    configuration), and the number of trace events the tracer handled in
    pystone."""
    requests = []
    paths = []
    for workload, size, run_configs in VALGRIND_RUNS:
        if workload not in workloads:
            continue
        if workload == 'pystone':
            size = opts.valgrind_pystone
        for config in run_configs:
            if config not in configs:
                continue
            requests.append(request_for(opts, workload, config, size, lines, FIB_DEPTH))
            paths.append(os.path.join(outdir, 'callgrind.%s.%s.out' % (workload, config)))

    def prefix_for(index, request):
        return ['valgrind', '--tool=callgrind', '--callgrind-out-file=' + paths[index],
                '--collect-atstart=no', '--toggle-collect=bench_measured_call']
    counting = [{'workload': 'pystone', 'config': 'tracer', 'size': opts.valgrind_pystone,
                 'opts': dict(tracer_opts(opts, 'tracer', lines['pystone']), count_events=True)},
                {'workload': 'pystone', 'config': 'discover', 'size': opts.valgrind_pystone}]
    results = run_parallel(requests + counting, failures, opts.jobs,
                           lambda i, r: i < len(requests) and prefix_for(i, r) or ())
    counts = {}
    for request, path, result in zip(requests, paths, results):
        if result is not None and os.path.exists(path):
            counts[(request['workload'], request['config'])] = callgrind_total(path)
    tracer_count, settrace_count = results[len(requests):]
    events = {}
    if tracer_count is not None and tracer_count['info'].get('event_count'):
        events['event_count'] = tracer_count['info']['event_count']
    if settrace_count is not None:
        events['settrace'] = sum(settrace_count['info']['events'].values())
    return counts, events


def start_accuracy(opts):
    """The stops of handler prediction by kind, on standard-library test
    modules and on our own programs, counted in child processes while the
    measurements that the load does not change run."""
    started = []
    for extra in (opts.quick and ['--quick'] or [], ['--own']):
        out = tempfile.TemporaryFile()
        argv = [sys.executable, ACCURACY, '--table'] + extra
        started.append((subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT), out))
    return started


def finish_accuracy(started, failures):
    texts = []
    for proc, out in started:
        proc.wait()
        out.seek(0)
        text = out.read()
        if proc.returncode != 0:
            failures.append(Failure('exception stop accuracy', 'exit status %s\n%s' % (proc.returncode, text)))
            return ''
        texts.append(text.rstrip('\n'))
    return '\n\n'.join(texts)


# -- the report ------------------------------------------------------------

def size_unit(opts, workload):
    return SIZE_UNITS[workload] % {'fib_depth': opts.fib_depth or FIB_DEPTH}


# (heading, workload's numerator, denominator) of the ratio columns
RATIO_COLUMNS = [
    ('tracer/empty', 'tracer', 'empty', '%.2f'),
    ('precise/empty', 'precise', 'empty', '%.2f'),
    ('collide/empty', 'collide', 'empty', '%.2f'),
    ('bdb/tracer', 'bdb', 'tracer', '%.1f'),
    ('fast/untraced', 'fast', 'untraced', '%.2f'),
    ('fastbp/untraced', 'fastbp', 'untraced', '%.2f'),
    ('fast/tracer', 'fast', 'tracer', '%.2f'),
]


def print_times(opts, workloads, sizes, times, infos):
    print('Times: median of %d runs per cell, %s seconds of the workload alone' %
          (opts.reps, opts.clock == 'wall' and 'wall-clock' or 'CPU'))
    for name, title in CONFIG_TITLES:
        print('  %-9s %s' % (name, title))
    print('')
    head = '%-11s %9s' % ('workload', 'size') + ''.join('%10s' % c for c in CONFIGS)
    print(head)
    print('-' * len(head))
    medians = {}
    for workload in workloads:
        row = '%-11s %9d' % (workload, sizes[workload])
        for config in CONFIGS:
            value = median(times.get((workload, config), []))
            medians[(workload, config)] = value
            row += '%10s' % fmt(value)
        print(row)
    print('')
    head = '%-11s' % 'ratios' + ''.join('%17s' % title for title, _, _, _ in RATIO_COLUMNS)
    print(head)
    print('-' * len(head))
    for workload in workloads:
        row = '%-11s' % workload
        for title, num, den, spec in RATIO_COLUMNS:
            row += '%17s' % fmt(ratio(medians[(workload, num)], medians[(workload, den)]), spec)
        print(row)
    print('')
    for workload in workloads:
        print('  size of %s: %s' % (workload, size_unit(opts, workload)))
    notes = {}
    for (workload, config), info in sorted(infos.items()):
        if not info:
            continue
        if info.get('bp_error'):
            notes.setdefault('breakpoints not set (%s)' % info['bp_error'], []).append((workload, config))
        if info.get('stops'):
            notes.setdefault('%d stops, expected none' % info['stops'], []).append((workload, config))
    for note, cells in sorted(notes.items()):
        print('  note: %s: %s' % (', '.join('%s under %s' % cell for cell in cells), note))
    print('')
    return medians


def print_instructions(opts, counts, events, medians):
    print('Instructions: callgrind, the workload region alone '
          '(pystone(%d), calls of 1, exceptions of 2000)' % opts.valgrind_pystone)
    print('  step      the tracer, the workload inside a step over; faststep the same with fast running')
    shown = [(w, c) for w, _, cs in VALGRIND_RUNS for c in cs if (w, c) in counts]
    for workload, config in shown:
        base = counts.get((workload, 'untraced'))
        print('  %-11s %-9s %14s Ir   %s x untraced   %s x empty' % (
            workload, config, thousands(counts[(workload, config)]),
            fmt(ratio(counts[(workload, config)], base), '%.3f'),
            fmt(ratio(counts[(workload, config)], counts.get((workload, 'empty'))), '%.3f')))
    pystone = dict((c, n) for (w, c), n in counts.items() if w == 'pystone')
    n_events = events.get('event_count') or events.get('settrace')
    source = events.get('event_count') and "the tracer's event_count" or 'a settrace count'
    if n_events and 'tracer' in pystone and 'empty' in pystone:
        print('  pystone trace events: %s (%s; settrace count %s)' %
              (thousands(n_events), source, thousands(events.get('settrace', 0))))
        print('  tracer, per event on the common path: %.1f instructions beyond the empty tracer' %
              (float(pystone['tracer'] - pystone['empty']) / n_events))
        if 'untraced' in pystone:
            print('  empty tracer, per event: %.1f instructions beyond untraced' %
                  (float(pystone['empty'] - pystone['untraced']) / n_events))
        if 'collide' in pystone:
            print('  tracer with colliding breakpoints, per event: %.1f instructions beyond the empty tracer' %
                  (float(pystone['collide'] - pystone['empty']) / n_events))
    print('')


def print_memory(opts, sizes, peaks):
    print('Memory: peak resident size, %d distinct functions created and called, median of %d' %
          (sizes['manyfuncs'], opts.memory_reps))
    for config in ('untraced', 'empty', 'tracer'):
        if config in peaks:
            print('  %-9s %10.1f MB   %s x untraced' % (config, peaks[config] / 1024.0,
                                                       fmt(ratio(peaks[config], peaks.get('untraced')), '%.3f')))
    print('')


def print_line_events(line_events):
    print('Line events under fastbp (calls of %d, fib(%d)), in %s:' %
          (QUICK_SIZES['calls'], QUICK_FIB_DEPTH, OWN_BP_FILE))
    if line_events is None:
        print('  not measured')
    else:
        print('  handled by the tracer %s, run by %s() %s' %
              (line_events['handled'], OWN_BP_CODE, line_events['in_code']))
    print('')


def verdict(value, comparison, bound):
    if value is None:
        return 'MISS (not measured)'
    ok = comparison == '<=' and value <= bound or comparison == '>=' and value >= bound
    return ok and 'PASS' or 'MISS'


def print_summary(medians, peaks, counts, line_events, frontend_lines):
    lines = []
    for workload, num, den, comparison, bound in TIME_TARGETS:
        value = ratio(medians.get((workload, num)), medians.get((workload, den)))
        instructions = ratio(counts.get((workload, num)), counts.get((workload, den)))
        lines.append(('%s time' % workload, '%s / %s' % (num, den), value, comparison, bound, instructions))
    workload, num, den, comparison, bound = MEMORY_TARGET
    lines.append(('%s peak' % workload, '%s / %s' % (num, den),
                  ratio(peaks.get(num), peaks.get(den)), comparison, bound, None))
    for workload, num, den, comparison, bound in INSTRUCTION_TARGETS:
        lines.append(('%s instr' % workload, '%s / %s' % (num, den),
                      ratio(counts.get((workload, num)), counts.get((workload, den))), comparison, bound, None))
    workload, config, comparison, bound = LINES_TARGET
    value = line_events and ratio(line_events['handled'], line_events['in_code']) or None
    lines.append(('%s lines' % workload, '%s / bp code' % config, value, comparison, bound, None))
    lines.extend(frontend_lines)
    print('Targets (with callgrind instruction ratios where counted)')
    for what, expr, value, comparison, bound, instructions in lines:
        text = 'TARGET %-16s %-19s %6s %s %-5s %s' % (what, expr, fmt(value, '%.2f'), comparison, bound,
                                                    verdict(value, comparison, bound))
        if instructions is not None:
            text += '   instructions %.3f' % instructions
        print(text)
    for workload, num, den, comparison, bound in TIME_TARGETS:
        if num != 'bdb':
            continue
        # The tracer can at best cost nothing: bdb / untraced bounds bdb / tracer.
        ceiling = ratio(medians.get((workload, 'bdb')), medians.get((workload, 'untraced')))
        if ceiling is not None and ceiling < bound:
            print('  note: %s: bdb / untraced is %.1f here, so bdb / tracer %s %s needs a tracer '
                  'faster than no tracing' % (workload, ceiling, comparison, bound))


# -- driver -----------------------------------------------------------------

def parse_args(argv):
    parser = optparse.OptionParser(usage=__doc__.strip().split('\n\n')[-1].strip())
    parser.add_option('--quick', action='store_true', help='tiny workloads, 1 repetition, no valgrind')
    parser.add_option('--reps', type='int', help='repetitions per cell (default 7; 1 with --quick)')
    parser.add_option('--scale', type='float', default=1.0, help='multiplies every workload size')
    parser.add_option('--size', action='append', default=[], metavar='WORKLOAD=N',
                      help='size of one workload (pystone, calls, exceptions, threads, manyfuncs)')
    parser.add_option('--workloads', help='comma-separated subset of %s' % ','.join(WORKLOADS))
    parser.add_option('--configs', help='comma-separated subset of %s' % ','.join(CONFIGS))
    parser.add_option('--no-valgrind', action='store_true', help='skip the instruction counts')
    parser.add_option('--no-memory', action='store_true', help='skip the peak-memory runs')
    parser.add_option('--no-accuracy', action='store_true', help='skip the exception stop accuracy')
    parser.add_option('--no-frontends', action='store_true',
                      help='skip the breakpoints through the console and the debug adapter')
    parser.add_option('--frontend-reps', type='int',
                      help='repetitions of the front-end runs (default 5; 1 with --quick)')
    parser.add_option('--no-attach', action='store_true',
                      help='skip attaching to a running program (velkordb --pid)')
    parser.add_option('--valgrind-pystone', type='int', default=2000,
                      help='pystone count under callgrind (default 2000)')
    parser.add_option('--keep-callgrind', action='store_true',
                      help='keep the callgrind output files and print where they are')
    parser.add_option('--memory-reps', type='int', help='peak-memory repetitions (default 3)')
    parser.add_option('--clock', choices=['wall', 'cpu'], default='wall', help='wall (default) or cpu')
    parser.add_option('--idle-period', type='float', default=1.0,
                      help="the tracer's idle period (default 1.0: idle step on)")
    parser.add_option('--jobs', type='int', default=4, help='parallel callgrind and memory runs')
    parser.add_option('--json', help='write every raw result to this file')
    opts, args = parser.parse_args(argv)
    if args:
        parser.error('unexpected arguments: %s' % ' '.join(args))
    if opts.reps is None:
        opts.reps = opts.quick and 1 or 7
    if opts.memory_reps is None:
        opts.memory_reps = opts.quick and 1 or 3
    if opts.frontend_reps is None:
        opts.frontend_reps = opts.quick and 1 or 5
    if opts.quick:
        opts.no_valgrind = True
    # The recursion depth of the call-heavy work in the timed runs.
    opts.fib_depth = opts.quick and QUICK_FIB_DEPTH or None
    return parser, opts


def main(argv):
    parser, opts = parse_args(argv)
    sizes = dict(opts.quick and QUICK_SIZES or DEFAULT_SIZES)
    for name in sizes:
        sizes[name] = max(1, int(sizes[name] * opts.scale))
    for item in opts.size:
        name, value = (item.split('=', 1) + [''])[:2]
        if name not in sizes or not value.isdigit():
            parser.error('bad --size %r' % item)
        sizes[name] = int(value)
    workloads = opts.workloads and opts.workloads.split(',') or list(WORKLOADS)
    configs = opts.configs and opts.configs.split(',') or list(CONFIGS)
    for name in workloads:
        if name not in WORKLOADS:
            parser.error('unknown workload %r' % name)
    for name in configs:
        if name not in CONFIGS:
            parser.error('unknown configuration %r' % name)
    configs += [c for c in VALGRIND_ONLY if not opts.configs]
    configs_for = {}
    for workload in workloads:
        skipped = not opts.configs and SKIPPED_BY_DEFAULT.get(workload, []) or []
        configs_for[workload] = [c for c in configs if c not in skipped and c not in VALGRIND_ONLY]

    failures = []
    started = time.time()
    log('finding the line numbers each workload runs')
    wanted = list(workloads)
    if 'pystone' not in wanted:
        wanted.append('pystone')
    if not opts.no_memory:
        wanted.append('manyfuncs')
    discover_sizes = dict((name, min(sizes[name], QUICK_SIZES[name])) for name in sizes)
    lines = discover(wanted, discover_sizes, failures)
    times, infos = timed_runs(opts, workloads, configs_for, sizes, lines, failures)
    frontend_times = {}
    if not opts.no_frontends:
        frontend_times = frontends.timed_runs(opts, opts.frontend_reps, log, failures)
    accuracy = not opts.no_accuracy and start_accuracy(opts)

    line_events = None
    if LINES_TARGET[0] in workloads and LINES_TARGET[1] in configs:
        log('line event counts')
        line_events = line_events_runs(opts, lines, failures)
    peaks = {}
    if not opts.no_memory:
        log('peak memory runs')
        peaks = memory_runs(opts, sizes, lines['manyfuncs'], failures)
    counts, events, frontend_counts = {}, {}, {}
    valgrind = not opts.no_valgrind and find_valgrind()
    if valgrind:
        log('callgrind runs')
        outdir = tempfile.mkdtemp(prefix='tvelkor-callgrind-')
        try:
            counts, events = valgrind_runs(opts, wanted, configs, lines, failures, outdir)
        finally:
            if opts.keep_callgrind:
                log('callgrind files kept in %s' % outdir)
            else:
                shutil.rmtree(outdir, ignore_errors=True)
        if not opts.no_frontends:
            log('callgrind runs through the front ends')
            frontend_counts = frontends.valgrind_runs(opts, opts.jobs, failures)

    print('')
    medians = print_times(opts, workloads, sizes, times, infos)
    if valgrind:
        print_instructions(opts, counts, events, medians)
    elif not opts.no_valgrind:
        print('Instructions: valgrind not found, skipped\n')
    if line_events is not None:
        print_line_events(line_events)
    if not opts.no_memory:
        print_memory(opts, sizes, peaks)
    frontend_lines = []
    if not opts.no_frontends:
        frontend_medians = frontends.report(opts, opts.frontend_reps, frontend_times, frontend_counts)
        frontend_lines = frontends.summary(frontend_medians, frontend_counts)
    if accuracy:
        text = finish_accuracy(accuracy, failures)
        if text:
            print(text.rstrip('\n'))
            print('')
    attach_targets = []
    if not opts.no_attach:
        log('attaching to a running program')
        text, attach_targets = attach_bench.run(opts.quick and 3 or 9, opts.quick and 1 or 4)
        print(text)
    for failure in failures:
        print('FAILED: %s: %s' % (failure.what, failure.text.strip().replace('\n', '\n    ')))
    print_summary(medians, peaks, counts, line_events, frontend_lines)
    for line in attach_targets:
        print(line)
    print('(%.0f s)' % (time.time() - started))
    if opts.json:
        dump_json(opts.json, sizes, lines, times, infos, peaks, counts, events, line_events, failures)
    return failures and 1 or 0


def find_valgrind():
    for folder in os.environ.get('PATH', '').split(os.pathsep):
        if os.access(os.path.join(folder, 'valgrind'), os.X_OK):
            return True
    return False


def dump_json(path, sizes, lines, times, infos, peaks, counts, events, line_events, failures):
    import json  # py24: ok (--json only, which needs 2.6)
    def keyed(table):
        return dict(('%s/%s' % key, value) for key, value in table.items())
    f = open(path, 'w')
    try:
        json.dump({'sizes': sizes, 'lines': lines, 'times': keyed(times), 'infos': keyed(infos),
                   'peak_kb': peaks, 'instructions': keyed(counts), 'events': events,
                   'line_events': line_events,
                   'failures': [(x.what, x.text) for x in failures]}, f, indent=1, sort_keys=True)
    finally:
        f.close()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
