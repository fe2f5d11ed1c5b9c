"""Does not compile."""
print "before"
def (
