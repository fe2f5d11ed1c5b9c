"""Runs, untouched by any debugger at its start, until its standard input
ends; then says what it saw."""
import os
import sys
import threading
import time

done = []


def sockets():
    found = []
    for fd in os.listdir('/proc/self/fd'):
        try:
            if os.readlink('/proc/self/fd/' + fd).startswith('socket:'):
                found.append(fd)
        except OSError:
            pass
    return found


SOCKETS = sockets()     # the standard streams may be sockets


def watch():
    sys.stdin.read()
    done.append(1)


watcher = threading.Thread(target=watch, name='watcher')
watcher.setDaemon(True)
watcher.start()
print 'ready'
sys.stdout.flush()
n = 0
while not done:
    n = n + 1  # @tick
    try:
        {}['missing']  # @raise
    except KeyError:
        pass
    time.sleep(0.01)
print 'ticked', n > 0
print 'trace', getattr(sys, 'gettrace', lambda: None)()  # 2.6 on
print 'current', threading.currentThread().getName()
time.sleep(0.2)     # the debugger's threads that were leaving have left
print 'sockets as before', sockets() == SOCKETS
