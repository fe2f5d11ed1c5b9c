"""A small program for the example tracer to step through."""


def square(n):
    result = n * n
    return result


def total_of_squares(limit):
    total = 0
    for i in range(limit):
        total += square(i)
    return total


def main():
    value = total_of_squares(3)
    message = 'sum of squares: %d' % value
    return message
