"""velkordb [options] script.py [args]: debug a Python 2 program.

Runs as "python -m velkordb" (2.7) or as a script; the repository's folder
is put on sys.path only while the debugger's modules load, so the program
sees the sys.path it would see without the debugger.
"""
import os
import sys

_here = os.path.dirname(os.path.abspath(__file__))
if sys.path and sys.path[0] and os.path.abspath(sys.path[0]) == _here:
    # Run as a file: sys.path[0] is this package's own folder, where the
    # package itself cannot be imported from. (Run with -m, the package
    # was found already.)
    sys.path[0] = os.path.dirname(_here)

from velkordb.dap import cli

if cli.wants(sys.argv[1:]):
    sys.exit(cli.main(sys.argv[1:]))

import velkordb.console

sys.exit(velkordb.console.main(sys.argv[1:]))
