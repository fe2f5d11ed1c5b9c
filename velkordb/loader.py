"""Imports the native tracer built for the running interpreter.

One module file exists per interpreter build; its name carries the version,
whether the interpreter is a debug build and whether it is Stackless:
tvelkor27, tvelkor26pydebug, tvelkor25pydebugstackless. The loader looks for
it in $TVELKOR_BUILD when that is set, then on sys.path, then in the
repository's build folders: build-26pydebug (and so on, where
"make PYTHON2=..." builds for that interpreter), then build. It changes
neither sys.path nor sys.modules beyond the one module it loads.
"""
import imp
import os
import sys

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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
        return ('velkordb: cannot load the native tracer module %s: %s\n'
                'velkordb: looked in %s\n'
                'velkordb: build it with "make module" (for another interpreter: '
                'make module PYTHON2=/path/to/python), or set TVELKOR_BUILD to '
                'its folder\n' % (self.module_name, self.reason, ', '.join(self.places)))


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


def search_places(name=None):
    """The folders searched for the module `name` (this interpreter's by
    default), in order. sys.path stands as one entry."""
    if name is None:
        name = module_name()
    places = []
    env = os.environ.get('TVELKOR_BUILD')
    if env:
        places.append(os.path.abspath(env))
    places.append('sys.path')
    places.append(os.path.join(REPOSITORY, 'build-' + name[len('tvelkor'):]))
    places.append(os.path.join(REPOSITORY, 'build'))
    return places


def locate(name=None):
    """The file of the module `name` (this interpreter's by default) that
    load() would try first, or None; imports nothing."""
    if name is None:
        name = module_name()
    for place in search_places(name):
        if place == 'sys.path':
            path = None
        else:
            path = [place]
        try:
            found = imp.find_module(name, path)
        except ImportError:
            continue
        if found[0] is not None:
            found[0].close()
        return found[1]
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
        if place == 'sys.path':
            path = None
        else:
            path = [place]
        try:
            found = imp.find_module(name, path)
        except ImportError:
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
