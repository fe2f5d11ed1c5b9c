"""Prints its arguments, folder and one variable of its environment, writes
to standard error and exits with 3."""
import os
import sys

print "hello", " ".join(sys.argv[1:])
print "cwd", os.getcwd()
print "value", os.environ.get('VELKORDB_TEST_VALUE')
sys.stderr.write("to stderr\n")
sys.exit(3)
