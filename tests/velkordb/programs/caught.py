"""Exceptions that are caught, re-raised and raised again."""


def inner(n):
    if n < 0:
        raise ValueError('negative: %d' % n)
    return n


def middle(n):
    try:
        return inner(n)
    except ValueError:
        raise


def outer(values):
    good = []
    for v in values:
        try:
            good.append(middle(v))
        except ValueError, e:
            good.append(str(e))
    return good


print outer([1, -2, 3, -4])
