"""Runs until the front end pauses it and clears `go`."""
import os

n = 0
go = True
open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'running'), 'w').close()
while go:
    n = n + 1
print 'paused and released'
