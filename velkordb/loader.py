"""Imports the native tracer built for the running interpreter.

One module file exists per interpreter build; its name carries the version,
whether the interpreter is a debug build and whether it is Stackless:
tvelkor27, tvelkor26pydebug, tvelkor25pydebugstackless. An installed
velkordb (setup.py, pip) looks only beside itself, in this package's folder,
where the installer put the module built for its interpreter: never in a
checkout's build. In a checkout the loader looks in $TVELKOR_BUILD when that
is set, on sys.path, then in the checkout's build folders: build-26pydebug
(and so on, where "make PYTHON2=..." builds for that interpreter), then
build, and last in the package's folder. It changes neither sys.path nor
sys.modules beyond the one module it loads.
"""
import imp
import os
import sys

PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(PACKAGE_DIR)


class LoaderError(ImportError):
    """The native module could not be found or loaded. `module_name` is the
    name looked for, `places` the folders tried, `reason` what failed."""

    def __init__(self, module_name, places, reason):
        ImportError.__init__(self, '%s: %s' % (module_name, reason))
        self.module_name = module_name
        self.places = places
        self.reason = reason


    def report(self):
        """What the user is told: the module, where it was looked for, and
        how to build it."""
        if in_checkout():
            remedy = ('build it with "make module" (for another interpreter: '
                      'make module PYTHON2=/path/to/python), or set TVELKOR_BUILD to '
                      'its folder')
        else:
            remedy = ('install velkordb with this interpreter (%s -m pip install '
                      'velkordb-VERSION.tar.gz, or %s setup.py install in its sources), '
                      'which builds the module for it' % (sys.executable, sys.executable))
        return ('velkordb: cannot load the native tracer module %s: %s\n'
                'velkordb: looked in %s\n'
                'velkordb: %s\n' % (self.module_name, self.reason, ', '.join(self.places),
                                    remedy))


def load_or_report():
    """load() for a command line: the module, or None once the error is
    written to stderr."""
    try:
        return load()
    except LoaderError, e:
        sys.stderr.write(e.report())
        return None


def module_name():
    """The name of the native module for this interpreter."""
    name = 'tvelkor%d%d' % sys.version_info[:2]
    if hasattr(sys, 'gettotalrefcount'):
        name = name + 'pydebug'
    if _is_stackless():
        name = name + 'stackless'
    return name


def _is_stackless():
    if 'stackless' in sys.modules:
        return True
    try:
        imp.find_module('stackless')
    except ImportError:
        return False
    return True


def in_checkout():
    """Whether this package runs from a checkout of its sources, rather than
    from where an installer put it."""
    return os.path.isfile(os.path.join(REPOSITORY, 'src', 'module', 'velkormodule.cpp'))


def search_places(name=None):
    """The folders searched for the module `name` (this interpreter's by
    default), in order. sys.path stands as one entry."""
    if name is None:
        name = module_name()
    places = []
    if in_checkout():
        env = os.environ.get('TVELKOR_BUILD')
        if env:
            places.append(os.path.abspath(env))
        places.append('sys.path')
        places.append(os.path.join(REPOSITORY, 'build-' + name[len('tvelkor'):]))
        places.append(os.path.join(REPOSITORY, 'build'))
    places.append(PACKAGE_DIR)
    return places


def locate(name=None):
    """The file of the module `name` (this interpreter's by default) that
    load() would try first, or None; imports nothing."""
    if name is None:
        name = module_name()
    for place in search_places(name):
        found = find_in(name, place)
        if found is not None:
            if found[0] is not None:
                found[0].close()
            return found[1]
    return None


def find_in(name, place):
    """imp.find_module's answer for `name` in one of search_places(), or
    None where it is not there."""
    if place == 'sys.path':
        path = None
    else:
        path = [place]
    try:
        return imp.find_module(name, path)
    except ImportError:
        return None


def load_file(path):
    """The native module from a file found by locate(), in this process;
    the one loaded already if there is one. Raises LoaderError."""
    name = module_name()
    if name in sys.modules:
        return sys.modules[name]
    try:
        return imp.load_dynamic(name, path)
    except ImportError, e:
        raise LoaderError(name, [os.path.dirname(path)], 'could not be loaded (%s)' % e)


def load():
    """Returns the native module, importing it on first use. Raises
    LoaderError naming the module and the places searched."""
    name = module_name()
    if name in sys.modules:
        return sys.modules[name]
    places = search_places(name)
    failures = []
    for place in places:
        found = find_in(name, place)
        if found is None:
            continue
        try:
            try:
                return imp.load_module(name, found[0], found[1], found[2])
            except ImportError, e:
                failures.append('%s: %s' % (found[1], e))
        finally:
            if found[0] is not None:
                found[0].close()
    if failures:
        reason = 'found but could not be loaded (%s)' % '; '.join(failures)
    else:
        reason = 'not found'
    raise LoaderError(name, places, reason)
