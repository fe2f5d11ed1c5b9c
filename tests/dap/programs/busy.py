"""A loop that never ends by itself."""
import sys

count = 0
print "spinning"
sys.stdout.flush()
while count >= 0:
    count = count + 1  # @busy
