"""Installing velkordb as its users do, with the interpreter under test, into
temporary folders: the sdist holds what the build needs and nothing of the
tests or the build folders; setup.py install from the unpacked sdist
(--prefix, --home) and, with setuptools, bdist_egg; where the interpreter
has pip, pip install of a clean checkout (into a prefix, and into a
virtualenv when `virtualenv` is installed) and of the sdist (--user). Each
installed velkordb command (its module needs no C++ runtime), run from
another folder with a clean environment, shows its version and stops at a
breakpoint, with the native module loaded from beside the installed
package, even with a checkout's build folder on PYTHONPATH and in
TVELKOR_BUILD."""
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, REPOSITORY)
from velkordb import loader, version

VERSION = version.VERSION
MODULE = loader.module_name()
PYTHON_DIR = 'python%d.%d' % sys.version_info[:2]
# The checkout's own folders that no install reads (its build folders may
# be written by other tests while this one copies the checkout).
NOT_SOURCES = re.compile(r'^(build.*|dist|MANIFEST|.*\.egg-info|\.git|node_modules|.*\.pyc)$')

PROGRAM = """def double(x):
    y = x * 2
    return y
answer = double(21)
print 'result', answer
"""


def run(argv, cwd=None, env=None):
    """(output with stderr, exit status) of a child with no input."""
    proc = subprocess.Popen(argv, stdin=open(os.devnull), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, cwd=cwd, env=env)
    out = proc.communicate()[0]
    return out, proc.returncode


def clean_env(scratch, **extra):
    """An environment as a user's shell gives it: none of the test's
    variables, but PYTHONPATH and TVELKOR_BUILD that still lead to the
    checkout's build folder (the installed velkordb must not load its
    module from there)."""
    env = {'PATH': '/usr/bin:/bin', 'HOME': scratch, 'LANG': 'C'}
    env['PYTHONPATH'] = os.environ.get('PYTHONPATH', '')
    env['TVELKOR_BUILD'] = env['PYTHONPATH'].split(os.pathsep)[0]
    for name, value in extra.items():
        env[name] = value
    return env


def has_pip():
    if sys.version_info[:2] < (2, 7):
        return False     # no -m for a package's module; the pips that ran there are gone
    return run([sys.executable, '-m', 'pip', '--version'])[1] == 0


def which(name):
    for folder in os.environ.get('PATH', '').split(os.pathsep):
        candidate = os.path.join(folder, name)
        if folder and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    return None


def python_files(package):
    """The .py files under a package folder, as paths from it, sorted."""
    found = []
    for folder, subfolders, files in os.walk(package):
        for name in files:
            if name.endswith('.py'):
                found.append(os.path.join(folder, name)[len(package) + 1:])
    found.sort()
    return found


def copy_sources(destination):
    """The checkout as a fresh clone has it: its folders less the builds'."""
    for folder, subfolders, files in os.walk(REPOSITORY):
        subfolders[:] = [name for name in subfolders if not NOT_SOURCES.match(name)]
        target = os.path.join(destination, folder[len(REPOSITORY) + 1:])
        if not os.path.isdir(target):
            os.makedirs(target)
        for name in files:
            if not NOT_SOURCES.match(name):
                shutil.copy2(os.path.join(folder, name), target)


_sdist = []


def sdist():
    """The path of the sdist that this interpreter makes (made once), from
    a copy of the checkout: sdist writes its file lists beside setup.py,
    and other runs of this test may be making theirs in the checkout."""
    if not _sdist:
        folder = tempfile.mkdtemp(prefix='velkordb-sdist-')
        sources = os.path.join(folder, 'checkout')
        copy_sources(sources)
        out, status = run([sys.executable, 'setup.py', 'sdist', '--formats=gztar', '-d', folder],
                          cwd=sources)
        path = os.path.join(folder, 'velkordb-%s.tar.gz' % VERSION)
        if status != 0 or not os.path.isfile(path):
            raise AssertionError('setup.py sdist failed:\n' + out)
        _sdist.append(path)
    return _sdist[0]


class Install(unittest.TestCase):

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='velkordb-install-')
        self.work = os.path.join(self.scratch, 'work')
        os.mkdir(self.work)
        f = open(os.path.join(self.work, 'prog.py'), 'w')
        f.write(PROGRAM)
        f.close()

    def tearDown(self):
        shutil.rmtree(self.scratch, True)

    def unpacked_sdist(self):
        archive = tarfile.open(sdist())
        try:
            for member in archive.getmembers():
                archive.extract(member, self.scratch)
        finally:
            archive.close()
        return os.path.join(self.scratch, 'velkordb-' + VERSION)

    def check_installed(self, bin_dir, site, env, python=sys.executable):
        """The installed command runs on `python`, from another folder, and
        debugs with the module installed beside its package."""
        command = os.path.join(bin_dir, 'velkordb')
        self.assertEqual(open(command).readline().strip(), '#!' + python)
        # Every part of the package, also those only attaching or a
        # followed child's interpreter imports.
        self.assertEqual(python_files(os.path.join(site, 'velkordb')),
                         python_files(os.path.join(REPOSITORY, 'velkordb')))
        out, status = run([command, '--version'], self.work, env)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.startswith('velkordb %s\n' % VERSION), out)
        out, status = run([command, '-c', 'break prog.py:2', '-c', 'continue', '-c', 'p x',
                           '-c', 'p __import__("sys").modules["%s"].__file__' % MODULE,
                           '-c', 'p __import__("velkordb").__file__', '-c', 'continue',
                           'prog.py'], self.work, env)
        self.assertEqual(status, 0, out)
        stop = '> %s(2)double()\n-> y = x * 2\n' % os.path.join(os.path.realpath(self.work), 'prog.py')
        self.assertTrue(stop in out, out)
        self.assertTrue('(velkordb) p x\n21\n' in out, out)
        self.assertTrue('result 42\n' in out, out)
        package = os.path.join(os.path.realpath(site), 'velkordb')
        shown = re.findall(r"^'(.*)'$", out, re.M)
        self.assertEqual(len(shown), 2, out)
        self.assertEqual(os.path.dirname(os.path.realpath(shown[0])), package, out)
        self.assertEqual(os.path.dirname(os.path.realpath(shown[1])), package, out)
        if sys.version_info[:2] >= (2, 5):
            main = 'velkordb'
            if sys.version_info[:2] < (2, 7):
                main = 'velkordb.__main__'
            out, status = run([python, '-m', main, '--version'], self.work, env)
            self.assertEqual((status, out[:len(VERSION) + 10]), (0, 'velkordb %s\n' % VERSION),
                             out)

    def test_sdist_holds_the_build_and_no_tests(self):
        archive = tarfile.open(sdist())
        try:
            names = [name.split('/', 1)[1] for name in archive.getnames() if '/' in name]
        finally:
            archive.close()
        native = []
        for folder, subfolders, files in os.walk(os.path.join(REPOSITORY, 'src')):
            for name in files:
                native.append(os.path.join(folder, name)[len(REPOSITORY) + 1:])
        for name in native + ['setup.py', 'README.md', 'scripts/velkordb', 'velkordb/loader.py',
                              'velkordb/version.py', 'velkordb/dap/adapter.py']:
            self.assertTrue(name in names, (name, names))
        for name in names:
            top = name.split('/')[0]
            self.assertFalse(top in ('tests', 'bench', 'examples', 'transparency', 'editors',
                                     'bin', 'cmake', '.ci') or top.startswith('build'), name)
            self.assertFalse(re.search(r'\.(so|o|pyc|vsix)$', name), name)

    def test_setup_py_install(self):
        sources = self.unpacked_sdist()
        cases = [('--prefix', os.path.join('lib', PYTHON_DIR, 'site-packages')),
                 ('--home', os.path.join('lib', 'python'))]
        for option, lib in cases:
            root = os.path.join(self.scratch, option[2:])
            out, status = run([sys.executable, 'setup.py', 'install', option + '=' + root],
                              sources, clean_env(self.scratch))
            self.assertEqual(status, 0, out)
            site = os.path.join(root, lib)
            module = os.path.join(site, 'velkordb', MODULE + '.so')
            self.assertTrue(os.path.isfile(module), out)
            # No C++ runtime at all, so none newer than an old system's.
            data = open(module, 'rb').read()
            for runtime in ('libstdc++', 'GLIBCXX_', 'CXXABI_'):
                self.assertFalse(runtime in data, runtime)
            env = clean_env(self.scratch,
                            PYTHONPATH=site + os.pathsep + os.environ.get('PYTHONPATH', ''))
            self.check_installed(os.path.join(root, 'bin'), site, env)

    def test_bdist_egg(self):
        # A binary package of this interpreter's build, where setuptools is.
        if run([sys.executable, '-c', 'import setuptools'])[1] != 0:
            return
        sources = self.unpacked_sdist()
        dist = os.path.join(self.scratch, 'eggs')
        out, status = run([sys.executable, 'setup.py', 'bdist_egg', '-d', dist], sources,
                          clean_env(self.scratch))
        self.assertEqual(status, 0, out)
        eggs = os.listdir(dist)
        self.assertEqual(len(eggs), 1, eggs)
        archive = zipfile.ZipFile(os.path.join(dist, eggs[0]))
        try:
            names = archive.namelist()
        finally:
            archive.close()
        package = ['velkordb/' + name for name in python_files(os.path.join(REPOSITORY, 'velkordb'))]
        for name in package + ['velkordb/%s.so' % MODULE, 'EGG-INFO/not-zip-safe',
                               'EGG-INFO/scripts/velkordb']:
            self.assertTrue(name in names, (name, names))

    def test_pip_install_a_checkout_and_the_sdist(self):
        if not has_pip():
            return
        checkout = os.path.join(self.scratch, 'checkout')
        copy_sources(checkout)
        prefix = os.path.join(self.scratch, 'prefix')
        user = os.path.join(self.scratch, 'user')
        site = os.path.join(prefix, 'lib', PYTHON_DIR, 'site-packages')
        user_site = os.path.join(user, 'lib', PYTHON_DIR, 'site-packages')
        pip = [sys.executable, '-m', 'pip', 'install', '--no-index', '--no-cache-dir',
               '--disable-pip-version-check']
        # Into a prefix, from the checkout's folder.
        env = clean_env(self.scratch)
        out, status = run(pip + ['--prefix', prefix, '.'], checkout, env)
        self.assertEqual(status, 0, out)
        self.check_installed(os.path.join(prefix, 'bin'), site, clean_env(
            self.scratch, PYTHONPATH=site + os.pathsep + os.environ.get('PYTHONPATH', '')))
        # For the user, from the sdist.
        env = clean_env(self.scratch, PYTHONUSERBASE=user)
        out, status = run(pip + ['--user', sdist()], self.work, env)
        self.assertEqual(status, 0, out)
        self.check_installed(os.path.join(user, 'bin'), user_site, env)

    def test_pip_install_into_a_virtualenv(self):
        virtualenv = which('virtualenv')
        if not has_pip() or virtualenv is None:
            return
        venv = os.path.join(self.scratch, 'venv')
        env = clean_env(self.scratch)
        # --no-seed, then the interpreter's own ensurepip: no download.
        out, status = run([virtualenv, '--quiet', '--no-seed', '--no-periodic-update',
                           '--python', sys.executable, venv], self.scratch, env)
        if status != 0:
            return       # a virtualenv too new for this Python: nothing to test with
        python = os.path.join(venv, 'bin', 'python')
        out, status = run([python, '-m', 'ensurepip'], self.scratch, env)
        if status != 0:
            return       # an interpreter without ensurepip (before 2.7.9)
        checkout = os.path.join(self.scratch, 'checkout')
        copy_sources(checkout)
        out, status = run([python, '-m', 'pip', 'install', '--no-index', '--no-cache-dir',
                           '--disable-pip-version-check', '.'], checkout, env)
        self.assertEqual(status, 0, out)
        site = os.path.join(venv, 'lib', PYTHON_DIR, 'site-packages')
        self.check_installed(os.path.join(venv, 'bin'), site, env, python)


if __name__ == '__main__':
    try:
        unittest.main()
    finally:
        if _sdist:
            shutil.rmtree(os.path.dirname(_sdist[0]), True)
