"""The command lines of the protocol side of velkordb:

    velkordb --dap                 the debug adapter on standard input/output
    velkordb --dap --port N        ... on 127.0.0.1:N, a session per connection
    velkordb --listen [HOST:]PORT [--wait-for-client] script.py [args]
                                   the program, waiting for an editor to attach
"""
import sys

USAGE = """velkordb --dap [--port N]
velkordb --listen [HOST:]PORT [--wait-for-client] script.py [args ...]"""

_SERVER_OPTIONS = ('--dap', '--listen', '--connect', '--child')
# Options of either command line that take a value as the next argument.
_VALUED = ('-c', '-x', '--catch', '--python', '--restart-state', '--port', '--listen',
           '--connect')


def wants(argv):
    """Whether a command line is one of these (rather than the console's):
    one of their options comes before the script, in any order."""
    args = list(argv)
    while args and args[0].startswith('-') and args[0] != '--':
        option = args.pop(0)
        if option.split('=', 1)[0] in _SERVER_OPTIONS:
            return True
        if option in _VALUED and args:
            args.pop(0)
    return False


def main(argv):
    if argv[:1] == ['--child'] or '--dap' not in argv:
        from velkordb.dap import server
        return server.main(argv)
    port = None
    args = list(argv)
    while args:
        option = args.pop(0)
        if option == '--dap':
            continue
        if option == '--port' and args:
            value = args.pop(0)
        elif option.startswith('--port='):
            value = option.split('=', 1)[1]
        elif option == '--python' and args:
            args.pop(0)      # read by bin/velkordb
            continue
        elif option.startswith('--python='):
            continue
        else:
            sys.stderr.write('velkordb: unexpected %s\nusage: %s\n' % (option, USAGE))
            return 2
        try:
            port = int(value)
        except ValueError:
            port = -1
        if not 0 <= port < 65536:
            sys.stderr.write('velkordb: --port needs a port number, not %s\n' % value)
            return 2
    from velkordb.dap import adapter
    if port is None:
        return adapter.serve_stdio()
    return adapter.serve_port(port)
