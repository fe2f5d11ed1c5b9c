"""Breakpoints that do not stop, through the two front ends: bp_loop.py's
loop under the console (velkordb with commands from a file) and under the
debug adapter (driven here as an editor drives it), with one breakpoint set
as each configuration says. The program times its own loop; the floor is a
breakpoint elsewhere in the same function, on a line never run, which
gives the loop's frame its line events and nothing else.

run_bench.py runs these after its own workloads: timed runs interleaved
round-robin like its others, then callgrind counts of the loop alone
(console and adapter alike; the adapter starts the program through a
wrapper that runs it under callgrind).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAM = os.path.join(HERE, 'bp_loop.py')
VELKORDB = os.path.join(ROOT, 'velkordb', '__main__.py')
sys.path.insert(0, ROOT)

from velkordb.dap import framing  # noqa: E402
from measure import Failure, callgrind_total, fmt, median, ratio  # noqa: E402

try:
    # The editor reads fast: the interpreter's own JSON where it has one.
    import json  # py24: ok
    decode = json.loads
except ImportError:
    decode = framing.parse

ROUNDS = 1000000
QUICK_ROUNDS = 20000
LOG_LINES = 100000
QUICK_LOG_LINES = 2000
COMPLEX = '(i % 7919) * 3 == -5 or len(seen) > 10**9'
# A run that takes longer than this has hung.
DEADLINE = 300

# (name, what it is, console commands, the adapter's breakpoint); in the
# commands @file, @loop and @never stand for bp_loop.py and its two lines,
# in the breakpoint 'loop' and 'never' for the lines. None: not for that
# front end.
CONFIGS = [
    ('floor', 'a breakpoint elsewhere in the function, on a line never run',
     ['break @file:@never'], {'line': 'never'}),
    ('cond', 'on the loop\'s line, the condition i == -1',
     ['break @file:@loop, i == -1'], {'line': 'loop', 'condition': 'i == -1'}),
    ('ignore', 'on the loop\'s line, ignore 1 2000000 (console)',
     ['break @file:@loop', 'ignore 1 2000000'], None),
    ('hitcond', 'on the loop\'s line, the hit condition == 5000000 (editor)',
     None, {'line': 'loop', 'hitCondition': '== 5000000'}),
    ('lognotdue', 'a log point on the loop\'s line, hit condition not due (editor)',
     None, {'line': 'loop', 'logMessage': 'i is {i}', 'hitCondition': '== 5000000'}),
    ('complex', 'on the loop\'s line, the condition ' + COMPLEX,
     ['break @file:@loop, ' + COMPLEX], {'line': 'loop', 'condition': COMPLEX}),
]
TIMED = [name for name, _, _, _ in CONFIGS]
# The log points: a line of output per round, the console's by the pdb way
# (a silent command list that prints and continues), the editor's a
# logMessage; their time is the loop's, for LOG_LINES rounds.
LOG_CONSOLE = ['break @file:@loop', 'commands 1', 'silent', 'p i', 'continue']
LOG_EDITOR = {'line': 'loop', 'logMessage': 'i is {i}'}

# (front end, configuration, bound): the ratio to the floor.
TARGETS = [
    ('console', 'cond', 1.5), ('console', 'ignore', 1.5), ('console', 'complex', 5.0),
    ('editor', 'cond', 1.5), ('editor', 'hitcond', 1.5), ('editor', 'lognotdue', 1.5),
    ('editor', 'complex', 5.0),
]
LOG_TARGET = 2.0  # seconds for the log lines
FRONT_ENDS = ['console', 'editor']


def marked_lines():
    """{'loop': n, 'never': m}: the lines of bp_loop.py's markers."""
    lines = {}
    f = open(PROGRAM)
    try:
        for number, text in enumerate(f):
            if "# the loop's line" in text:
                lines['loop'] = number + 1
            elif '# a line never run' in text:
                lines['never'] = number + 1
    finally:
        f.close()
    return lines


def loop_time(text):
    match = re.search(r'^LOOP (\d+\.\d+)$', text, re.M)
    return match and float(match.group(1)) or None


class Watchdog(object):
    """Kills a process that runs past the deadline."""

    def __init__(self, proc):
        self.proc = proc
        self.done = threading.Event()
        self.killed = False
        t = threading.Thread(target=self.watch)
        t.setDaemon(True)
        t.start()

    def watch(self):
        self.done.wait(DEADLINE)
        if not self.done.isSet() and self.proc.poll() is None:
            self.killed = True
            try:
                os.kill(self.proc.pid, 9)
            except OSError:
                pass

    def stop(self):
        self.done.set()


def run_console(commands, rounds, prefix=()):
    """(loop seconds, lines of output besides the loop's) of one console run,
    or a Failure."""
    lines = marked_lines()
    text = '\n'.join(commands + ['continue']) + '\n'
    for name, value in (('@file', PROGRAM), ('@loop', str(lines['loop'])), ('@never', str(lines['never']))):
        text = text.replace(name, value)
    fd, script = tempfile.mkstemp(suffix='.cmds')
    os.write(fd, text)
    os.close(fd)
    try:
        argv = list(prefix) + [sys.executable, VELKORDB, '-x', script, PROGRAM, str(rounds)]
        proc = subprocess.Popen(argv, stdin=open(os.devnull), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        guard = Watchdog(proc)
        out = proc.communicate()[0]
        guard.stop()
    finally:
        os.remove(script)
    seconds = loop_time(out)
    if seconds is None:
        return Failure('console', 'exit status %s%s\n%s' % (proc.returncode, guard.killed and ' (killed)'
                                                            or '', out[-2000:]))
    # The console's own lines: the prompt's echo and the program's end.
    printed = len([line for line in out.splitlines() if re.match(r'^\d+$', line)])
    return seconds, printed


class Editor(object):
    """A debug adapter and the editor's side of its protocol."""

    def __init__(self, python=None):
        self.proc = subprocess.Popen([sys.executable, VELKORDB, '--dap'], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.channel = framing.Channel(self.proc.stdout, self.proc.stdin)
        self.seq = 0
        self.python = python

    def send(self, command, arguments):
        self.seq = self.seq + 1
        self.channel.write({'seq': self.seq, 'type': 'request', 'command': command,
                            'arguments': arguments})

    def run(self, breakpoint, rounds):
        """(loop seconds, log lines received), or a Failure."""
        lines = marked_lines()
        wanted = dict(breakpoint)
        wanted['line'] = lines[wanted['line']]
        launch = {'program': PROGRAM, 'args': [str(rounds)], 'console': 'internalConsole'}
        if self.python:
            launch['python'] = self.python
        self.send('initialize', {'adapterID': 'velkordb', 'linesStartAt1': True})
        self.send('launch', launch)
        guard = Watchdog(self.proc)
        out = []
        logged = 0
        problems = []
        try:
            while 1:
                message = decode(self.channel.read_text())
                kind = message.get('type')
                event = message.get('event')
                body = message.get('body') or {}
                if kind == 'event' and event == 'initialized':
                    self.send('setBreakpoints', {'source': {'path': PROGRAM}, 'breakpoints': [wanted]})
                    self.send('configurationDone', {})
                elif kind == 'event' and event == 'output':
                    if body.get('category') == 'console':
                        logged = logged + 1
                    else:
                        out.append(body.get('output', ''))
                elif kind == 'event' and event == 'stopped':
                    problems.append('stopped: %r' % (body,))
                    self.send('continue', {'threadId': body.get('threadId', 1)})
                elif kind == 'event' and event == 'terminated':
                    break
                elif kind == 'response' and not message.get('success'):
                    problems.append('%s failed: %s' % (message.get('command'), message.get('message')))
        except framing.ChannelClosed:
            problems.append('the adapter went away')
        try:
            self.send('disconnect', {})
        except framing.ChannelClosed:
            pass
        self.proc.stdin.close()
        self.proc.wait()
        guard.stop()
        seconds = loop_time(''.join(out))
        if seconds is None or problems:
            return Failure('editor', '; '.join(problems) + '\n' + ''.join(out)[-2000:])
        return seconds, logged


def run_editor(breakpoint, rounds, python=None):
    return Editor(python).run(breakpoint, rounds)


def cases(opts):
    """(front end, configuration, runner of no arguments) of the timed runs."""
    rounds = opts.quick and QUICK_ROUNDS or ROUNDS
    log_lines = opts.quick and QUICK_LOG_LINES or LOG_LINES
    result = []
    for name, _, commands, breakpoint in CONFIGS:
        if commands is not None:
            result.append(('console', name, (lambda c=commands: run_console(c, rounds))))
        if breakpoint is not None:
            result.append(('editor', name, (lambda b=breakpoint: run_editor(b, rounds))))
    result.append(('console', 'log', lambda: run_console(LOG_CONSOLE, log_lines)))
    result.append(('editor', 'log', lambda: run_editor(LOG_EDITOR, log_lines)))
    return result


def timed_runs(opts, reps, log, failures):
    """{(front end, configuration): [seconds]}, repetitions interleaved."""
    times = {}
    todo = cases(opts)
    log_lines = opts.quick and QUICK_LOG_LINES or LOG_LINES
    started = time.time()
    for rep in range(reps):
        shift = rep % len(todo)
        for front, name, runner in todo[shift:] + todo[:shift]:
            result = runner()
            if isinstance(result, Failure):
                failures.append(Failure('%s %s' % (front, name), result.text))
                continue
            seconds, logged = result
            if name == 'log' and logged != log_lines:
                failures.append(Failure('%s log' % front, '%d log lines, not %d' % (logged, log_lines)))
            times.setdefault((front, name), []).append(seconds)
        log('front ends: repetition %d/%d done, %.0f s' % (rep + 1, reps, time.time() - started))
    return times


def valgrind_runs(opts, jobs, failures):
    """{(front end, configuration): instructions of the loop alone}."""
    outdir = tempfile.mkdtemp(prefix='tvelkor-frontends-')
    rounds = opts.quick and QUICK_ROUNDS or ROUNDS
    counts = {}
    work = []
    for name, _, commands, breakpoint in CONFIGS:
        for front, spec in (('console', commands), ('editor', breakpoint)):
            if spec is None:
                continue
            out = os.path.join(outdir, 'callgrind.%s.%s.out' % (front, name))
            prefix = ['valgrind', '--tool=callgrind', '--callgrind-out-file=' + out,
                      '--collect-atstart=no', '--toggle-collect=bench_measured_call']
            if front == 'editor':
                # The adapter starts the program with the interpreter it is
                # given: here a script that runs it under callgrind. All
                # are written before any run starts, so that no process
                # forked meanwhile holds one open for writing.
                wrapper = os.path.join(outdir, 'python-%s' % name)
                f = open(wrapper, 'w')
                f.write('#!/bin/sh\nexec %s "%s" "$@"\n' % (' '.join(prefix), sys.executable))
                f.close()
                os.chmod(wrapper, 0755)
                prefix = wrapper
            work.append((front, name, spec, prefix, out))

    def one(front, name, spec, prefix, out):
        if front == 'console':
            result = run_console(spec, rounds, prefix)
        else:
            result = run_editor(spec, rounds, prefix)
        if isinstance(result, Failure):
            failures.append(Failure('%s %s under callgrind' % (front, name), result.text))
        elif os.path.exists(out):
            counts[(front, name)] = callgrind_total(out)

    try:
        pending = list(work)
        running = []
        while pending or running:
            while pending and len(running) < jobs:
                t = threading.Thread(target=one, args=pending.pop(0))
                t.start()
                running.append(t)
            for t in list(running):
                t.join(0.05)
                if not t.isAlive():
                    running.remove(t)
    finally:
        shutil.rmtree(outdir, ignore_errors=True)
    return counts


def report(opts, reps, times, counts):
    """Prints the tables; returns the medians."""
    rounds = opts.quick and QUICK_ROUNDS or ROUNDS
    log_lines = opts.quick and QUICK_LOG_LINES or LOG_LINES
    print('Breakpoints through the front ends: bp_loop.py, %d rounds in one function, timed by the '
          'program; median of %d runs' % (rounds, reps))
    for name, title, _, _ in CONFIGS:
        print('  %-10s %s' % (name, title))
    print('  %-10s %s' % ('log', 'a log point on the loop\'s line, %d rounds: the console\'s commands '
                          'silent, p i, continue; the editor\'s logMessage' % log_lines))
    print('')
    head = '  %-9s' % 'seconds' + ''.join('%11s' % name for name in TIMED + ['log'])
    print(head)
    print('  ' + '-' * (len(head) - 2))
    medians = {}
    for front in FRONT_ENDS:
        row = '  %-9s' % front
        for name in TIMED + ['log']:
            value = median(times.get((front, name), []))
            medians[(front, name)] = value
            row += '%11s' % fmt(value)
        print(row)
    print('')
    head = '  %-9s' % 'x floor' + ''.join('%11s' % name for name in TIMED[1:])
    print(head)
    print('  ' + '-' * (len(head) - 2))
    for front in FRONT_ENDS:
        row = '  %-9s' % front
        for name in TIMED[1:]:
            row += '%11s' % fmt(ratio(medians[(front, name)], medians[(front, 'floor')]), '%.2f')
        print(row)
        if counts:
            row = '  %-9s' % 'instr'
            for name in TIMED[1:]:
                row += '%11s' % fmt(ratio(counts.get((front, name)), counts.get((front, 'floor'))), '%.3f')
            print(row)
    print('')
    if counts:
        floor = counts.get(('console', 'floor'))
        print('  instructions of the loop alone (callgrind), per round beyond the floor:')
        for front in FRONT_ENDS:
            cells = []
            for name in TIMED[1:]:
                if (front, name) in counts and (front, 'floor') in counts:
                    cells.append('%s %.0f' % (name, float(counts[(front, name)] - counts[(front, 'floor')]) / rounds))
            if cells:
                print('    %-8s %s' % (front, ', '.join(cells)))
        if floor:
            print('    the floor: %.0f a round' % (float(floor) / rounds))
        print('')
    return medians


def summary(medians, counts):
    """(what, expression, value, comparison, bound, instruction ratio) for
    run_bench.py's target lines."""
    lines = []
    for front, name, bound in TARGETS:
        lines.append(('%s bp' % front, '%s / floor' % name,
                      ratio(medians.get((front, name)), medians.get((front, 'floor'))), '<=', bound,
                      ratio(counts.get((front, name)), counts.get((front, 'floor')))))
    for front in FRONT_ENDS:
        lines.append(('%s log' % front, 'seconds of log lines', medians.get((front, 'log')), '<=', LOG_TARGET,
                      None))
    return lines
