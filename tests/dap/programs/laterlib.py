"""Imported late by later.py."""


def compute(x):
    y = x * 2  # @compute
    return y
