"""Calls the debugger itself: set_trace, post_mortem and pm."""
import sys

import velkordb


def compute(a):
    b = a * 3
    velkordb.set_trace()
    c = b + 1
    return c


def handled():
    try:
        {}['absent']
    except KeyError:
        velkordb.post_mortem()
    return 'went on'


result = compute(2)
print 'compute', result
result = handled()
print 'handled', result
try:
    1 / 0
except ZeroDivisionError:
    sys.last_traceback = sys.exc_info()[2]
velkordb.pm()
print 'end'
