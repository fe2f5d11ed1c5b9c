"""An exception that nothing catches, after one that is caught."""


def check(n):
    try:
        int('x')  # @caught
    except ValueError:
        pass
    if n > 2:
        raise KeyError('too big: %d' % n)  # @raise
    return n


def run():
    for n in range(5):
        check(n)  # @call


run()
