"""Threads run one line over and over until a file appears; the adapter
may go away meanwhile.

    hammer.py THREADS GATE

Ends with exit status 3."""
import os
import sys
import threading
import time

threads = int(sys.argv[1])
gate = sys.argv[2]
done = threading.Event()
rounds = {}


def work(n):
    i = 0
    while not done.isSet():
        i = i + 1  # @hammered
        if i % 100 == 0:
            time.sleep(0.001)   # room for the main thread and the debugger's own
    rounds[n] = i


workers = [threading.Thread(target=work, args=(n,), name='worker-%d' % n)
           for n in range(threads)]
for t in workers:
    t.start()
print 'started', threads, 'workers'
sys.stdout.flush()
while not os.path.exists(gate):
    time.sleep(0.01)
done.set()
for t in workers:
    t.join()
print 'workers', len(rounds)
print 'done'
sys.exit(3)
