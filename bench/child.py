"""Runs one measurement in a fresh interpreter: one workload under one
configuration, and prints one line "RESULT <record>" (wire.py). run_bench.py
starts it.

Configurations:
  untraced   no trace function at all
  empty      the empty native trace function (bench_nulltrace), per thread
  emptyprof  the empty native function as profile function, per thread
  tracer     the tracer, exception mode 2, breakpoints on lines never run
  precise    tracer, with precise_handlers
  collide    the tracer, breakpoints on line numbers the workload runs
  fast       the tracer as for tracer, with fast running
  fastbp     fast, and breakpoints in the workload itself (own_bps)
  step       the tracer, with the workload run inside a step over
  faststep   step, with fast running
  bdb        the standard library's bdb, one breakpoint in another file
  discover   a Python settrace pass that counts events and line numbers
"""
import __builtin__
import bdb
import os
import resource
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_nulltrace  # noqa: E402
import support  # noqa: E402  (tests/python: the thread hooks of a server)
import wire  # noqa: E402
import workloads  # noqa: E402

tracer = support.tracer
THIS_FILE = os.path.abspath(__file__).replace('.pyc', '.py')
OTHER_FILE = os.path.join(HERE, 'bp_other.py')


class StopTraceCapture(object):
    """Debug output that keeps only the event count printed by stop_trace,
    and with `lines_in` the number of line events dispatched in files of
    that name."""

    def __init__(self, lines_in=None):
        self.event_count = None
        self.lines_in = lines_in
        self.line_events = 0

    def write(self, text):
        if text.startswith('STOP TRACE AFTER '):
            self.event_count = int(text.split()[3])
        elif self.lines_in and text.startswith('in dispatch_line: file='):
            path = text[len('in dispatch_line: file='):text.rindex(', lineno=')]
            if os.path.basename(path) == self.lines_in:
                self.line_events += 1

    def flush(self):
        pass


class QuietServer(object):
    """A debug server that records nothing and never holds a thread: every
    stop (there should be none) is answered with continue_run."""

    def __init__(self):
        self.stops = 0

    def install_thread_hooks_cb(self, flag):
        if flag:
            support.install_thread_hooks()
        else:
            support.remove_thread_hooks()

    def idle_cb(self):
        pass

    def quit_cb(self):
        pass

    def line_cb(self, frame, lists):
        self.stops += 1
        tracer.continue_run()

    def return_cb(self, frame, value, lists):
        self.stops += 1
        tracer.continue_run()

    def exception_cb(self, frame, exc, lists):
        self.stops += 1
        tracer.continue_run()


class SteppingServer(QuietServer):
    """A debug server that steps over wherever it stops: the workload runs
    inside the step over of the line that calls it. Its stops are the
    steps, not counted as unexpected."""

    def line_cb(self, frame, lists):
        tracer.step_over()

    def return_cb(self, frame, value, lists):
        tracer.step_over()


class QuietBdb(bdb.Bdb):
    """bdb as pdb uses it after 'continue': it stops nowhere but at
    breakpoints, and there is none where the workload runs."""

    def user_call(self, frame, args):
        self.set_continue()

    def user_line(self, frame):
        self.set_continue()

    def user_return(self, frame, value):
        self.set_continue()

    def user_exception(self, frame, info):
        self.set_continue()


class Config(object):
    """start() and stop() bracket the measured region; thread_setup runs
    first in each thread of the 4-thread workload."""
    thread_setup = None
    info = None

    def prepare(self):
        pass

    def start(self):
        pass

    def stop(self):
        pass


class EmptyConfig(Config):
    thread_setup = staticmethod(bench_nulltrace.install)

    def start(self):
        bench_nulltrace.install()

    def stop(self):
        bench_nulltrace.uninstall()


class EmptyProfileConfig(Config):
    thread_setup = staticmethod(bench_nulltrace.install_profile)

    def start(self):
        bench_nulltrace.install_profile()

    def stop(self):
        bench_nulltrace.uninstall_profile()


class TracerConfig(Config):
    def __init__(self, opts):
        # Set in every run, whatever the environment asked the test
        # support for.
        tracer.set_options({'fast_running': opts.get('fast_running', 0),
                            'precise_handlers': opts.get('precise_handlers', 0)})
        self.stepping = opts.get('stepping', False)
        self.server = self.stepping and SteppingServer() or QuietServer()
        counting = opts.get('count_events') or opts.get('count_lines')
        self.capture = counting and StopTraceCapture(opts.get('count_lines')) or None
        tracer.init(opts.get('idle_period', 1.0), 2, self.server.install_thread_hooks_cb,
                    self.server.idle_cb, self.server.line_cb, self.server.return_cb,
                    self.server.exception_cb, self.server.quit_cb, None,
                    __builtin__.__import__, self.capture, {THIS_FILE: 1})
        self.bp_lines = opts.get('bp_lines', [])
        # (file, line, condition) of breakpoints in the workload itself
        self.own_bps = opts.get('own_bps', [])
        self.info = {'bp_error': None}

    def prepare(self):
        try:
            for line in self.bp_lines:
                tracer.set_break(OTHER_FILE, line, 1, 0, None, 0)
            for name, line, cond in self.own_bps:
                tracer.set_break(os.path.join(HERE, str(name)), line, 1, 0, cond and str(cond), 0)
        except Exception, e:
            self.info['bp_error'] = '%s: %s' % (type(e).__name__, e)

    def start(self):
        tracer.start_trace()
        if self.stepping:
            # The next line of main() stops, and every stop steps over.
            tracer.step_into()

    def stop(self):
        tracer.stop_trace()
        self.info['stops'] = self.server.stops
        if self.capture is not None:
            self.info['event_count'] = self.capture.event_count
            self.info['line_events'] = self.capture.line_events


class BdbConfig(Config):
    def __init__(self):
        self.db = QuietBdb()

    def prepare(self):
        import bp_other
        error = self.db.set_break(OTHER_FILE, bp_other.first_code_line())
        if error:
            raise RuntimeError(error)
        self.db.reset()

    def start(self):
        # What runcall does, without its extra frame in the measured region.
        threading.settrace(self.db.trace_dispatch)
        sys.settrace(self.db.trace_dispatch)

    def stop(self):
        sys.settrace(None)
        threading.settrace(None)
        self.db.quitting = 1


class DiscoverConfig(Config):
    """Counts events by kind and line events by line number, in every frame
    and thread, the way the native tracers see them."""

    def __init__(self):
        self.events = {}
        self.lines = {}
        self.code_lines = {}
        self.info = {'events': self.events, 'lines': self.lines, 'code_lines': self.code_lines}

    def count(self, frame, event, arg):
        self.events[event] = self.events.get(event, 0) + 1
        if event == 'line':
            self.lines[frame.f_lineno] = self.lines.get(frame.f_lineno, 0) + 1
            name = frame.f_code.co_name
            self.code_lines[name] = self.code_lines.get(name, 0) + 1
        return self.count

    def start(self):
        frame = sys._getframe(1)
        while frame is not None:
            frame.f_trace = self.count
            frame = frame.f_back
        threading.settrace(self.count)
        sys.settrace(self.count)

    def stop(self):
        sys.settrace(None)
        threading.settrace(None)


def make_config(name, opts):
    if name == 'untraced':
        return Config()
    if name == 'empty':
        return EmptyConfig()
    if name == 'emptyprof':
        return EmptyProfileConfig()
    if name in ('tracer', 'precise', 'collide', 'fast', 'fastbp', 'step', 'faststep'):
        return TracerConfig(opts)
    if name == 'bdb':
        return BdbConfig()
    if name == 'discover':
        return DiscoverConfig()
    raise SystemExit('unknown configuration %r' % name)


def workload_call(name, size, config, scratch):
    """The workload as a callable of no arguments."""
    if name == 'threads':
        return lambda: workloads.run_threads(size, config.thread_setup)
    if name == 'manyfuncs':
        return lambda: workloads.run_many_functions(size, scratch)
    if name == 'manyfuncs_discard':
        return lambda: workloads.run_many_functions(size, scratch, keep=False)
    func = workloads.WORKLOADS[name]
    return lambda: func(size)


def main():
    request = wire.decode(sys.argv[1])
    workload, config_name, size = request['workload'], request['config'], request['size']
    workloads.FIB_DEPTH = request.get('fib_depth', workloads.FIB_DEPTH)
    config = make_config(config_name, request.get('opts', {}))
    # Imported after the tracer's init, as a program's modules are: through
    # its import hook, so the breakpoints set there resolve at once.
    import bp_other  # noqa: F401
    config.prepare()
    scratch_dir = tempfile.mkdtemp(prefix='tvelkor-bench-')
    scratch = os.path.join(scratch_dir, 'generated_functions.py')
    f = open(scratch, 'w')
    f.write('# stands for the generated source of the many-functions workload\n')
    f.close()
    call = workload_call(workload, size, config, scratch)
    measured = bench_nulltrace.measured_call
    cpu0 = os.times()
    config.start()
    wall0 = time.time()
    measured(call)
    wall1 = time.time()
    config.stop()
    cpu1 = os.times()
    os.remove(scratch)
    os.rmdir(scratch_dir)
    result = {
        'workload': workload, 'config': config_name, 'size': size,
        'wall': wall1 - wall0,
        'cpu': (cpu1[0] - cpu0[0]) + (cpu1[1] - cpu0[1]),
        'maxrss_kb': resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
        'info': config.info,
    }
    sys.stdout.write('RESULT %s\n' % wire.encode(result))
    sys.stdout.flush()


if __name__ == '__main__':
    main()
