"""python velkordb/dap/__main__.py [--port N]: the debug adapter, for
editors that start it with an interpreter and a script (on 2.7 also
"python -m velkordb.dap"). With no arguments it speaks on standard input
and output; other arguments are those of velkordb's --dap and --listen.
"""
import os
import sys

if not globals().get('__package__'):
    # Run as a file: sys.path[0] is this package's own folder.
    _here = os.path.dirname(os.path.abspath(__file__))
    _top = os.path.dirname(os.path.dirname(_here))
    if sys.path and os.path.abspath(sys.path[0] or os.curdir) == _here:
        sys.path[0] = _top
    else:
        sys.path.insert(0, _top)

from velkordb.dap import cli

_args = sys.argv[1:]
if not cli.wants(_args):
    _args = ['--dap'] + _args
sys.exit(cli.main(_args))
