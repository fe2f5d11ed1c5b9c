"""Forks a child that waits until the file named by its argument exists;
the parent waits for the child (the attach test of a debugged program's
child)."""
import os
import sys
import time

STOP = sys.argv[1]
pid = os.fork()
if pid == 0:
    while not os.path.exists(STOP):
        time.sleep(0.02)
    print 'child done'
    sys.stdout.flush()
    os._exit(0)
os.waitpid(pid, 0)
print 'parent done'
