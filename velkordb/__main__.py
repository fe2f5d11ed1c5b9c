"""velkordb [options] script.py [args]: debug a Python 2 program.

Runs as "python -m velkordb" (2.7), "python -m velkordb.__main__" (2.5,
2.6), as a script, or through main() from the installed velkordb command.
Run as a file, the package's parent folder takes the place of the
package's own folder on sys.path, and the program to debug is given its own
sys.path[0] before it starts.
"""
import os
import sys


def main(argv=None):
    """The velkordb command line; returns the exit status."""
    if argv is None:
        argv = sys.argv[1:]
    from velkordb.dap import cli
    if cli.wants(argv):
        return cli.main(argv)
    import velkordb.console
    return velkordb.console.main(argv)


if __name__ == '__main__':
    _here = os.path.dirname(os.path.abspath(__file__))
    if sys.path and sys.path[0] and os.path.abspath(sys.path[0]) == _here:
        # Run as a file: sys.path[0] is this package's own folder, where the
        # package itself cannot be imported from. (Run with -m, the package
        # was found already.)
        sys.path[0] = os.path.dirname(_here)
    sys.exit(main())
