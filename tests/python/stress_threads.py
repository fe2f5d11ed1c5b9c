"""Threads under stress: many threads at once hit a breakpoint, raise and
catch exceptions, import modules and start threads of their own, while the
server answers every stop with a random step command and another thread
changes other breakpoints and the exception settings.

The run must end, and its counts must agree: every execution of the
breakpoint's line is a stop (by the breakpoint, or by a step that lands
there), and the breakpoint's hit count is the number of stops that reported
it in their changed lists.

    build/run-python tests/python/stress_threads.py [--seed N] [--threads N]
        [--rounds N] [--seconds S]

--rounds bounds the work of each thread; --seconds repeats whole runs
until that much time has passed. The seed is printed.
"""
import optparse
import os
import random
import sys
import threading
import time

import support
from support import tracer

WORK = '''\
def work(counter):
    counter[0] += 1                      # BREAKPOINT
    return counter[0]

def other(n):
    total = 0
    for i in range(n):
        total += i                       # OTHER 1
    try:
        raise KeyError(n)                # RAISE
    except KeyError:
        total -= 1                       # OTHER 2
    return total

def deep(n):
    if n:
        return deep(n - 1) + 1           # OTHER 3
    return other(3)
'''

IMPORTED = '''\
import stress_work
VALUE = stress_work.other(2)
'''

COMMANDS = ['continue_run', 'continue_run', 'step_into', 'step_over', 'step_out', 'stop']


class StressServer(support.QuietServer):
    """Answers each stop with a random step command and counts the stops
    at the breakpoint's line and the stops whose changed lists report the
    breakpoint's hit."""

    def __init__(self, seed, bp_path, bp_line):
        support.QuietServer.__init__(self)
        self.rng = random.Random(seed)
        self.bp_path = bp_path
        self.bp_line = bp_line
        self.bp_id = None
        self.line_stops = 0
        self.reported_hits = 0
        self.last_hit_count = 0
        self.stop_count = 0
        self.errors = []

    def _stop(self, kind, frame, extra, lists):
        try:
            self.stop_count += 1
            if kind == 'line' and frame.f_lineno == self.bp_line and frame.f_code.co_filename == self.bp_path:
                self.line_stops += 1
            for item in lists[1]:
                if item[2] == self.bp_id:
                    self.reported_hits += 1
                    self.last_hit_count = item[7]
            getattr(tracer, self.rng.choice(COMMANDS))()
        except Exception, e:
            # A failing callback would take the tracer out of the thread.
            self.errors.append(repr(e))
            tracer.continue_run()


def write_modules(mods, count):
    path = mods.write('stress_work', WORK)
    for k in range(count):
        mods.write('stress_imported%d' % k, IMPORTED)
    return path


def changer(rng, path, lines, stop):
    """Changes other breakpoints and the exception settings until told to
    stop; never the breakpoint under count."""
    conditions = [None, 'n > 1', 'total > 2', '1 / 0', 'undefined_name', '']
    while not stop:
        action = rng.randrange(9)
        line = rng.choice(lines)
        if action == 0:
            tracer.set_break(path, line, rng.randrange(2), rng.randrange(2), rng.choice(conditions),
                             rng.randrange(3))
        elif action == 1:
            tracer.clear_breaks(path, line)
        elif action == 2:
            tracer.enable_breaks(path, line, rng.randrange(2))
        elif action == 3:
            tracer.set_breaks_cond(path, line, rng.choice(conditions))
        elif action == 4:
            tracer.ignore_breaks(path, line, rng.randrange(-1, 3))
        elif action == 5:
            tracer.set_exception_mode(rng.choice([0, 1, 2, 4]))
        elif action == 6:
            tracer.set_always_stop_excepts(rng.choice([(), (KeyError,), (ValueError, KeyError)]))
            tracer.set_never_stop_excepts(rng.choice([(), (KeyError,)]))
        elif action == 7:
            tracer.ignore_exception_loc(path, rng.choice(lines), rng.randrange(2))
        else:
            tracer.clear_exception_ignores()
        # Lets the workers run between changes.
        time.sleep(0)


def worker(rng, rounds, counts, children, module_count):
    import stress_work
    counter = [0]
    for _ in range(rounds):
        choice = rng.randrange(10)
        if choice < 5:
            stress_work.work(counter)
        elif choice < 7:
            stress_work.deep(rng.randrange(5))
        elif choice < 9:
            __import__('stress_imported%d' % rng.randrange(module_count))
        elif children[0] > 0:
            children[0] -= 1
            child_counter = [0]

            def child():
                for _ in range(3):
                    stress_work.work(child_counter)
            t = threading.Thread(target=child)
            t.start()
            t.join()
            counts.append(child_counter[0])
    counts.append(counter[0])


def one_run(seed, threads, rounds, path, bp_line, lines, module_count):
    """One run with every thread; answers the server and the executions of
    the breakpoint's line."""
    server = StressServer(seed, path, bp_line)
    server.init()
    support._server = server
    tracer.reset()
    tracer.set_exception_mode(2)
    server.bp_id = tracer.set_break(path, bp_line, 1, 0, None, 0)
    counts = []
    children = [threads * 2]
    stop = []
    tracer.start_trace()
    try:
        change = threading.Thread(target=changer, args=(random.Random(seed + 1), path, lines, stop))
        workers = [threading.Thread(target=worker, args=(random.Random(seed * 1000 + i), rounds, counts,
                                                         children, module_count))
                   for i in range(threads)]
        change.start()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        stop.append(1)
        change.join()
    finally:
        tracer.stop_trace()
    hits = [b for b in tracer.get_breaks(path, bp_line) if b[0] == server.bp_id][0][5]
    return server, sum(counts), hits


def check(server, executions, hits):
    problems = list(server.errors)
    if server.line_stops != executions:
        problems.append('%d executions of the breakpoint line, %d stops there' % (executions, server.line_stops))
    if server.reported_hits != hits or server.last_hit_count != hits:
        problems.append('hit count %d, reported %d times, last reported as %d' % (
            hits, server.reported_hits, server.last_hit_count))
    return problems


def run(seed, threads, rounds, seconds=0, module_count=8):
    """Runs until `seconds` have passed (one run at least); answers a
    summary line, or raises AssertionError with what disagreed."""
    mods = support.TempModules()
    started = time.time()
    runs = stops = executions_total = 0
    try:
        path = write_modules(mods, module_count)
        bp_line = support.line_of(path, '# BREAKPOINT')
        lines = [support.line_of(path, '# OTHER %d' % i) for i in (1, 2, 3)] + [support.line_of(path, '# RAISE')]
        while True:
            server, executions, hits = one_run(seed + runs, threads, rounds, path, bp_line, lines,
                                               module_count)
            problems = check(server, executions, hits)
            if problems:
                raise AssertionError('seed %d: %s' % (seed + runs, '; '.join(problems[:5])))
            runs += 1
            stops += server.stop_count
            executions_total += executions
            for k in range(module_count):
                sys.modules.pop('stress_imported%d' % k, None)
            if time.time() - started >= seconds:
                break
    finally:
        mods.cleanup()
    return 'seed %d: %d runs of %d threads x %d rounds, %d stops, %d breakpoint executions, %.1f s' % (
        seed, runs, threads, rounds, stops, executions_total, time.time() - started)


def main():
    parser = optparse.OptionParser(usage=__doc__.strip().split('\n\n')[-2])
    parser.add_option('--seed', type='int', default=None)
    parser.add_option('--threads', type='int', default=8)
    parser.add_option('--rounds', type='int', default=300)
    parser.add_option('--seconds', type='float', default=0)
    options, args = parser.parse_args()
    seed = support.chosen_seed(options.seed)
    print run(seed, options.threads, options.rounds, options.seconds)


if __name__ == '__main__':
    main()
