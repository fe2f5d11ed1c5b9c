"""Two threads that reach the same line while both are alive."""
import threading

go = threading.Event()


def work(name):
    go.wait()
    value = name.upper()  # @work
    return value


threads = [threading.Thread(target=work, args=(name,), name=name)
           for name in ('alpha', 'beta')]
for t in threads:
    t.start()
go.set()
for t in threads:
    t.join()
print "done"
