"""What run_bench.py and frontends.py both use: medians, ratios and their
text, the failures a run records, and callgrind's counts."""
import re


def median(values):
    values = sorted(values)
    if not values:
        return None
    mid = len(values) // 2
    if len(values) % 2:
        return values[mid]
    return (values[mid - 1] + values[mid]) / 2.0


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return None
    return float(a) / b


def fmt(value, spec='%.3f'):
    if value is None:
        return '-'
    return spec % value


class Failure(object):
    def __init__(self, what, text):
        self.what = what
        self.text = text


def callgrind_total(path):
    """The instruction count of a callgrind output file."""
    total = None
    f = open(path)
    try:
        for line in f:
            match = re.match(r'(summary|totals):\s*(\d+)', line)
            if match:
                total = int(match.group(2))
    finally:
        f.close()
    return total
