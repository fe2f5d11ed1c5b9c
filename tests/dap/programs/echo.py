"""Echoes the lines of its standard input."""
import sys

while 1:
    line = sys.stdin.readline()
    if not line:
        break
    print "got", line.strip()  # @got
    sys.stdout.flush()
print "bye"
