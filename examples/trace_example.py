"""Traces examples/program.py with a minimal debug server and prints every
stop: it steps into the first calls, over the loop's later calls, and out
of the last one.

Run it with the interpreter the module was built for:
    build/run-python examples/trace_example.py
"""
import os
import sys
import __builtin__

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

MODULE_NAME = os.environ.get('TVELKOR_MODULE', 'tvelkor%d%d' % sys.version_info[:2])
tracer = __import__(MODULE_NAME)

import program  # noqa: E402  (the program to debug)

PROGRAM_FILE = os.path.basename(program.__file__).replace('.pyc', '.py')


class MinimalServer(object):
    """Answers each stop with a step command; stops outside the program
    (this file's own lines) are stepped through without printing."""

    def __init__(self):
        self.squares_entered = 0

    def install_thread_hooks_cb(self, flag):
        pass

    def idle_cb(self):
        pass

    def quit_cb(self):
        pass

    def line_cb(self, frame, changed_breakpoints):
        self.stop('line', frame)

    def return_cb(self, frame, value, changed_breakpoints):
        self.stop('return', frame, value)

    def exception_cb(self, frame, exc_info, changed_breakpoints):
        self.stop('exception', frame, exc_info[0].__name__)

    def stop(self, event, frame, extra=None):
        filename = os.path.basename(frame.f_code.co_filename).replace('.pyc', '.py')
        if filename != PROGRAM_FILE:
            tracer.step_into()
            return
        where = '%s:%d' % (filename, frame.f_lineno)
        detail = extra is not None and '  -> %r' % (extra,) or ''
        print '%-14s %-18s %-6s%s' % (where, frame.f_code.co_name, event, detail)
        tracer.step_into()
        if frame.f_code.co_name == 'total_of_squares' and event == 'line' and \
                'square(i)' in source_line(frame):
            self.squares_entered += 1
            if self.squares_entered > 1:
                tracer.step_over()    # the first call was seen: step over the rest
        elif frame.f_code.co_name == 'square' and event == 'line':
            tracer.step_out()         # straight to square's return


def source_line(frame):
    import linecache
    return linecache.getline(frame.f_code.co_filename, frame.f_lineno)


def main():
    server = MinimalServer()
    tracer.init(0.0, 0, server.install_thread_hooks_cb, server.idle_cb, server.line_cb,
                server.return_cb, server.exception_cb, server.quit_cb, None,
                __builtin__.__import__, None, {os.path.abspath(__file__): 1})
    tracer.set_autoquit(0)
    print 'stepping through %s' % PROGRAM_FILE
    tracer.start_trace()
    try:
        tracer.step_into()
        result = program.main()
    finally:
        tracer.stop_trace()
    print 'program returned %r' % (result,)


if __name__ == '__main__':
    main()
