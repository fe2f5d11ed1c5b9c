"""Reads its standard input: the console must leave it to the program."""
import sys

count = 0
while 1:
    line = sys.stdin.readline()
    if not line:
        break
    count = count + 1
    print 'read %d: %s' % (count, line.strip().upper())
print 'lines', count
