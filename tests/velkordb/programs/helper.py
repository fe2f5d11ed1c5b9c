"""Imported by shapes.py."""
PREFIX = 'total'


def describe(value):
    text = '%s=%d' % (PREFIX, value)
    return text.upper()
