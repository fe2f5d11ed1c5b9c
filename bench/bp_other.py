"""The other file of the benchmark: breakpoints are set here, on line numbers
that the workloads either never run or run often. It is imported so that the
breakpoints resolve to a loaded module, as they do in a real session. Nothing
here runs during a measurement."""


def untouched(value):
    total = 0
    for item in range(value):
        total += item
    return total


class Untouched(object):
    def method(self, value):
        return untouched(value) + 1


def first_code_line():
    """The line of the first statement of untouched(), for bdb, which only
    takes breakpoints on lines that exist."""
    return untouched.func_code.co_firstlineno + 1
