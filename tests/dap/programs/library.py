"""Calls into the standard library: one that calls back, one that raises
and catches inside, and one that raises what nothing catches."""
import os
import re
import shlex
import textwrap


def upper(match):
    return match.group(0).upper()  # @callback


def main():
    wrapped = textwrap.fill('one two three', 8)  # @wrap
    print "wrapped", wrapped.split('\n')  # @after-wrap
    print "sub", re.sub('n', upper, 'banana')  # @sub
    print "exists", os.path.exists('/nonexistent/velkordb')  # @exists
    print "words", shlex.split('"unclosed')  # @split


main()
