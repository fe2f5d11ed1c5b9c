"""Ends with sys.exit and the status given as its argument."""
import sys

status = int(sys.argv[1])
print 'argv', sys.argv
print 'file', __file__
print 'path0', sys.path[0]
sys.exit(status)
