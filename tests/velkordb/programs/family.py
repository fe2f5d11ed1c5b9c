"""A child of each kind, all calling work(): a fork, this script again
through subprocess, a command through subprocess, a fork whose exception
nothing catches, and from 2.6 a pool of two workers. The parent waits for
each before it goes on, so that the output comes in one order."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def work(n):
    return n * 2  # @work


def main():
    pid = os.fork()
    if pid == 0:
        print 'forked', work(1)
        os._exit(3)
    status = os.waitpid(pid, 0)[1] >> 8
    print 'fork status', status
    status = subprocess.call([sys.executable, __file__, '2'])
    print 'script status', status
    command = 'import family; print "command", family.work(5)'
    status = subprocess.call([sys.executable, '-c', command], cwd=HERE)
    print 'command status', status
    pid = os.fork()
    if pid == 0:
        raise ValueError('nothing catches this')
    status = os.waitpid(pid, 0)[1] >> 8
    print 'crash status', status
    if sys.version_info >= (2, 6):
        import multiprocessing  # py24: ok
        pool = multiprocessing.Pool(2)
        results = pool.map(work, [10, 20])
        print 'pool', results
        pool.close()
        pool.join()
    result = work(3)
    print 'parent', result


if __name__ == '__main__':
    if len(sys.argv) > 1:
        print 'subprocess', work(int(sys.argv[1]))
        sys.exit(4)
    main()
