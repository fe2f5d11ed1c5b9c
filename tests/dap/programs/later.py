"""Imports a module only after it has run a while."""
print "before the import"


def use():
    import laterlib  # @use
    return laterlib.compute(21)


print "result", use()
