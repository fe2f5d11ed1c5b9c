"""Runs a program under the engine with a front end that prints what it is
told, one line per call, for test_engine.py. As a debug adapter would use
the engine: no console.

    engine_harness.py SCENARIO SCRIPT [ACTION ...]

Each stop takes the next ACTION (default 'continue'); the scenario may set
breakpoints and answer stops its own way.
"""
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from velkordb import engine as enginemod
from velkordb import loader


def say(*parts):
    # The marker finds the line among the program's own output.
    sys.__stdout__.write('@@ ' + ' '.join([str(p) for p in parts]) + '\n')
    sys.__stdout__.flush()


def where(frame):
    return '%s:%d' % (frame.f_code.co_name, frame.f_lineno)


class Recorder(enginemod.Frontend):

    def __init__(self, actions):
        self.actions = actions
        self.on_stop = None

    def stopped(self, stop):
        say('stopped', stop.reason, stop.event, where(stop.frame),
            'thread=%d' % stop.thread.number,
            'bps=%s' % ','.join([str(bp.number) for bp in stop.breakpoints]),
            'errors=%s' % ','.join(['%d:%s' % (bp.number, e[0].__name__)
                                    for bp, e in stop.condition_errors]),
            'deleted=%s' % ','.join([str(bp.number) for bp in stop.deleted]),
            'stack=%s' % '/'.join([f.f_code.co_name for f, line in stop.stack]))
        if self.on_stop is not None:
            return self.on_stop(stop)
        if self.actions:
            return self.actions.pop(0)
        return 'continue'

    def breakpoint_changed(self, bp):
        say('breakpoint_changed', bp.number, 'hits=%d' % bp.hits, 'deleted=%d' % bp.deleted,
            'verified=%d' % bp.verified)

    def module_loaded(self, filename):
        if filename.startswith(os.path.dirname(SCRIPT)):
            say('module_loaded', os.path.basename(filename))

    def thread_started(self, info):
        say('thread_started', info.number, info.name)

    def thread_exited(self, info):
        say('thread_exited', info.number, info.name)

    def exited(self, status, how):
        say('exited', status, how)

    def internal_error(self, exc_info):
        say('internal_error', exc_info[0].__name__, exc_info[1])


def scenario_plain(engine, frontend):
    pass


def scenario_breakpoints(engine, frontend):
    here = os.path.dirname(SCRIPT)
    engine.add_breakpoint(os.path.join(here, 'shapes.py'), 11, condition='by > 0')
    engine.add_breakpoint(os.path.join(here, 'helper.py'), 6, temporary=True)
    engine.add_breakpoint(os.path.join(here, 'shapes.py'), 22, condition='nosuch')
    say('verified', [(b.number, b.verified) for b in engine.breakpoints()])
    try:
        engine.add_breakpoint(os.path.join(here, 'shapes.py'), 4)
    except enginemod.BreakpointError, e:
        say('refused', e.kind)
    try:
        engine.add_breakpoint(os.path.join(here, 'shapes.py'), 11, condition='by >')
    except enginemod.BreakpointError, e:
        say('refused', e.kind)


def scenario_hook(engine, frontend):
    here = os.path.dirname(SCRIPT)
    seen = []

    def log_point(bp, frame):
        # As a debug adapter's log message: say it, never stop.
        say('log', frame.f_code.co_name, frame.f_locals['by'])
        return False

    def every_second(bp, frame):
        seen.append(1)
        return len(seen) % 2 == 0
    engine.add_breakpoint(os.path.join(here, 'shapes.py'), 11, hook=log_point)
    engine.add_breakpoint(os.path.join(here, 'shapes.py'), 31, hook=every_second)


def scenario_pending(engine, frontend):
    here = os.path.dirname(SCRIPT)
    bp = engine.add_breakpoint(os.path.join(here, 'later.py'), 5)
    say('verified', bp.verified)


def scenario_other_thread(engine, frontend):
    """The front end answers stops from its own thread, as an adapter's
    reader thread would: the stopped thread waits on a queue."""
    import Queue
    requests = Queue.Queue()
    answers = Queue.Queue()

    def adapter():
        while 1:
            stop = requests.get()
            if stop is None:
                return
            say('adapter sees', engine.evaluate(stop.frame, 'sorted(locals().keys())'))
            say('adapter threads', [(t.number, t.name) for t in engine.threads()])
            answers.put('step')
    reader = threading.Thread(target=adapter, name='adapter')
    reader.setDaemon(True)
    engine.ignore_thread(reader)
    reader.start()

    def on_stop(stop):
        if stop.frame.f_code.co_name != 'describe':
            return 'continue'
        requests.put(stop)
        return answers.get()
    frontend.on_stop = on_stop
    here = os.path.dirname(SCRIPT)
    engine.add_breakpoint(os.path.join(here, 'helper.py'), 6)


def scenario_pause(engine, frontend):
    """pause() from another thread while the program runs; the program
    tells a harness thread when it is running through a file."""
    marker = os.path.join(os.path.dirname(SCRIPT), 'running')

    def pauser():
        import time
        while not os.path.exists(marker):
            time.sleep(0.01)
        engine.pause()
    t = threading.Thread(target=pauser, name='pauser')
    t.setDaemon(True)
    engine.ignore_thread(t)
    t.start()

    def on_stop(stop):
        if stop.reason == 'pause':
            engine.execute(stop.frame, 'go = False')
        return 'continue'
    frontend.on_stop = on_stop


def scenario_own_threads(engine, frontend):
    """Threads of the front end's own, left out by their idents, that end
    before the program starts its threads: the program's threads may be
    given those idents and are debugged all the same."""
    import thread
    own = []
    for n in range(4):
        done = thread.allocate_lock()
        done.acquire()

        def run(done=done):
            engine.ignore_thread()
            own.append(thread.get_ident())
            engine.end_ignored_thread()
            done.release()
        thread.start_new_thread(run, ())
        done.acquire()

    def thread_started(info):
        say('thread_started', info.number, info.name, 'ident-of-own=%d' % (info.ident in own))
    frontend.thread_started = thread_started


def scenario_unstarted_thread(engine, frontend):
    """A thread state that carries the main thread's ident, as a thread
    that has not begun has on 2.7: the main thread is numbered 1 and
    listed once all the same."""
    import tvelkor_testhelp
    tvelkor_testhelp.new_thread_state()

    def on_stop(stop):
        # 'first' may be listed still at the second stop: join() returns
        # before the thread has quite ended.
        say('threads', [(t.number, t.name) for t in engine.threads() if t.name != 'first'])
        return 'continue'
    frontend.on_stop = on_stop


def scenario_options(engine, frontend):
    """The module's options while the program runs; the arguments say
    which to turn off, as the console's switches do."""
    for name in frontend.actions:
        engine.set_options(**{name: False})
    frontend.actions = []

    def on_stop(stop):
        in_force = engine.tracer.set_options({})
        say('options', sorted([(name, in_force[name]) for name in engine.options]))
        return 'continue'
    frontend.on_stop = on_stop


SCRIPT = None


def main():
    global SCRIPT
    scenario, script = sys.argv[1], sys.argv[2]
    SCRIPT = os.path.abspath(script)
    frontend = Recorder(sys.argv[3:])
    engine = enginemod.Engine(frontend, loader.load())
    globals()['scenario_' + scenario](engine, frontend)
    status = engine.run_script(script, [])
    say('run_script returned', status)
    return status


if __name__ == '__main__':
    sys.exit(main())
