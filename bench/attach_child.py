"""The program the attach benchmark attaches to, started under a plain
interpreter (or launched under velkordb, to compare): python
attach_child.py STOP WORKLOAD SIZE [THREADS]. It runs the workload round
after round and writes each round's wall time, one a line, until the file
STOP exists; a thread of its own waits in C meanwhile, as in a service. With
THREADS, that many more threads wait (for --dump)."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads

done = []


def watch(stop):
    while not os.path.exists(stop):
        time.sleep(0.05)
    done.append(1)


def wait():
    while not done:
        time.sleep(0.05)


def main():
    stop = sys.argv[1]
    workload = workloads.WORKLOADS[sys.argv[2]]
    size = int(sys.argv[3])
    threads = 0
    if len(sys.argv) > 4:
        threads = int(sys.argv[4])
    watcher = threading.Thread(target=watch, args=(stop,))
    watcher.setDaemon(True)
    watcher.start()
    for i in range(threads):
        t = threading.Thread(target=wait, name='waiter-%d' % i)
        t.setDaemon(True)
        t.start()
    while not done:
        started = time.time()
        workload(size)
        sys.stdout.write('%.6f\n' % (time.time() - started))
        sys.stdout.flush()


main()
