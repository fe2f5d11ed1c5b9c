"""Completion, Set Value, Jump to Cursor, Step Into Target and Restart
Frame, from the editor."""


class Basket(object):

    def __init__(self, items):
        self.items = items
        self.owner = 'ann'

    def total(self):
        return sum(self.items)

    def size(self):
        return len(self.items)
    size = property(size)


def double(x):
    return x * 2  # @double


def square(x):
    return x * x  # @square


def combine(a, b):
    return a + b


def count(n):
    seen = 0  # @count-first
    for i in range(n):
        seen = seen + 1  # @count-loop
    return seen


def reassign(n):
    n = n + 1
    return n  # @reassign


def main():
    basket = Basket([1, 2, 3])
    prices = {'apple': 3, 'pear': 5, 7: 'seven'}
    result = combine(double(2), square(3))  # @calls
    print "result", result
    log = []
    log.append('first')  # @jump-from
    log.append('second')
    print "log", log  # @jump-to
    print "count", count(3)
    print "reassign", reassign(1)
    print "basket", basket.owner, prices['apple']  # @end


main()
