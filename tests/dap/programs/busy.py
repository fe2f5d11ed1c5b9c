"""A loop that never ends by itself; it says so once it is under way."""
import sys

count = 0
while count >= 0:  # @loop
    count = count + 1  # @busy
    if count == 100:
        print "spinning"
        sys.stdout.flush()
