"""Prints its arguments, writes to standard error and exits with 3."""
import sys

print "hello", " ".join(sys.argv[1:])
sys.stderr.write("to stderr\n")
sys.exit(3)
