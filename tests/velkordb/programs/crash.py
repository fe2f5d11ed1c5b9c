"""Fails with an exception that nothing catches, three calls deep."""
import sys


def parse(text):
    fields = text.split(',')
    return int(fields[1])


def load(lines):
    values = []
    for line in lines:
        values.append(parse(line))
    return values


def main():
    lines = ['a,1', 'b,2', 'c,x']
    return load(lines)


print 'loaded', main()
