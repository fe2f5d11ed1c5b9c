"""Python children started in other ways, all calling work(): through a
shell (os.system, os.popen), os.spawnv, a fork that execs this script, a
fork whose own fork is a grandchild, os.forkpty. A program that is not
Python sees the environment the program sees."""
import os
import subprocess
import sys

ME = [sys.executable, os.path.abspath(__file__)]


def work(what):
    return what  # @work


def main():
    status = os.system('%s %s system' % tuple(ME))
    print 'system status', status >> 8
    pipe = os.popen('%s %s popen' % tuple(ME))
    said = pipe.read().strip()
    pipe.close()
    print 'popen said', said
    status = os.spawnv(os.P_WAIT, sys.executable, ME + ['spawn'])
    print 'spawn status', status
    pid = os.fork()
    if pid == 0:
        os.execv(sys.executable, ME + ['exec'])
    status = os.waitpid(pid, 0)[1] >> 8
    print 'exec status', status
    pid = os.fork()
    if pid == 0:
        pid = os.fork()
        if pid == 0:
            print 'grandchild', work('grandchild')
            sys.stdout.flush()
            os._exit(6)
        os._exit(os.waitpid(pid, 0)[1] >> 8)
    status = os.waitpid(pid, 0)[1] >> 8
    print 'grandchild status', status
    pid, fd = os.forkpty()
    if pid == 0:
        print work('forkpty')
        sys.stdout.flush()
        os._exit(7)
    said = ''
    while 1:
        try:
            data = os.read(fd, 1024)
        except OSError:
            break       # the terminal's other side closed
        if not data:
            break
        said = said + data
    status = os.waitpid(pid, 0)[1] >> 8
    print 'forkpty said', said.strip(), status
    env = subprocess.Popen(['env'], stdout=subprocess.PIPE).communicate()[0]
    same = sorted(env.splitlines()) == sorted(['%s=%s' % item for item in os.environ.items()])
    print 'env as the program sees it', same


if __name__ == '__main__':
    if len(sys.argv) > 1:
        print sys.argv[1], work(sys.argv[1])
        sys.exit(len(sys.argv[1]))
    main()
