"""Attaching to a running program (velkordb --pid): the same program's
rounds of the call-heavy workload timed before velkordb attaches, while it
is attached and the program runs free, and after it has detached, side by
side in one run, with the program launched under velkordb running free to
compare; and how long the attach takes to its first prompt, and --dump on
a program with 50 threads.

    build/run-python bench/attach_bench.py [--rounds N] [--size N]

run_bench.py runs it as its last part. Needs gdb, and the right to trace
the process (the same user, or root).
"""
import optparse
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
MAIN = os.path.join(REPOSITORY, 'velkordb', '__main__.py')
CHILD = os.path.join(HERE, 'attach_child.py')
PROMPT = '(velkordb) '
GUARD = 120.0

# (what, value key, comparison, bound)
TARGETS = [
    ('attached / launched', 'attached', '<=', 1.10),    # the launched fast-running figure
    ('after / before', 'after', '<=', 1.05),
    ('first prompt (s)', 'prompt', '<=', 2.0),
    ('--dump, 50 threads (s)', 'dump', '<=', 2.0),
]


class Unavailable(Exception):
    pass


def median(values):
    values = sorted(values)
    n = len(values)
    if not n:
        return None
    if n % 2:
        return values[n // 2]
    return (values[n // 2 - 1] + values[n // 2]) / 2.0


class Child(object):

    def __init__(self, size, threads=0, launched=False):
        fd, self.stop = tempfile.mkstemp(prefix='velkordb-bench-')
        os.close(fd)
        os.remove(self.stop)
        argv = [sys.executable, CHILD, self.stop, 'calls', str(size)]
        if threads:
            argv.append(str(threads))
        if launched:
            argv[1:1] = [MAIN]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if launched:
            self.proc.stdin.write('c\n')
            self.proc.stdin.flush()
        self.buffer = ''

    def rounds(self, count):
        """The times of the next `count` rounds."""
        times = []
        fd = self.proc.stdout.fileno()
        deadline = time.time() + GUARD
        while 1:
            while '\n' in self.buffer and len(times) < count:
                line, self.buffer = self.buffer.split('\n', 1)
                try:
                    times.append(float(line))
                except ValueError:
                    pass        # the launched console's own lines
            if len(times) >= count:
                return times
            left = deadline - time.time()
            if left <= 0:
                raise Unavailable('the program stopped running')
            if not select.select([fd], [], [], min(left, 1.0))[0]:
                continue
            data = os.read(fd, 4096)
            if not data:
                raise Unavailable('the program ended')
            self.buffer = self.buffer + data

    def skip(self):
        """Forgets the rounds that ran so far (one may be half traced)."""
        fd = self.proc.stdout.fileno()
        while select.select([fd], [], [], 0)[0]:
            self.buffer = self.buffer + os.read(fd, 4096)
        self.buffer = ''

    def end(self):
        open(self.stop, 'w').close()
        try:
            self.proc.stdin.close()
        except IOError:
            pass
        deadline = time.time() + 10
        while self.proc.poll() is None and time.time() < deadline:
            time.sleep(0.05)
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        os.remove(self.stop)


class Session(object):
    """velkordb --pid with its commands written prompt by prompt."""

    def __init__(self, pid):
        self.started = time.time()
        self.proc = subprocess.Popen([sys.executable, MAIN, '--pid', str(pid)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.out = ''

    def prompt(self):
        """Seconds since the start, once the next prompt is there."""
        fd = self.proc.stdout.fileno()
        deadline = time.time() + GUARD
        while not self.out.endswith(PROMPT):
            if time.time() > deadline or not select.select([fd], [], [], GUARD)[0]:
                raise Unavailable('no prompt: %r' % self.out)
            data = os.read(fd, 4096)
            if not data:
                raise Unavailable(self.proc.stderr.read().strip() or 'velkordb ended')
            self.out = self.out + data
        self.out = ''
        return time.time() - self.started

    def command(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()

    def interrupt(self):
        os.kill(self.proc.pid, signal.SIGINT)

    def end(self):
        self.proc.stdin.close()
        self.proc.wait()


def measure(rounds, size):
    """{'before', 'attached', 'after' (medians of round times), 'prompt',
    'dump' (seconds)}."""
    child = Child(size)
    try:
        child.rounds(2)     # warmed up
        before = child.rounds(rounds)
        session = Session(child.proc.pid)
        prompt = session.prompt()
        session.command('c')
        child.skip()
        attached = child.rounds(rounds)
        session.interrupt()
        session.prompt()
        session.command('quit')
        session.end()
        child.skip()
        after = child.rounds(rounds)
    finally:
        child.end()
    child = Child(size, launched=True)
    try:
        child.rounds(2)
        launched = child.rounds(rounds)
    finally:
        child.end()
    crowd = Child(1, 50)
    try:
        crowd.rounds(1)
        started = time.time()
        proc = subprocess.Popen([sys.executable, MAIN, '--dump', str(crowd.proc.pid)],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate()
        dump = time.time() - started
        if proc.returncode != 0:
            raise Unavailable(err.strip())
    finally:
        crowd.end()
    return {'before': median(before), 'attached': median(attached), 'after': median(after),
            'launched': median(launched), 'prompt': prompt, 'dump': dump}


def report(values):
    """The table and the TARGET lines, as text."""
    lines = ['Attaching (velkordb --pid) to the calls workload, median round (s), and over before:',
             '  %-28s %10.4f' % ('before attaching', values['before']),
             '  %-28s %10.4f  %.3f' % ('attached, running free', values['attached'],
                                       values['attached'] / values['before']),
             '  %-28s %10.4f  %.3f' % ('after detaching', values['after'],
                                       values['after'] / values['before']),
             '  %-28s %10.4f  %.3f' % ('launched, running free', values['launched'],
                                       values['launched'] / values['before']),
             '  %-28s %10.3f s' % ('attach to first prompt', values['prompt']),
             '  %-28s %10.3f s' % ('--dump, 50 threads', values['dump']), '']
    return '\n'.join(lines)


def targets(values):
    result = []
    for what, key, comparison, bound in TARGETS:
        value = values[key]
        if key == 'attached':
            value = value / values['launched']
        elif key == 'after':
            value = value / values['before']
        ok = (comparison == '<=' and value <= bound) or (comparison == '>=' and value >= bound)
        result.append('TARGET %-16s %-24s %6.2f %s %-5s %s'
                      % ('attach', what, value, comparison, bound, ok and 'PASS' or 'MISS'))
    return result


def run(rounds, size):
    """The section's text, or a line saying why it was skipped."""
    if os.system('command -v gdb >/dev/null 2>&1') != 0:
        return 'Attaching: gdb not found, skipped\n', []
    try:
        values = measure(rounds, size)
    except Unavailable, e:
        return 'Attaching: skipped: %s\n' % e, []
    return report(values), targets(values)


def main(argv):
    parser = optparse.OptionParser(usage=__doc__.strip().split('\n\n')[1].strip())
    parser.add_option('--rounds', type='int', default=7, help='rounds timed in each phase')
    parser.add_option('--size', type='int', default=1, help='units of the calls workload a round')
    opts, rest = parser.parse_args(argv)
    text, lines = run(opts.rounds, opts.size)
    print(text)
    for line in lines:
        print(line)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
