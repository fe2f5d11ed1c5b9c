"""Debugging a program that is already running: velkordb --pid PID (the
console), velkordb --dump PID (every thread's stack) and the debug
adapter's attach by process id.

The host side (process, inject, relay, cli) examines the process from
outside, runs gdb to load the native module into it and start the
bootstrap (gdbinject, boot), and then talks to the agent that the
bootstrap starts inside the program (agent, remote) over a Unix socket
that only the user can open.
"""
