"""Breakpoints, steps, variables and evaluation."""
import sys


class Point(object):

    def __init__(self, x, y):
        self.x = x
        self.y = y


def add(a, b):
    result = a + b  # @add
    return result  # @add-return


def loop(n):
    total = 0
    for i in range(n):
        total = total + i  # @loop
    return total


def main():
    items = [1, 'two', (3,)]
    mapping = {'one': 1, 'two': [2, 2]}
    point = Point(3, 4)
    big = range(1000)
    value = add(2, 3)  # @call
    print "value", value  # @after-call
    print "loop", loop(10)  # @print-loop
    print "point", point.x, point.y
    return value


main()  # @main-call
