"""Runs until told to stop: the program Ctrl-C pauses."""
import sys

n = 0
go = True
sys.stdout.write('running\n')
sys.stdout.flush()
while go:
    n = n + 1
print 'stopped with go', go
