"""Two worker threads, released one after the other by the main thread;
no step depends on timing."""
import threading

started = threading.Event()
release = threading.Event()
results = []


def compute(n):
    total = 0
    for i in range(n):
        total = total + i
    return total


def worker(n):
    started.set()
    release.wait()
    results.append(compute(n))


def failing():
    data = {'a': 1}
    return data['missing']


first = threading.Thread(target=worker, args=(4,), name='first')
first.start()
started.wait()
release.set()
first.join()
second = threading.Thread(target=failing, name='second')
second.start()
second.join()
print 'results', results
