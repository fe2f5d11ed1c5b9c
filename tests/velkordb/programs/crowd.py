"""Many threads run one line thousands of times; a breakpoint there with a
false condition must leave the program as it is.

    crowd.py THREADS ROUNDS STATUS [stdout|stderr]

Only the main thread writes, to the stream named (stdout by default), and
only while no worker runs, so the output does not depend on timing nor mix
with the debugger's at a worker's stop; it ends with sys.exit(STATUS)."""
import sys
import threading

threads = int(sys.argv[1])
rounds = int(sys.argv[2])
status = int(sys.argv[3])
out = getattr(sys, (sys.argv[4:] or ['stdout'])[0])
counts = {}
lock = threading.Lock()


def work(n):
    total = 0
    for i in range(rounds):
        total = total + i * n  # @crowded: the line the workers crowd
    lock.acquire()
    try:
        counts[n] = total
    finally:
        lock.release()


workers = []
for n in range(threads):
    workers.append(threading.Thread(target=work, args=(n,), name='worker-%d' % n))
print >>out, 'starting', len(workers), 'workers'
out.flush()
for t in workers:
    t.start()
for t in workers:
    t.join()
keys = counts.keys()
keys.sort()
for n in keys:
    print >>out, 'worker', n, 'total', counts[n]
print >>out, 'line ran', threads * rounds, 'times'
print >>out, 'done'
sys.exit(status)
