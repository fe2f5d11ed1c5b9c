"""A child process that passes the parent's breakpoint."""
import os
import sys


def work(who):
    return who  # @work


pid = os.fork()
if pid == 0:
    work('child')
    print "child done"
    sys.stdout.flush()
    os._exit(0)
os.waitpid(pid, 0)
print "parent", work('parent')
