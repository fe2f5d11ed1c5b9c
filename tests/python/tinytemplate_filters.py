"""Filters of the tiny template language: library code of the language
that a hook may choose to show rather than hide."""


def upper(value):
    result = str(value).upper()
    return result


def twice(value):
    result = value * 2
    return result
