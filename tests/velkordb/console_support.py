"""Support for the console's tests: sessions of velkordb and of pdb driven
command by command over pipes, and the normalisation that makes their
outputs comparable.

The console and pdb run with unbuffered output (-u), so that the output of
each command is complete when the next prompt appears.
"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import child_io

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
MAIN = os.path.join(REPOSITORY, 'velkordb', '__main__.py')
LAUNCHER = os.path.join(REPOSITORY, 'bin', 'velkordb')

VELKORDB_PROMPT = '(velkordb) '
PDB_PROMPT = '(Pdb) '

# A guard against a hung session, not a measure of anything.
DEADLOCK_GUARD = 120


class SessionEnded(Exception):
    pass


# What the interpreter itself writes differently, as the tests expect it
# from 2.5 on: module-level code is named "?" in 2.4; the messages of
# int('x') and KeyError('missing') changed in 2.5.
MODULE_CODE_NAME = compile('', '', 'exec').co_name
try:
    int('x')
except ValueError, e:
    INT_X_MESSAGE = str(e)
KEY_MISSING_MESSAGE = str(KeyError('missing'))


def without_refs_line(text):
    """Output less the "[N refs]" line that a debug interpreter before 2.7
    prints as it exits."""
    # The relayed console's session has two processes that print it.
    return re.sub(r'(^|\n)(\[\d+ refs\]\n)+$', r'\1', text)


def as_from_2_5(text):
    """A debugger's output with module-level code named as from 2.5 on
    (stack entries, engine stops, traceback lines), and no "[N refs]"."""
    text = without_refs_line(text)
    if MODULE_CODE_NAME == '?':
        text = re.sub(r'\)\?\(\)', ')<module>()', text)
        text = re.sub(r'(?<= )\?(?=:\d)', '<module>', text)
        text = re.sub(r'(?<=[=/])\?(?=/|\s|$)', '<module>', text)
        text = re.sub(r', in \?\n', ', in <module>\n', text)
    return text


def environment(extra=None):
    env = dict(os.environ)
    env['PYTHONDONTWRITEBYTECODE'] = '1'
    if extra:
        env.update(extra)
    return env


class Session(object):
    """One debugger process; command(text) sends a line and returns what
    the debugger printed up to its next prompt."""

    def __init__(self, argv, prompt, cwd=None, env=None):
        self.prompt = prompt
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, cwd=cwd, env=environment(env))
        self.buffer = ''
        self.ended = False
        self.first = self.read_to_prompt()

    def read_to_prompt(self):
        fd = self.proc.stdout.fileno()
        while not self.buffer.endswith(self.prompt):
            data = _read_some(fd)
            if data is None:
                self.kill()
                raise AssertionError('no prompt; output so far:\n' + self.buffer)
            if not data:
                self.ended = True
                break
            self.buffer = self.buffer + data
        text = self.buffer
        self.buffer = ''
        if text.endswith(self.prompt):
            text = text[:-len(self.prompt)]
        return as_from_2_5(text)

    def command(self, line):
        if self.ended:
            raise SessionEnded(line)
        try:
            self.proc.stdin.write(line + '\n')
            self.proc.stdin.flush()
        except IOError:
            self.ended = True
            raise SessionEnded(line)
        return self.read_to_prompt()

    def finish(self):
        """Closes the input; returns (remaining output, exit status)."""
        rest = ''
        try:
            self.proc.stdin.close()
        except IOError:
            pass
        if not self.ended:
            rest = self.read_to_prompt()
        while 1:
            data = self.proc.stdout.read()
            if not data:
                break
            rest = rest + data
        return as_from_2_5(rest), self.proc.wait()

    def kill(self):
        kill_process(self.proc.pid)


# VELKORDB_TEST_CONSOLE=relay: the console runs across a process boundary,
# as an attached session's does (see relayed.py).
RELAYED = os.environ.get('VELKORDB_TEST_CONSOLE') == 'relay'
RELAY = os.path.join(HERE, 'relayed.py')


def velkordb_argv(script, args=(), options=()):
    if RELAYED:
        return [sys.executable, '-u', RELAY] + list(options) + [script] + list(args)
    return [sys.executable, '-u', MAIN] + list(options) + [script] + list(args)


def launched_only(test, why):
    """True (and says so) when a test cannot run with the relayed console."""
    if RELAYED:
        sys.stderr.write('%s: not with the relayed console: %s\n' % (test.id(), why))
        return True
    return False


def pdb_argv(script, args=()):
    return [sys.executable, '-u', '-m', 'pdb', script] + list(args)


def velkordb_session(script, args=(), options=(), cwd=None, env=None):
    return Session(velkordb_argv(script, args, options), VELKORDB_PROMPT, cwd, env)


def pdb_session(script, args=(), cwd=None, env=None):
    return Session(pdb_argv(script, args), PDB_PROMPT, cwd, env)


def run(argv, stdin_text='', cwd=None, env=None):
    """A child run to its end with `stdin_text` as its input: (its output,
    stderr included, and its exit status)."""
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, cwd=cwd, env=environment(env))
    return communicate(proc, stdin_text), proc.returncode


def run_velkordb(script, stdin_text='', args=(), options=(), cwd=None, env=None):
    """A whole session with its commands on standard input: (output,
    exit status)."""
    return run(velkordb_argv(script, args, options), stdin_text, cwd, env)


def communicate(proc, stdin_text):
    """The child's output once it ends; a child still running after the
    deadlock guard is killed."""
    return as_from_2_5(exchange(proc, stdin_text)[0])


def exchange(proc, stdin_text, deadline=DEADLOCK_GUARD):
    """(output, error output) of a child run to its end with stdin_text as
    its input; see child_io.exchange."""
    return child_io.exchange(proc, stdin_text, deadline)


def kill_process(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


# ---- normalisation ----------------------------------------------------
_DEBUGGER_FRAME = re.compile(r'^[ >] (<string>|\S*bdb\.py|\S*pdb\.py)\(\d+\)')
_DEBUGGER_TRACEBACK = re.compile(r'^  File "(<string>|\S*bdb\.py|\S*pdb\.py)", line \d+')
_SAYS_HOW_TO_GO_ON = ("Running 'cont' or 'step' will restart the program",
                      "Running 'cont' or 'step' will end the program")
STEPPING = ('step', 's', 'next', 'n', 'until', 'unt', 'return', 'r', 'continue', 'c')


def drop_echo(text, line):
    """velkordb echoes a command read from a pipe after its prompt."""
    if text.startswith(line + '\n'):
        return text[len(line) + 1:]
    return text


def normalise(text):
    """A debugger's output with pdb's own frames (bdb's run and the
    <string> of its execfile) taken out of stack listings and tracebacks,
    and without the line that says what 'cont' does after a post-mortem."""
    result = []
    skip = 0
    for line in text.split('\n'):
        if skip:
            skip = skip - 1
            if line.startswith('-> ') or line.startswith('    '):
                continue
        if _DEBUGGER_FRAME.match(line) or _DEBUGGER_TRACEBACK.match(line):
            skip = 1
            continue
        if line in _SAYS_HOW_TO_GO_ON:
            continue
        result.append(line)
    return '\n'.join(result)


_ADDRESS = re.compile(r' at 0x[0-9a-fA-F]+')
_STACK_ENTRY_RETURN = re.compile(r'^([ >] \S+\(\d+\)\S*\(\))->.*$')


def without_addresses(text):
    """Object addresses differ from one process to the next."""
    return _ADDRESS.sub(' at 0x?', text)


_NEW_STYLE_ERROR = re.compile(r'^\*\*\* (\w+): \1\(.*\)$', re.M)


def as_classic_exceptions(text):
    """velkordb shows an exception by its class and arguments on every
    interpreter; 2.4's pdb shows its classic instances by address."""
    if MODULE_CODE_NAME != '?':
        return text
    return _NEW_STYLE_ERROR.sub(r'*** \1: <exceptions.\1 instance at 0x?>', text)


def without_stale_returns(text, at_return):
    """pdb keeps a frame's return value in its locals after the return
    stop, so a generator that yielded shows that value at its later stops:
    only the stop frame of a return stop (the last stack entry) keeps it."""
    lines = text.split('\n')
    entries = [i for i in range(len(lines)) if _STACK_ENTRY_RETURN.match(lines[i])]
    for i in entries:
        if at_return and i == entries[-1]:
            continue
        lines[i] = _STACK_ENTRY_RETURN.sub(r'\1', lines[i])
    return '\n'.join(lines)


def stopped_in_pdb_itself(text):
    """pdb's stop in its own frames after the script returned."""
    return bool(re.search(r'^> (<string>|\S*bdb\.py)\(\d+\)', text, re.M))


def compare_with_pdb(script, commands, cwd=None, options=()):
    """Runs the same commands in pdb and velkordb, one at a time, and
    returns [(command, pdb output, velkordb output)], normalised. Where pdb
    shows the stop that velkordb leaves out on purpose (--Call-- on a
    function's def line before its first line), pdb is stepped once more
    to reach the same place; a step command that ends in pdb's own frames
    is repeated until it leaves them. Ends at the program's end or when a
    session ends."""
    pdb = pdb_session(script, cwd=cwd)
    velkordb = velkordb_session(script, cwd=cwd, options=options)
    pairs = [('(start)', normalise(pdb.first), normalise(velkordb.first))]
    at_return = False
    try:
        for line in commands:
            try:
                theirs = pdb.command(line)
                while 1:
                    if theirs.startswith('--Call--'):
                        theirs = pdb.command('step')
                    elif stopped_in_pdb_itself(theirs) and line in STEPPING:
                        theirs = pdb.command(line)
                    else:
                        break
                ours = drop_echo(velkordb.command(line), line)
            except SessionEnded:
                break
            if line in STEPPING:
                at_return = '--Return--' in theirs.split('\n')
            theirs = without_stale_returns(without_addresses(theirs), at_return)
            ours = as_classic_exceptions(without_addresses(ours))
            finished = 'The program finished and will be restarted'
            if finished in theirs:
                pairs.append((line, normalise(theirs.split(finished)[0]),
                              normalise(ours.split('The program finished.')[0])))
                break
            pairs.append((line, normalise(theirs), normalise(ours)))
    finally:
        pdb.kill()
        velkordb.kill()
    return pairs


def differences(pairs):
    """A readable account of the pairs that differ, or ''."""
    report = []
    for line, theirs, ours in pairs:
        if theirs != ours:
            report.append('after %r\n--- pdb:\n%s\n--- velkordb:\n%s' % (line, theirs, ours))
    return '\n\n'.join(report)
PROGRAMS = os.path.join(HERE, 'programs')


class Crowd(object):
    """How the tests run programs/crowd.py, and its lines."""
    THREADS = 32
    ROUNDS = 1000
    STATUS = 3
    ARGS = [str(THREADS), str(ROUNDS), str(STATUS)]
    CROWDED = 23        # the line the workers run ROUNDS times each
    JOINS = 38          # the main thread, once every worker has started
    LAST = 45           # print 'done'
    FALSE_CONDITION = 'b crowd.py:%d, i < 0' % CROWDED
    # Worker 7 stops once, at its 101st round, while the others run.
    ONE_STOP = 'tbreak crowd.py:%d, n == 7 and i == 100' % CROWDED
    STARTING = 'starting %d workers\n' % THREADS
    EXITED = 'The program exited via sys.exit(). Exit status: %d\n' % STATUS
    MODES = ((), ('--no-fast-running',))    # fast running on and off


def read_until(fd, text, got=''):
    """`got` and what `fd` gives after it, up to and including `text` (and
    whatever came with it)."""
    while text not in got:
        data = _read_some(fd)
        if data is None:
            raise AssertionError('no %r; output so far:\n%s' % (text, got))
        if not data:
            raise AssertionError('ended before %r; output:\n%s' % (text, got))
        got = got + data
    return got


def read_to_end(fd):
    """Everything `fd` gives until its end."""
    got = ''
    while 1:
        data = _read_some(fd)
        if data is None:
            raise AssertionError('no end of output; so far:\n%s' % got)
        if not data:
            return as_from_2_5(got)
        got = got + data


def _read_some(fd, timeout=DEADLOCK_GUARD):
    """What one read gives ('' at the end), or None when nothing came
    within `timeout` seconds."""
    if not select.select([fd], [], [], timeout)[0]:
        return None
    try:
        return os.read(fd, 65536)
    except OSError:
        return ''       # a terminal whose other side has closed


class Workspace(object):
    """A temporary folder (its real path) holding a copy of the test
    programs."""

    def __init__(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix='velkordb-test-'))
        for name in os.listdir(PROGRAMS):
            if name.endswith('.py'):
                shutil.copy(os.path.join(PROGRAMS, name), self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        folder = os.path.dirname(path)
        if not os.path.isdir(folder):
            os.makedirs(folder)
        f = open(path, 'w')
        try:
            f.write(text)
        finally:
            f.close()
        return path

    def cleanup(self):
        shutil.rmtree(self.dir, True)


class WorkspaceTest(unittest.TestCase):
    """A test with a fresh copy of the test programs in self.work."""

    def setUp(self):
        self.work = Workspace()

    def tearDown(self):
        self.work.cleanup()

    def run_commands(self, program, commands, options=(), args=(), stdin_tail=''):
        """velkordb on one of the programs with the commands as its input:
        (output, exit status)."""
        return run_velkordb(self.work.path(program), '\n'.join(commands) + '\n' + stdin_tail,
                            args=args, options=options, cwd=self.work.dir)

    def assertIn_(self, part, text):
        self.assertTrue(part in text, 'missing %r in:\n%s' % (part, text))




class PtySession(object):
    """velkordb on a pseudo-terminal, as a user at a terminal runs it."""

    def __init__(self, script, cwd, args=(), options=(), env=None):
        import pty
        argv = velkordb_argv(script, args, options)
        extra = {'TERM': 'xterm'}
        extra.update(env or {})
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                env = environment(extra)
                if 'NO_COLOR' not in extra:
                    env.pop('NO_COLOR', None)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        self.buffer = ''

    def read_until(self, text, again=None):
        """Everything printed up to and including `text`. With `again`, that
        is typed once more whenever nothing came for a few seconds."""
        waited = 0
        while text not in self.buffer:
            if again is None:
                wait = DEADLOCK_GUARD
            else:
                wait = 3
            data = _read_some(self.fd, wait)
            if data is None:
                waited = waited + wait
                if again is None or waited >= DEADLOCK_GUARD:
                    raise AssertionError('no %r; output so far:\n%s' % (text, self.buffer))
                self.send(again)
                continue
            if not data:
                raise AssertionError('ended before %r; output:\n%s' % (text, self.buffer))
            self.buffer = self.buffer + data
        end = self.buffer.index(text) + len(text)
        result = self.buffer[:end]
        self.buffer = self.buffer[end:]
        return as_from_2_5(result)

    def send(self, text):
        os.write(self.fd, text)

    def command(self, line, prompt=VELKORDB_PROMPT):
        self.send(line + '\n')
        return self.read_until(prompt)

    def wait(self):
        """The exit status, once the output is read to its end."""
        while 1:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                break
            if not data:
                break
            self.buffer = self.buffer + data
        status = os.waitpid(self.pid, 0)[1]
        os.close(self.fd)
        return os.WEXITSTATUS(status)

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
