"""Two threads that reach the same line while both are alive."""
import threading

go = threading.Event()
# Before 2.6 Thread.start() returns before the thread runs: each says it
# does, so that both exist before either reaches the line.
running = threading.Semaphore(0)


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
    running.acquire()
go.set()
for t in threads:
    t.join()
print "done"
