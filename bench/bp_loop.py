"""The program of the breakpoint benchmarks, run under the console and the
debug adapter: one loop in one function, which times itself and prints
"LOOP <seconds>". frontends.py sets its breakpoints by the markers below.

    bp_loop.py ROUNDS
"""
import sys
import time

try:
    # The benchmark's native helper, when the build is on the path: its
    # call is what callgrind counts the instructions of.
    from bench_nulltrace import measured_call
except ImportError:
    def measured_call(function):
        return function()


def work(rounds):
    seen = []
    total = 0
    started = time.time()
    for i in xrange(rounds):
        total += i                      # the loop's line
    elapsed = time.time() - started
    if total < 0:
        seen.append(total)              # a line never run
    return elapsed


def main():
    rounds = int(sys.argv[1])
    elapsed = measured_call(lambda: work(rounds))
    sys.stdout.write('LOOP %.6f\n' % elapsed)
    sys.stdout.flush()


if __name__ == '__main__':
    main()
