"""Lets a debugger attach from inside: velkordb.listen(), then stops for it
with velkordb.set_trace()."""
import sys

import velkordb


def work(n):
    square = n * n  # @square
    return square


host, port = velkordb.listen(('127.0.0.1', 0))
print "listening on %s:%d" % (host, port)
sys.stdout.flush()
sys.stdin.readline()
print "square", work(7)
velkordb.set_trace()
print "traced"  # @traced
