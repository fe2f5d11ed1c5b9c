"""Imported by importer.py."""


def work(n):
    doubled = n * 2
    return doubled + 1
