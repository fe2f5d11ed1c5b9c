"""Registers exit functions, which must run after the debugger has ended."""
import atexit
import sys


def report():
    sys.stdout.write('exit function, import %s\n' % __builtins__.__import__.__name__)

atexit.register(report)
print 'main done'
