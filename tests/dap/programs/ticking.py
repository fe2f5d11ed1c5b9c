"""Runs, untouched by any debugger at its start, until its standard input
ends; then says what it saw."""
import sys
import threading
import time

done = []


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
