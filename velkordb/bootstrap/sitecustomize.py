# How a Python child of a debugged program comes up under the debugger.
# This folder is first on PYTHONPATH, with the contact in
# VELKORDB_SUBPROCESS, only in the children of a debugged program that
# may run a Python 2 (see velkordb/children.py). A Python 2 that runs a
# program the child runner can run execs itself under the runner. Every
# other Python (another major version, an interactive one) takes the
# bootstrap out of its path and environment and goes on as it would have.
# Either way the sitecustomize that the interpreter would have imported
# runs. Written for Python 2.4 and 3 alike.
import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPOSITORY = os.path.dirname(os.path.dirname(_HERE))
_VARIABLE = 'VELKORDB_SUBPROCESS'


def _is_runner():
    """Execs this process under the child runner when it runs a program the
    runner can run; answers whether it is the runner itself."""
    if not sys.executable:
        return False
    sys.path.insert(0, _REPOSITORY)
    try:
        from velkordb import children
    finally:
        del sys.path[0]
    argv = children.command_line()
    split = argv and children.split_command(argv)
    if not split:
        return False
    if children.is_runner(split[1]):
        return True
    command = children.runner_command(sys.executable, split[0], split[1])
    try:
        os.execv(sys.executable, command)
    except OSError:
        pass
    return False


def _forget_velkordb():
    for name in list(sys.modules.keys()):
        if name == 'velkordb' or name.startswith('velkordb.'):
            del sys.modules[name]


def _take_out():
    """The environment as it was before the bootstrap."""
    value = os.environ.pop(_VARIABLE, '')
    parts = value.split(' ', 2)
    if len(parts) == 3 and parts[2][:1] == '=':
        os.environ['PYTHONPATH'] = parts[2][1:]
    elif len(parts) == 3:
        os.environ.pop('PYTHONPATH', None)
    _forget_velkordb()


def _chain():
    """Imports the sitecustomize the interpreter would have found."""
    del sys.modules['sitecustomize']
    try:
        import sitecustomize
    except ImportError:
        pass


while _HERE in sys.path:
    sys.path.remove(_HERE)
if os.environ.get(_VARIABLE):
    if sys.version_info[0] == 2 and _is_runner():
        # The runner hides the bootstrap from the program itself.
        _forget_velkordb()
    else:
        _take_out()
_chain()
