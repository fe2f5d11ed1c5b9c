"""Calls, a class, a generator, an imported module and a caught exception:
the program the console's stops are compared with pdb's on."""
import helper


class Counter(object):
    def __init__(self, start):
        self.value = start

    def bump(self, by):
        self.value = self.value + by
        return self.value


def squares(limit):
    for i in range(limit):
        yield i * i


def risky(x):
    try:
        return 10 / x
    except ZeroDivisionError:
        return None


def main():
    c = Counter(2)
    total = 0
    for s in squares(3):
        total = total + c.bump(s)
    label = helper.describe(total)
    results = [risky(2), risky(0)]
    return label, results


if __name__ == '__main__':
    print main()
