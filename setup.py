"""Installs velkordb into the Python 2 interpreter that runs this script.

    python setup.py install [--prefix DIR | --home DIR | --user]
    python -m pip install .      (2.7; or velkordb-VERSION.tar.gz from "setup.py sdist")

It builds the native tracer for that interpreter, with the compiler and
flags the interpreter was built with (CMake is only the developers' build),
under the name that interpreter's build needs (tvelkor27, tvelkor26pydebug,
tvelkor25pydebugstackless, ...), and puts it inside the velkordb package,
where the installed debugger looks for it. It runs on Python 2.4 to 2.7,
with setuptools when the interpreter has it and distutils alone otherwise.
"""
import os
import sys

if sys.version_info[0] != 2 or sys.version_info[:2] < (2, 4):
    sys.stderr.write('velkordb debugs Python 2.4 to 2.7 and installs into one of them, '
                     'not into Python %d.%d\n' % tuple(sys.version_info[:2]))
    sys.exit(1)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from velkordb import loader, version    # the sources', not an installed copy
del sys.path[0]

try:
    from setuptools import setup, Extension
    from setuptools.command.install import install as base_install
    # An egg must be unpacked: the loader imports the module from a folder.
    SETUPTOOLS_OPTIONS = {'zip_safe': False}
    SDIST_OPTIONS = {}
except ImportError:
    from distutils.core import setup, Extension
    from distutils.command.install import install as base_install
    # distutils before 2.7 would make the next sdist from the MANIFEST that
    # an earlier one left, missing the files added since.
    SETUPTOOLS_OPTIONS = {}
    SDIST_OPTIONS = {'force_manifest': 1}
from distutils.command.build_ext import build_ext as base_build_ext
from distutils.command.install import install as plain_install
from distutils.errors import CompileError

MODULE = loader.module_name()

# Flags every build of the module takes (CMake gives the same): no C++
# exceptions, RTTI or exported symbols beyond the init function.
EXTENSION_FLAGS = ['-fno-exceptions', '-fno-rtti', '-fvisibility=hidden']
# The newest C++ the code may use, by the names that compilers since g++
# 4.4 know it by. The first one the compiler accepts is taken.
STANDARD_FLAGS = [['-std=c++11'], ['-std=c++0x']]
# Flags of the interpreter's own build that are for C only: g++ warns
# about each of them on every file. Its C standard (-std=gnu89 and such)
# goes too: the C++ standard takes its place.
C_ONLY_FLAGS = ['-Wstrict-prototypes', '-Wmissing-prototypes', '-Wdeclaration-after-statement']


def for_cxx(args):
    return [arg for arg in args if arg not in C_ONLY_FLAGS and not arg.startswith('-std=')]


def native_files(suffix):
    """The files under src/ whose names end in `suffix`, as paths from this
    folder, sorted."""
    found = []
    for folder, subfolders, files in os.walk(os.path.join(HERE, 'src')):
        subfolders.sort()
        files.sort()
        for name in files:
            if name.endswith(suffix):
                found.append(os.path.join(folder, name)[len(HERE) + 1:])
    return found


def python_files():
    """(packages, package_data) for everything under velkordb/: a folder with
    an __init__.py is a package; the Python files of one without (the
    bootstrap a child's interpreter finds on its path) go with the package
    above it."""
    packages, data = [], {}
    top = os.path.join(HERE, 'velkordb')
    for folder, subfolders, files in os.walk(top):
        subfolders.sort()
        relative = folder[len(HERE) + 1:]
        if '__init__.py' in files:
            packages.append(relative.replace(os.sep, '.'))
            continue
        owner = os.path.dirname(relative)
        while owner.replace(os.sep, '.') not in packages:
            owner = os.path.dirname(owner)
        names = data.setdefault(owner.replace(os.sep, '.'), [])
        for name in sorted(files):
            if name.endswith('.py'):
                names.append(os.path.join(relative[len(owner) + 1:], name))
    return packages, data


PACKAGES, PACKAGE_DATA = python_files()


def accepted_standard(compiler, folder):
    """The first of STANDARD_FLAGS that `compiler` accepts, or no flag."""
    probe = os.path.join(folder, 'standard_probe.cpp')
    compiler.mkpath(folder)
    f = open(probe, 'w')
    try:
        f.write('int velkordb_probe(int x) { return x + 1; }\n')
    finally:
        f.close()
    for flags in STANDARD_FLAGS:
        try:
            compiler.compile([probe], extra_postargs=flags)
        except CompileError:
            continue
        return flags
    return []


class build_ext(base_build_ext):
    """build_ext with the flags C++ needs on the interpreter's C compiler
    settings."""

    def build_extensions(self):
        compiler = self.compiler
        for attr in ('compiler_so', 'compiler'):
            args = getattr(compiler, attr, None)
            if args:
                setattr(compiler, attr, for_cxx(args))
        standard = accepted_standard(compiler, os.path.join(self.build_temp, 'probe'))
        for ext in self.extensions:
            ext.extra_compile_args = standard + ext.extra_compile_args
        base_build_ext.build_extensions(self)


class install(base_install):
    """Always a plain install of files into the prefix, as distutils does,
    also where setuptools would make an egg of it (and refuse a prefix
    that is not on sys.path)."""

    def run(self):
        plain_install.run(self)


def read_file(name):
    f = open(os.path.join(HERE, name))
    try:
        return f.read()
    finally:
        f.close()


setup(
    name='velkordb',
    version=version.VERSION,
    description='A debugger for Python 2 programs, on a native tracer',
    long_description=read_file('README.md'),
    packages=PACKAGES,
    package_data=PACKAGE_DATA,
    ext_modules=[Extension('velkordb.' + MODULE, native_files('.cpp'),
                           include_dirs=['src'],
                           define_macros=[('TVELKOR_MODULE_NAME', MODULE)],
                           extra_compile_args=EXTENSION_FLAGS,
                           depends=native_files('.h'))],
    scripts=['scripts/velkordb'],
    cmdclass={'build_ext': build_ext, 'install': install},
    # Each interpreter builds in a folder of its own (2.7 and 2.7 debug
    # share a platform name), and every build starts afresh: two
    # interpreters with one module name (a 2.7.5 and a 2.7.18, one of them
    # with 4-byte unicode) need their own module, and a virtualenv its own
    # interpreter in the command's first line.
    options={'build': {'build_base': os.path.join('build-setup', MODULE), 'force': 1},
             'sdist': SDIST_OPTIONS},
    classifiers=['Programming Language :: Python :: 2',
                 'Programming Language :: C++',
                 'Topic :: Software Development :: Debuggers',
                 'Operating System :: POSIX :: Linux'],
    **SETUPTOOLS_OPTIONS)
