"""Loops that breakpoints count in: conditions on locals, globals and
attributes, ignore counts and temporary breakpoints, compared with pdb."""
LIMIT = 3


class Box(object):
    def __init__(self):
        self.count = 0


def tally(n):
    box = Box()
    total = 0
    for i in range(n):
        box.count = box.count + 1
        total = total + i
    return total


def main():
    print tally(6)
    print tally(4)


main()
