"""velkordb's version: the one place it is written. setup.py reads it, and
`velkordb --version` shows it."""
VERSION = '0.1.0'
