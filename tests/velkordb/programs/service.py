"""A long-running program for the attach tests: python service.py MODE STOP
waits in the state MODE until the file STOP exists, then prints what a
debugger could have left behind. Its output must be the same whether a
debugger attached to it and left or not."""
import os
import signal
import sys
import thread
import time

MODE = sys.argv[1]
STOP = sys.argv[2]
PATH = sys.path[:]
counter = 0


def stopped():
    return os.path.exists(STOP)


def when_stopped(action):
    """Runs action() in a thread of the thread module once STOP exists."""
    def watch():
        while not stopped():
            time.sleep(0.02)
        action()
    thread.start_new_thread(watch, ())


def spin():
    global counter
    while 1:
        counter = counter + 1
        if counter % 20000 == 0 and stopped():
            return


def nap():
    while not stopped():
        time.sleep(0.05)


def sockets():
    count = 0
    for name in os.listdir('/proc/self/fd'):
        try:
            if os.readlink('/proc/self/fd/' + name).startswith('socket:'):
                count = count + 1
        except OSError:
            pass
    return count


def os_threads():
    return len(os.listdir('/proc/self/task'))


def ready():
    sys.stdout.write('ready %s\n' % MODE)
    sys.stdout.flush()


def main():
    if MODE == 'sleep':
        ready()
        while not stopped():
            time.sleep(0.05)
    elif MODE == 'select':
        import select
        r, w = os.pipe()
        when_stopped(lambda: os.write(w, 'x'))
        ready()
        select.select([r], [], [], 600)
    elif MODE == 'recv':
        import socket
        a, b = socket.socketpair()
        when_stopped(lambda: b.send('x'))
        ready()
        a.recv(1)
        a.close()
        b.close()
    elif MODE == 'loop':
        ready()
        spin()
    elif MODE == 'ccall':
        # A call into C that holds the interpreter lock for a while each time.
        ready()
        while not stopped():
            sum(xrange(3000000))
    elif MODE == 'lock':
        lock = thread.allocate_lock()
        lock.acquire()
        when_stopped(lock.release)
        ready()
        lock.acquire()
    elif MODE == 'threads':
        import threading
        workers = []
        for i in range(50):
            if i % 2:
                target = spin
            else:
                target = nap
            workers.append(threading.Thread(target=target, name='worker-%d' % i))
        for t in workers:
            t.start()
        ready()
        for t in workers:
            t.join()
        while not stopped():
            time.sleep(0.05)
        time.sleep(0.2)
    time.sleep(0.2)     # the threads of when_stopped have ended
    report()


def report():
    gettrace = getattr(sys, 'gettrace', None)
    if gettrace is not None:
        print 'trace', gettrace()
    print 'sigint default', signal.getsignal(signal.SIGINT) is signal.default_int_handler
    if sys.version_info >= (2, 5):
        # On 2.4 threading, which the debugger imports, registers its exit
        # function through atexit, as the program's own import would.
        print 'exitfunc', hasattr(sys, 'exitfunc')
    print 'sys.path same', sys.path == PATH
    print 'import', __import__.__class__.__name__, getattr(__import__, '__module__', None)
    print 'sockets', sockets()
    print 'os threads', os_threads()
    print 'main names', sorted([n for n in globals().keys() if 'velkor' in n.lower()])
    import threading
    print 'current', threading.currentThread().getName()
    print 'threads', sorted([t.getName() for t in threading.enumerate()])
    sys.stdout.flush()


main()
