"""Stackless tasklets under the tracer: breakpoints, stepping and exception
stops inside tasklets, the thread queries while a tasklet is stopped, and
tasklets that end or are left while traced. Other interpreters have no
tasklets: there is nothing to run there."""
import threading

import support
from support import tracer
import exc_support

PROGRAM = '''\
import stackless

log = []

def worker(name, n):
    for i in range(n):
        log.append((name, i))          # WORK
        stackless.schedule()
    return name

def run_workers():
    stackless.tasklet(worker)('a', 2)
    stackless.tasklet(worker)('b', 2)
    stackless.run()

def stepper():
    x = 1                              # STEP
    stackless.schedule()
    y = x + 1                          # AFTER
    return y

def run_stepper():
    stackless.tasklet(stepper)()
    stackless.tasklet(worker)('c', 1)
    stackless.run()                    # RUN STEPPER

def consumer(ch, n):
    for i in range(n):
        log.append(ch.receive())       # RECEIVE

def producer(ch, n):
    for i in range(n):
        ch.send(i)

def run_channel():
    ch = stackless.channel()
    stackless.tasklet(consumer)(ch, 3)
    stackless.tasklet(producer)(ch, 3)
    stackless.run()

def failing():
    stackless.schedule()
    raise KeyError('from a tasklet')   # RAISE

def run_failing_caught_in_main():
    stackless.tasklet(failing)()
    try:
        stackless.run()
    except KeyError:
        return 'caught'

def run_failing():
    stackless.tasklet(failing)()
    stackless.run()

def catching():
    stackless.schedule()
    try:
        raise ValueError               # CATCH
    except ValueError:
        log.append('caught inside')

def run_catching():
    stackless.tasklet(catching)()
    stackless.run()

def sleeper(ch):
    ch.receive()

def run_killed():
    ch = stackless.channel()
    t = stackless.tasklet(sleeper)(ch)
    stackless.schedule()
    t.kill()
    return t.alive
'''


class TaskletTest(support.unittest.TestCase):
    def setUp(self):
        self.mods = support.TempModules()
        self.path = self.mods.write('taskprog', PROGRAM)
        self.prog = self.mods.import_('taskprog')
        self.server = support.server().prepare()

    def tearDown(self):
        tracer.stop_trace()
        tracer.clear_all_breaks()
        self.mods.cleanup()

    def line(self, marker):
        return support.line_of(self.path, '# ' + marker)

    def stops(self):
        return [(s.kind, s.funcname, s.lineno) for s in self.server.stops
                if s.basename == 'taskprog.py']

    def test_breakpoints_inside_tasklets(self):
        tracer.set_break(self.path, self.line('WORK'), 1, 0, None, 0)
        support.run_traced(self.prog.run_workers)
        self.assertEqual(self.prog.log, [('a', 0), ('b', 0), ('a', 1), ('b', 1)])
        self.assertEqual(self.stops(), [('line', 'worker', self.line('WORK'))] * 4)
        self.assertEqual(tracer.get_breaks(self.path, self.line('WORK'))[0][5], 4)

    def test_breakpoint_in_a_tasklet_woken_by_a_channel(self):
        tracer.set_break(self.path, self.line('RECEIVE'), 1, 0, None, 0)
        support.run_traced(self.prog.run_channel)
        self.assertEqual(self.prog.log, [0, 1, 2])
        self.assertEqual(self.stops(), [('line', 'consumer', self.line('RECEIVE'))] * 3)

    def test_step_over_in_a_tasklet_lets_the_others_run(self):
        tracer.set_break(self.path, self.line('STEP'), 1, 0, None, 0)

        def on_stop(stop, frame):
            if stop.funcname == 'stepper':
                return 'step_over'
            return 'continue_run'
        self.server.on_stop = on_stop
        support.run_traced(self.prog.run_stepper)
        step = self.line('STEP')
        # Past the tasklet's end the next stop is where the main tasklet
        # goes on once the scheduler has no tasklet left.
        self.assertEqual(self.stops(), [('line', 'stepper', step), ('line', 'stepper', step + 1),
                                        ('line', 'stepper', step + 2), ('line', 'stepper', step + 3),
                                        ('return', 'stepper', step + 3),
                                        ('return', 'run_stepper', self.line('RUN STEPPER'))])
        self.assertEqual(self.prog.log, [('c', 0)])

    def test_step_into_follows_the_tasklet_switch(self):
        tracer.set_break(self.path, self.line('AFTER') - 1, 1, 0, None, 0)
        kept = []

        def on_stop(stop, frame):
            kept.append((stop.funcname, stop.lineno))
            if len(kept) < 4:
                return 'step_into'
            return 'continue_run'
        self.server.on_stop = on_stop
        support.run_traced(self.prog.run_stepper)
        # From the schedule() call into the scheduler's next tasklet.
        self.assertEqual(kept[0], ('stepper', self.line('AFTER') - 1))
        self.assertTrue(('worker', self.line('WORK')) in kept, kept)

    def test_tasklets_of_a_second_thread(self):
        tracer.set_break(self.path, self.line('WORK'), 1, 0, None, 0)
        t = threading.Thread(target=self.prog.run_workers, name='tasklet host')
        support.run_traced(support.join_thread, t)
        self.assertEqual(self.stops(), [('line', 'worker', self.line('WORK'))] * 4)
        self.assertEqual([s.thread for s in self.server.stops], ['tasklet host'] * 4)

    def test_thread_queries_while_a_tasklet_is_stopped(self):
        me = tracer.get_current_tstate_id()
        seen = []

        def on_stop(stop, frame):
            tid = tracer.get_current_tstate_id()
            seen.append((tid, tid in tracer.get_threads(), tracer.get_curr_frame(tid) is frame,
                         frame.f_code.co_name))
        self.server.on_stop = on_stop
        tracer.set_break(self.path, self.line('WORK'), 1, 0, None, 0)
        support.run_traced(self.prog.run_workers)
        self.assertEqual(seen, [(me, True, True, 'worker')] * 4)

    def exception_stops(self, func):
        self.server.prepare(exc_mode=2)
        result = exc_support.run_isolated(func)
        return result, [(s.funcname, s.lineno) for s in
                        exc_support.exception_stops(self.server, 'taskprog.py')]

    def test_exception_caught_around_run_in_the_main_tasklet_is_not_reported(self):
        self.assertEqual(self.exception_stops(self.prog.run_failing_caught_in_main), ('caught', []))

    def test_exception_caught_inside_a_tasklet_is_not_reported(self):
        result, stops = self.exception_stops(self.prog.run_catching)
        self.assertEqual((self.prog.log, stops), (['caught inside'], []))

    def test_exception_nothing_catches_stops_at_its_raise_in_the_tasklet(self):
        result, stops = self.exception_stops(self.prog.run_failing)
        self.assertEqual(result[0], KeyError)
        self.assertEqual(stops[:1], [('failing', self.line('RAISE'))])

    def test_killing_a_tasklet_is_not_an_uncaught_exception(self):
        self.assertEqual(self.exception_stops(self.prog.run_killed), (False, []))


# Tasklets that end, or are switched away from, while traced; the tracer
# stopped and started while some wait. Stackless 2.5.1 aborts when it has
# to put back the tracing a tasklet was left with.
ENDINGS = '''
import stackless
import support
from support import tracer
server = support.server().prepare()

def short():
    return 1

def long_lived(ch):
    ch.receive()
    stackless.schedule()
    return 2

ch = stackless.channel()
tracer.start_trace()
for i in range(3):
    stackless.tasklet(short)()
waiting = stackless.tasklet(long_lived)(ch)
stackless.run()
tracer.stop_trace()
stackless.tasklet(short)()
stackless.run()
tracer.start_trace()
ch.send(None)
stackless.run()
tracer.stop_trace()
print 'ended', waiting.alive
'''


class EndingTest(support.unittest.TestCase):
    def test_tasklets_that_end_or_wait_while_traced(self):
        rc, out, err = support.run_subprocess(ENDINGS, deadline=120)
        self.assertEqual((rc, out), (0, 'ended False\n'), err)


if not support.STACKLESS:
    del TaskletTest, EndingTest


if __name__ == '__main__':
    support.main()
