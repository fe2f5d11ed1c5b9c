"""Two threads that reach the same line while both are alive."""
import threading

running = threading.Semaphore(0)
go = threading.Event()


def work(name):
    running.release()
    go.wait()
    value = name.upper()  # @work
    return value


threads = [threading.Thread(target=work, args=(name,), name=name)
           for name in ('alpha', 'beta')]
for t in threads:
    t.start()
for t in threads:
    running.acquire()   # until 2.6, start() returns before the thread runs
go.set()
for t in threads:
    t.join()
print "done"
