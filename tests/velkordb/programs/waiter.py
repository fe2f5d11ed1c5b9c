"""The main thread waits in C, in Thread.join() or Lock.acquire() (the
argument says which), while a worker runs Python code."""
import sys
import threading

go = [True]
lock = threading.Lock()
how = sys.argv[1]


def work():
    n = 0
    while go[0]:
        n = n + 1
    if how == 'lock':
        lock.release()


lock.acquire()
worker = threading.Thread(target=work, name='worker')
worker.start()
sys.stdout.write('waiting\n')
sys.stdout.flush()
if how == 'lock':
    lock.acquire()
else:
    worker.join()
print 'done waiting'
