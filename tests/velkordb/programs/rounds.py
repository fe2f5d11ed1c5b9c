"""Calls set_trace() once a round, run without the debugger: quit leaves
it running untraced, the next set_trace() starts the debugger again."""
import sys

import velkordb


def double(i):
    return i * 2


for i in range(3):
    velkordb.set_trace()
    x = double(i)
    gettrace = getattr(sys, 'gettrace', None)
    print 'round', i, x, gettrace and gettrace()
print 'end'
