"""The console debugger: pdb's commands over the debug server engine.

Console is a cmd.Cmd whose do_* methods are the commands (their doc strings
are the help) and the engine's front end: the engine calls stopped() in the
stopped thread, the console reads commands until one resumes the program,
and returns what to do. Every message the user sees is written here.

main(argv) is the command line: velkordb [options] script.py [args].
"""
import __builtin__
import cmd
import optparse
import os
import pprint
import repr as reprlib
import shlex
import signal
import sys
import tempfile
import textwrap
import thread
import traceback
import types

from velkordb import children
from velkordb import tabcompletion
from velkordb import engine as enginemod
from velkordb import interrupts
from velkordb import loader
from velkordb import source
from velkordb import syntax
from velkordb import text as textmod
from velkordb import version
from velkordb.breakpoints import BreakpointError


_saferepr_maker = reprlib.Repr()
_saferepr_maker.maxstring = 200
_saferepr = _saferepr_maker.repr

# The step commands a command list may end with (pdb's rule).
RESUMING = ('do_continue', 'do_step', 'do_next', 'do_return', 'do_until', 'do_quit',
            'do_jump')

HIGHLIGHT = '\x1b[7m'
NORMAL = '\x1b[0m'

# Said once for each child process that runs Python.
CHILD_STARTED = 'process %d started; it runs without the debugger; velkordb --pid %d attaches to it'


def _exc_repr(value):
    """repr of an exception value as from 2.5 on, where exceptions are
    new-style: 2.4's classic instances would show only their address."""
    if type(value) is types.InstanceType and isinstance(value, Exception):
        return '%s%r' % (value.__class__.__name__, tuple(getattr(value, 'args', ())))
    return repr(value)


# How the catch command names each exception mode.
_MODE_WORDS = {'unhandled': 'unhandled', 'always': 'all', 'never': 'no'}


def _uncaught_text(exc_type, exc_value):
    """The exception's line as its traceback will show it."""
    return _exception_line(exc_type, enginemod.exception_instance(exc_type, exc_value))


def _exception_line(exc_type, exc_value):
    """An exception as the last line of its traceback shows it."""
    return ''.join(traceback.format_exception_only(exc_type, exc_value)).strip()


def _is_terminal(stream):
    try:
        return os.isatty(stream.fileno())
    except (AttributeError, ValueError, IOError, OSError):
        return False


class Console(enginemod.Frontend, tabcompletion.Completion, cmd.Cmd):

    def __init__(self, stdin=None, stdout=None, commands=None, color=True, terminal=None):
        """`terminal` says whether the user types at a terminal, for
        streams that are not one themselves (a console served over a
        socket); by default the streams tell."""
        cmd.Cmd.__init__(self, 'tab', stdin, stdout)
        self.engine = None              # set by whoever makes the engine with this front end
        self.prompt = '(velkordb) '
        real_terminal = _is_terminal(self.stdin) and _is_terminal(self.stdout)
        if terminal is None:
            terminal = real_terminal
        self.terminal = terminal
        self.use_rawinput = real_terminal
        self.text_encoding = textmod.input_encoding(self.stdin)
        # In a program the debugger did not start (set_trace, an attached
        # process), quit leaves the program running.
        self.detaching = False
        self.highlight = self.terminal and os.environ.get('TERM', '') not in ('', 'dumb')
        self.colors = self.highlight and color and not os.environ.get('NO_COLOR')
        self.rc_lines = list(commands or [])
        self.aliases = {}
        self.displaying = {}
        self.bp_commands = {}         # number -> [command lines]
        self.bp_silent = {}
        self.bp_doprompt = {}
        self.parsed = {}              # command line -> cmd's parse of it
        self.commands_defining = False
        self.commands_bnum = None
        self.lock = thread.allocate_lock()
        self.interacting = None       # ident of the thread at the prompt
        self.watcher = None           # the thread that hears Ctrl-C (see interrupts)
        self.interrupt_program = False    # a Ctrl-C the program is to receive
        self.last_thread = None
        self.launch = None            # how to start the program again
        self.pid = os.getpid()
        self.forget()

    # ================================================================
    # Output
    # ================================================================
    # The print statement, as pdb's: the program shares the stream, and
    # its pending soft space comes before the debugger's line.
    def message(self, text=''):
        print >>self.stdout, text

    def error(self, text):
        print >>self.stdout, '***', text

    # ================================================================
    # The front end
    # ================================================================
    def stopped(self, stop):
        self.lock.acquire()
        try:
            self.interacting = thread.get_ident()
            try:
                return self.interaction(stop)
            finally:
                self.interacting = None
                self.forget()
                # Shown before the program writes again (a console served
                # over a socket shows it a moment later).
                self.flush_output()
        finally:
            self.lock.release()

    def internal_error(self, exc_info):
        self.error('Internal error of the debugger: %s' % _exception_line(exc_info[0], exc_info[1]))

    def process_started(self, pid):
        # In one write, as message() would print it: the child may be
        # writing to the same stream.
        line = CHILD_STARTED % (pid, pid) + '\n'
        if getattr(self.stdout, 'softspace', 0):
            line = ' ' + line
            self.stdout.softspace = 0
        self.stdout.write(line)

    def program_exec(self, path, python):
        """Said by the process that execs, which may be a child holding a
        copy of the parent's unwritten output: written past that buffer."""
        if not python:
            return
        text = CHILD_STARTED % (os.getpid(), os.getpid()) + '\n'
        try:
            os.write(self.stdout.fileno(), text)
        except (AttributeError, ValueError, IOError, OSError):
            self.message(text[:-1])

    def exited(self, status, how):
        if how == 'end':
            self.message('The program finished.')
        elif how == 'exit':
            self.message('The program exited via sys.exit(). Exit status: %s' % status)

    def forget(self):
        self.stop = None
        self._unread = None
        self._stack = []
        self._curindex = 0
        self.curframe = None
        self.curframe_locals = None
        self.viewed = None
        self.viewed_tasklet = None
        self.lineno = None
        self.action = None

    def setup(self, stop):
        self.forget()
        self.stop = stop
        if stop.live:
            # The stop's own frame is the current one; its stack is read
            # when a command first needs it.
            self._unread = stop
            self.curframe = stop.frame
        else:
            self.stack = stop.stack
            self.curindex = stop.index
            if self.stack:
                self.curframe = self.stack[self.curindex][0]
            else:
                self.curframe = stop.frame
        self.curframe_locals = self.curframe.f_locals

    def _read_stack(self):
        stop = self._unread
        if stop is not None:
            self._unread = None
            self._stack = stop.stack
            self._curindex = stop.index

    def _get_stack(self):
        self._read_stack()
        return self._stack

    def _set_stack(self, stack):
        self._read_stack()
        self._stack = stack

    def _get_curindex(self):
        self._read_stack()
        return self._curindex

    def _set_curindex(self, index):
        self._read_stack()
        self._curindex = index

    stack = property(_get_stack, _set_stack)
    curindex = property(_get_curindex, _set_curindex)

    def interaction(self, stop):
        self.setup(stop)
        if not stop.live and self.engine is not None and self.engine.exit_how == 'exception':
            self._print_traceback(stop.exc_info)
            if stop.raise_seen:
                # Shown at its raise already: it ends the program, as its
                # traceback says.
                return 'continue'
            self.message('Uncaught exception. Entering post mortem debugging')
            self.message("Running 'cont' or 'step' will end the program")
        self._print_stop_header(stop)
        if stop.reason == 'breakpoint' and self._run_bp_commands(stop):
            return self.action or 'continue'
        self.print_stack_entry(self.stack[self.curindex])
        self._run_loop()
        return self.action or 'continue'

    def _print_traceback(self, exc_info):
        tb = self.engine.program_traceback(exc_info[2])
        try:
            self.stdout.flush()
        except (IOError, ValueError):
            pass    # the console's output is gone; the traceback is the program's own
        traceback.print_exception(exc_info[0], exc_info[1], tb, None, sys.stderr)
        sys.stderr.flush()

    def _print_stop_header(self, stop):
        number = stop.thread.number
        if (self.last_thread is None and number != 1) or \
                (self.last_thread is not None and number != self.last_thread):
            self.message('[Thread %d (%s)]' % (number, stop.thread.name))
        self.last_thread = number
        for bp in stop.deleted:
            self.message('Deleted breakpoint %d' % bp.number)
        for bp, error in stop.condition_errors:
            self.error('Breakpoint %d: the condition %s raised %s: %s'
                       % (bp.number, bp.condition, enginemod.exception_name(error[0]), error[1]))
        if stop.event == 'return' and stop.live:
            self.message('--Return--')
        elif stop.event == 'exception' and stop.live:
            exc_type, exc_value = stop.exc_info[:2]
            if stop.reason == 'exception' and self.engine.exception_mode == 'unhandled' and \
                    not self._always_class(exc_type):
                self.message('--Uncaught exception--')
                self.message(_uncaught_text(exc_type, exc_value))
            else:
                if stop.reason == 'exception':
                    self.message('--Exception--')
                self.message(enginemod.exception_name(exc_type) + ': ' + _saferepr(exc_value))

    def _always_class(self, exc_type):
        """Whether the exception's class is one to stop at always: such a
        stop does not say that nothing catches it."""
        for cls, rule in self.engine.class_rules():
            if rule == 'always':
                try:
                    if issubclass(exc_type, cls):
                        return True
                except TypeError:
                    pass     # a string exception
        return False

    def _run_bp_commands(self, stop):
        """Runs the command lists of the breakpoints that stopped the
        program; true when the prompt is not wanted (pdb's rule)."""
        for bp in stop.breakpoints:
            if bp.number in self.bp_commands:
                number = bp.number
                break
        else:
            return False
        saved_lastcmd = self.lastcmd
        for line in self.bp_commands[number]:
            if self.onecmd(line) and self.action is None:
                self.action = 'continue'
        self.lastcmd = saved_lastcmd
        if not self.bp_silent.get(number):
            self.print_stack_entry(self.stack[self.curindex])
        if self.bp_doprompt.get(number, True) and self.action is None:
            self._run_loop()
        return True

    def _run_loop(self):
        while 1:
            try:
                self.cmdloop()
                return
            except KeyboardInterrupt:
                self.message('--KeyboardInterrupt--')

    # ================================================================
    # Reading commands
    # ================================================================
    def cmdloop(self, intro=None):
        self.preloop()
        completer = self._set_completer()
        try:
            done = None
            while not done:
                line = self._read_command()
                line = self.precmd(line)
                done = self.onecmd(line)
                done = self.postcmd(done, line)
                if os.getpid() != self.pid:
                    # A command forked: the child runs on without the prompt.
                    done = True
        finally:
            self._restore_completer(completer)
        self.postloop()

    def _read_command(self):
        if self.cmdqueue:
            return self.cmdqueue.pop(0)
        if self.rc_lines:
            line = self.rc_lines.pop(0)
            if not isinstance(line, _Quiet):
                self.message(self.prompt + line)
            return str(line)
        if self.use_rawinput:
            try:
                return self._terminal_input(self.prompt)
            except EOFError:
                return 'EOF'
        self.stdout.write(self.prompt)
        self.stdout.flush()
        line = self.stdin.readline()
        if not line:
            return 'EOF'
        line = line.rstrip('\r\n')
        if not self.terminal:
            self.message(line)
        return line

    def _terminal_input(self, prompt):
        """A line typed at the terminal (raw_input, with readline's editing
        and history)."""
        saved = sys.stdin, sys.stdout
        sys.stdin, sys.stdout = self.stdin, self.stdout
        try:
            try:
                return raw_input(prompt)
            except KeyboardInterrupt:
                # The cursor is still on the line being typed.
                self.message()
                raise
        finally:
            sys.stdin, sys.stdout = saved

    def _set_completer(self):
        if not self.use_rawinput:
            return None
        try:
            import readline
        except ImportError:
            return None
        old = readline.get_completer(), readline.get_completer_delims()
        readline.set_completer(self.complete)
        readline.set_completer_delims(tabcompletion.DELIMITERS)
        readline.parse_and_bind(self.completekey + ': complete')
        return (readline, old)

    def _restore_completer(self, saved):
        if saved is not None:
            readline, (completer, delimiters) = saved
            readline.set_completer(completer)
            readline.set_completer_delims(delimiters)

    def preloop(self):
        frames = self.displaying.get(self.curframe)
        if not frames:
            return
        for expression, old in frames.items():
            new = self._value_or_error(expression)
            try:
                changed = new is not old and new != old
            except:
                changed = True      # the program's comparison failed
            if changed:
                frames[expression] = new
                self.message('display %s: %s  [old: %s]'
                             % (expression, _display_repr(new), _display_repr(old)))

    def parseline(self, line):
        """cmd's parse of a line, kept: a breakpoint's command list runs the
        same lines at every stop."""
        parsed = self.parsed.get(line)
        if parsed is None:
            if len(self.parsed) >= 256:
                self.parsed.clear()
            parsed = self.parsed[line] = cmd.Cmd.parseline(self, line)
        return parsed

    def precmd(self, line):
        """Aliases and the ';;' separator, as pdb's."""
        if not line.strip():
            return line
        args = line.split()
        # Each alias expands once in a line, as in a shell: a name met again
        # ("alias ls ls -l", or two aliases naming each other) is the
        # command itself, where pdb would loop for ever.
        expanded = {}
        while args and args[0] in self.aliases and args[0] not in expanded:
            expanded[args[0]] = 1
            line = self.aliases[args[0]]
            ii = 1
            for arg in args[1:]:
                line = line.replace('%' + str(ii), arg)
                ii = ii + 1
            line = line.replace('%*', ' '.join(args[1:]))
            args = line.split()
        if args and args[0] != 'alias':
            marker = line.find(';;')
            if marker >= 0:
                self.cmdqueue.append(line[marker + 2:].lstrip())
                line = line[:marker].rstrip()
        return line

    def onecmd(self, line):
        if self.commands_defining:
            return self._command_definition(line)
        try:
            return cmd.Cmd.onecmd(self, line)
        except KeyboardInterrupt:
            raise
        except Exception:
            # A debugger fault must never become the program's.
            self.internal_error(sys.exc_info())
            return None

    def default(self, line):
        if line[:1] == '!':
            line = line[1:]
        if self.curframe is None:
            self.error('No frame to run it in')
            return
        saved = sys.stdout, sys.stdin, sys.displayhook
        try:
            try:
                sys.stdout = self.stdout
                sys.stdin = self.stdin
                sys.displayhook = self._displayhook
                self.engine.execute(self.curframe, line, self._extra_names())
            finally:
                sys.stdout, sys.stdin, sys.displayhook = saved
        except:
            exc_type, exc_value = sys.exc_info()[:2]
            self.error(enginemod.exception_name(exc_type) + ': ' + str(exc_value))

    def _displayhook(self, obj):
        if obj is not None:
            self.message(repr(obj))

    def emptyline(self):
        if self.lastcmd:
            return self.onecmd(self.lastcmd)

    def do_help(self, arg):
        """h(elp) [command]
Without argument, list the commands; with a command name, explain it.
"help exec" explains the ! command."""
        if arg:
            try:
                getattr(self, 'help_' + arg)
            except AttributeError:
                func = getattr(self, 'do_' + arg, None)
                doc = getattr(func, '__doc__', None)
                if doc:
                    self.message(_clean_doc(doc))
                    return
                self.error('No help on %s' % arg)
                return
        cmd.Cmd.do_help(self, arg)
    do_h = do_help

    def help_exec(self):
        self.message(_clean_doc(_EXEC_HELP))

    # ================================================================
    # Stack display
    # ================================================================
    def print_stack_entry(self, frame_lineno, prefix='\n-> '):
        frame = frame_lineno[0]
        if frame is self.curframe:
            marker = '> '
        else:
            marker = '  '
        self.message(marker + self.format_stack_entry(frame_lineno, prefix))

    def format_stack_entry(self, frame_lineno, prefix=': '):
        frame, lineno = frame_lineno
        filename = self.engine.frame_file(frame)
        text = '%s(%r)' % (filename, lineno)
        text = text + (frame.f_code.co_name or '<lambda>') + '()'
        stop = self.stop
        if stop is not None and stop.live and stop.event == 'return' and frame is stop.frame:
            text = text + '->' + reprlib.repr(stop.return_value)
        line = source.get_line(filename, lineno, frame.f_globals)
        if line:
            text = text + prefix + self._shown_line(filename, lineno, line,
                                                    frame.f_globals).strip()
        return text

    def _shown_line(self, filename, lineno, line, module_globals):
        """A source line as the terminal shows it: with syntax colours when
        it has them."""
        if self.colors:
            return syntax.colored(filename, lineno, line, module_globals)
        return line

    def _extra_names(self):
        """pdb's __return__ and __exception__, visible in the stopped frame
        without being written into the program's namespaces."""
        stop = self.stop
        if stop is None or not stop.live or self.curframe is not stop.frame:
            return None
        if stop.event == 'return':
            return {'__return__': stop.return_value}
        if stop.event == 'exception':
            return {'__exception__': tuple(stop.exc_info[:2])}
        return None

    def _select_frame(self, index):
        self.curindex = index
        self.curframe = self.stack[index][0]
        self.curframe_locals = self.curframe.f_locals
        self.print_stack_entry(self.stack[index])
        self.lineno = None

    # ================================================================
    # Breakpoints
    # ================================================================
    def do_break(self, arg, temporary=0):
        """b(reak) [ ([filename:]lineno | function) [, condition] ]
With a line number, set a breakpoint there in the current file; with
filename:lineno, in that file (found as given, then along sys.path; it
need not be imported yet). With a function name (or module.function), set
it on the function's first line. With a condition, stop only where it is
true. Without argument, list the breakpoints with their hit counts."""
        if not arg:
            self._list_breakpoints()
            return
        filename = None
        cond = None
        funcname = None
        comma = arg.find(',')
        if comma > 0:
            cond = arg[comma + 1:].lstrip()
            arg = arg[:comma].rstrip()
        colon = arg.rfind(':')
        if colon >= 0:
            given = arg[:colon].rstrip()
            filename = self.engine.lookup_file(given)
            if not filename:
                self.error('%r not found from sys.path' % given)
                return
            arg = arg[colon + 1:].lstrip()
            try:
                lineno = int(arg)
            except ValueError:
                self.error('Bad lineno: %s' % arg)
                return
        else:
            try:
                lineno = int(arg)
            except ValueError:
                try:
                    filename, lineno, funcname = self.engine.find_function(arg, self.curframe)
                except BreakpointError, e:
                    if e.kind == 'ambiguous':
                        self.error('Several loaded modules define %s:' % arg)
                        for dotted in e.detail:
                            self.message('    ' + dotted)
                        self.message('Give its dotted name, as in: break %s' % e.detail[0])
                        return
                    self.error('The specified object %r is not a function' % arg)
                    self.message('or was not found along sys.path.')
                    return
        if not filename:
            filename = self._default_file()
        try:
            bp = self.engine.add_breakpoint(filename, lineno, temporary, cond, funcname)
        except BreakpointError, e:
            self._breakpoint_error(e, cond)
            return
        self.message('Breakpoint %d at %s:%d' % (bp.number, bp.file, bp.line))
    do_b = do_break

    def do_tbreak(self, arg):
        """tbreak [ ([filename:]lineno | function) [, condition] ]
As break, but the breakpoint is removed when it first stops the program."""
        self.do_break(arg, 1)

    def _breakpoint_error(self, e, cond=None):
        if e.kind == 'eof':
            self.message('End of file')
        elif e.kind == 'blank':
            self.error('Blank or comment')
        elif e.kind == 'condition':
            detail = e.detail
            self.error('Invalid condition %s: SyntaxError: %s'
                       % (cond, getattr(detail, 'msg', None) or detail))
        else:
            self.error('Cannot set a breakpoint there')

    def _default_file(self):
        if self.curframe is not None:
            filename = self.engine.frame_file(self.curframe)
            if not source.is_pseudo(filename):
                return filename
        return self.engine.main_file

    def _list_breakpoints(self):
        bps = self.engine.breakpoints()
        if not bps:
            return
        self.message('Num Type         Disp Enb   Where')
        for bp in bps:
            if bp.temporary:
                disp = 'del  '
            else:
                disp = 'keep '
            if bp.enabled:
                disp = disp + 'yes  '
            else:
                disp = disp + 'no   '
            self.message('%-4dbreakpoint   %s at %s:%d' % (bp.number, disp, bp.file, bp.line))
            if bp.condition:
                self.message('\tstop only if %s' % bp.condition)
            if bp.ignore:
                self.message('\tignore next %d hits' % bp.ignore)
            if bp.hits:
                if bp.hits > 1:
                    plural = 's'
                else:
                    plural = ''
                self.message('\tbreakpoint already hit %d time%s' % (bp.hits, plural))

    def _breakpoint_numbers(self, arg):
        """The live breakpoints named by numbers in `arg`; complains about
        the others."""
        result = []
        for word in arg.split():
            bp = self._breakpoint_by_word(word)
            if bp is not None:
                result.append(bp)
        return result

    def _breakpoint_by_word(self, word):
        try:
            number = int(word)
        except ValueError:
            self.message('Breakpoint index %r is not a number' % word)
            return None
        bp = self.engine.breakpoint(number)
        if bp is None:
            self.message('No breakpoint numbered %d' % number)
        return bp

    def do_clear(self, arg):
        """cl(ear) [filename:lineno | bpnumber [bpnumber ...]]
With breakpoint numbers, clear those breakpoints; with filename:lineno,
clear every breakpoint there; without argument, clear all breakpoints
(after asking)."""
        if not arg:
            reply = self._ask('Clear all breaks? ')
            if reply.strip().lower() in ('y', 'yes'):
                for bp in self.engine.breakpoints():
                    self.engine.remove_breakpoint(bp)
            return
        if ':' in arg:
            i = arg.rfind(':')
            given = arg[:i]
            try:
                lineno = int(arg[i + 1:])
            except ValueError:
                self.error('Invalid line number (%s)' % arg[i + 1:])
                return
            filename = self.engine.lookup_file(given) or source.canonical_file(given)
            bps = self.engine.breakpoints_at(filename, lineno)
            if not bps:
                self.error('There is no breakpoint at %s:%d' % (filename, lineno))
                return
            for bp in bps:
                self.engine.remove_breakpoint(bp)
            return
        for bp in self._breakpoint_numbers(arg):
            self.engine.remove_breakpoint(bp)
            self.message('Deleted breakpoint %d' % bp.number)
    do_cl = do_clear

    def _ask(self, question):
        """A question on the console's own streams (never the program's)."""
        if self.rc_lines:
            reply = self.rc_lines.pop(0)
            self.message(question + reply)
            return reply
        if self.use_rawinput:
            try:
                return self._terminal_input(question)
            except EOFError:
                return 'no'
        self.stdout.write(question)
        self.stdout.flush()
        reply = self.stdin.readline()
        if not self.terminal:
            self.message(reply.rstrip('\r\n'))
        return reply

    def do_disable(self, arg):
        """disable bpnumber [bpnumber ...]
Disable those breakpoints: they neither stop nor count hits until
enabled again."""
        for bp in self._breakpoint_numbers(arg):
            self.engine.set_breakpoint_enabled(bp, False)

    def do_enable(self, arg):
        """enable bpnumber [bpnumber ...]
Enable those breakpoints."""
        for bp in self._breakpoint_numbers(arg):
            self.engine.set_breakpoint_enabled(bp, True)

    def do_condition(self, arg):
        """condition bpnumber [condition]
Stop at the breakpoint only when the condition (an expression) is true;
without a condition, make the breakpoint unconditional."""
        args = arg.split(' ', 1)
        bp = self._breakpoint_by_word(args[0].strip())
        if bp is None:
            return
        cond = None
        if len(args) > 1 and args[1].strip():
            cond = args[1].strip()
        try:
            self.engine.set_breakpoint_condition(bp, cond)
        except BreakpointError, e:
            self._breakpoint_error(e, cond)
            return
        if cond is None:
            self.message('Breakpoint %d is now unconditional.' % bp.number)

    def do_ignore(self, arg):
        """ignore bpnumber [count]
Pass over the next count times the breakpoint would stop (its condition
true); without a count, stop the next time it is reached."""
        args = arg.split()
        if not args:
            self.error('Usage: ignore bpnumber [count]')
            return
        bp = self._breakpoint_by_word(args[0])
        if bp is None:
            return
        count = 0
        if len(args) > 1:
            try:
                count = int(args[1])
            except ValueError:
                self.error('Bad count: %s' % args[1])
                return
        self.engine.set_breakpoint_ignore(bp, count)
        if count > 0:
            if count > 1:
                crossings = '%d crossings' % count
            else:
                crossings = '1 crossing'
            self.message('Will ignore next %s of breakpoint %d.' % (crossings, bp.number))
        else:
            self.message('Will stop next time breakpoint %d is reached.' % bp.number)

    def do_commands(self, arg):
        """commands [bpnumber]
(com) ...
(com) end
Give the commands to run each time the breakpoint stops the program, one
a line, ended by "end"; without a number, for the last breakpoint set.
"silent" as a command keeps the stop's location from being printed; a
command that resumes the program (continue, step, next, return, until,
jump, quit) ends the list."""
        if not arg:
            bps = self.engine.breakpoints()
            if not bps:
                self.error('No breakpoint to give commands to')
                return
            number = bps[-1].number
        else:
            try:
                number = int(arg)
            except ValueError:
                self.error('Usage: commands [bnum]\n        ...\n        end')
                return
            if self.engine.breakpoint(number) is None:
                self.message('No breakpoint numbered %d' % number)
                return
        self.commands_bnum = number
        self.bp_commands[number] = []
        self.bp_doprompt[number] = True
        self.bp_silent[number] = False
        saved_prompt = self.prompt
        self.prompt = '(com) '
        self.commands_defining = True
        try:
            self.cmdloop()
        finally:
            self.commands_defining = False
            self.prompt = saved_prompt

    def _command_definition(self, line):
        command, arg, line = self.parseline(line)
        if not command:
            return None
        number = self.commands_bnum
        if command == 'silent':
            self.bp_silent[number] = True
            return None
        if command == 'end' or command == 'EOF':
            self.cmdqueue = []
            return 1
        if arg:
            self.bp_commands[number].append(command + ' ' + arg)
        else:
            self.bp_commands[number].append(command)
        func = getattr(self, 'do_' + command, None)
        if func is not None and func.__name__ in RESUMING:
            self.bp_doprompt[number] = False
            self.cmdqueue = []
            return 1
        return None

    # ================================================================
    # Resuming the program
    # ================================================================
    def _resume(self, kind, line=None):
        stop = self.stop
        if stop is None:
            return None
        if not stop.live:
            self.action = kind
            return 1
        if self.viewed_tasklet is not None and kind != 'continue':
            # A thread runs one tasklet at a time: one that waits cannot step.
            self.error('Tasklet %s is %s: only the tasklet its thread runs can step'
                       % (self._tasklet_name(self.viewed_tasklet),
                          self.viewed_tasklet[1].state))
            return None
        if self.viewed_tasklet is not None:
            self.action = kind
        elif self.viewed is not None and self.viewed.id != stop.thread.id:
            self.action = (kind, self.viewed, self.curframe, line)
        elif kind != 'continue' and kind != 'step' and self.curframe is not stop.frame:
            self.action = (kind, self.curframe, line)
        elif line is not None:
            self.action = (kind, None, line)
        else:
            self.action = kind
        return 1

    def _no_argument(self, command, arg):
        """Whether a command that takes no argument was given one: then it
        says so, and the command does nothing."""
        if not arg.strip():
            return False
        self.error('Invalid argument: %s' % arg.strip())
        doc = getattr(self, 'do_' + command).__doc__
        self.message('      Usage: %s' % doc.split('\n')[0].strip())
        return True

    def do_step(self, arg):
        """s(tep)
Run the current line and stop at the first possible occasion: in a
function it calls, or in the current function."""
        if self._no_argument('step', arg):
            return None
        return self._resume('step')
    do_s = do_step

    def do_next(self, arg):
        """n(ext)
Run until the next line of the current function, or until it returns."""
        if self._no_argument('next', arg):
            return None
        return self._resume('next')
    do_n = do_next

    def do_return(self, arg):
        """r(eturn)
Run until the current function returns."""
        if self._no_argument('return', arg):
            return None
        return self._resume('return')
    do_r = do_return

    def do_until(self, arg):
        """unt(il) [lineno]
Without argument, run until a line below the current one is reached in
the current function; with a line number, until a line at or below that
one is. In both cases, stop too when the current function returns."""
        if not arg.strip():
            return self._resume('until')
        try:
            lineno = int(arg)
        except ValueError:
            self.error('Error in argument: %r' % arg)
            return None
        if self.stop is not None and self.stop.live and lineno <= self.stack[self.curindex][1]:
            self.error('"until" line number is smaller than current line number')
            return None
        return self._resume('until', lineno)
    do_unt = do_until

    def do_continue(self, arg):
        """c(ont(inue))
Run until a breakpoint, an exception that stops (see catch) or Ctrl-C."""
        if self._no_argument('continue', arg):
            return None
        return self._resume('continue')
    do_c = do_cont = do_continue

    def do_jump(self, arg):
        """j(ump) lineno
Make the next line to run another line of the current function."""
        if self.curindex + 1 != len(self.stack) or self.stop is None or not self.stop.live \
                or self.curframe is not self.stop.frame:
            self.error('You can only jump within the bottom frame')
            return
        if self.stop.event != 'line':
            self.error("Jump failed: only at a line, not at a '%s' stop" % self.stop.event)
            return
        try:
            lineno = int(arg)
        except ValueError:
            self.error("The 'jump' command requires a line number.")
            return
        try:
            self.engine.jump(self.curframe, lineno)
        except ValueError, e:
            self.error('Jump failed: %s' % e)
            return
        self.stack[self.curindex] = (self.stack[self.curindex][0], lineno)
        self.print_stack_entry(self.stack[self.curindex])
    do_j = do_jump

    def do_quit(self, arg):
        """q(uit) or exit
Leave the debugger. A program that velkordb started ends at once. A
program it did not start (one that called set_trace(), or one attached
to with --pid) runs on without the debugger: the breakpoints go,
tracing stops and every thread goes on; "kill" ends it instead. After a
post-mortem, end the post-mortem."""
        if self.stop is not None and not self.stop.live:
            self.action = 'quit'
            return 1
        if self.detaching:
            self.detach()
            self.action = 'continue'
            return 1
        self.engine.abort(0)
    do_q = do_exit = do_quit

    def do_kill(self, arg):
        """kill
End the program's process at once, as a kill signal does: its finally
clauses and exit functions do not run. Asks first on a terminal."""
        if self.confirm_kill():
            self.engine.kill()

    def confirm_kill(self):
        """True once the user agreed (on a terminal) and was told the
        process ends."""
        if self.terminal:
            reply = self._ask('Kill the program (process %d)? ' % os.getpid())
            if reply.strip().lower() not in ('y', 'yes'):
                return False
        self.message('Killed process %d.' % os.getpid())
        self.flush_output()
        return True

    def detach(self):
        """The debugger leaves the program, which runs on."""
        self.engine.detach()
        restore_sigint(self)
        self.message('Detached: the program runs on without the debugger.')
        self.flush_output()

    def flush_output(self):
        """The console's output is out (on a remote console: shown)."""
        try:
            self.stdout.flush()
        except (IOError, ValueError):
            pass

    def do_EOF(self, arg):
        """EOF
End of input: as quit."""
        self.message()
        return self.do_quit(arg)

    def do_run(self, arg):
        """run [args...]
Start the program again in a new process, with the same breakpoints,
commands, aliases and options. Arguments, split as the shell would,
replace the program's arguments."""
        if self.launch is None:
            self.error('Only a program started by velkordb can be run again')
            return
        args = self.launch['args']
        if arg:
            try:
                args = shlex.split(arg)
            except ValueError, e:
                self.error('Bad arguments: %s' % e)
                return
        self.message('Restarting %s with arguments:' % self.launch['script'])
        self.message('\t' + ' '.join(args))
        restart(self, args)
    do_restart = do_run

    # ================================================================
    # The stack
    # ================================================================
    def do_where(self, arg):
        """w(here)
Print a stack trace, the most recent frame at the bottom; an arrow marks
the current frame, which most commands work on. "bt" is another name."""
        if self._no_argument('where', arg):
            return
        for frame_lineno in self.stack:
            self.print_stack_entry(frame_lineno)
    do_w = do_bt = do_where

    def _count(self, arg):
        if not arg:
            return 1
        try:
            return int(arg)
        except ValueError:
            self.error('Invalid frame count (%s)' % arg)
            return None

    def do_up(self, arg):
        """u(p) [count]
Move the current frame count levels up (to older frames; default one)."""
        count = self._count(arg)
        if count is None:
            return
        if self.curindex == 0:
            self.error('Oldest frame')
            return
        self._select_frame(max(0, self.curindex - count))
    do_u = do_up

    def do_down(self, arg):
        """d(own) [count]
Move the current frame count levels down (to newer frames; default one)."""
        count = self._count(arg)
        if count is None:
            return
        if self.curindex + 1 >= len(self.stack):
            self.error('Newest frame')
            return
        self._select_frame(min(len(self.stack) - 1, self.curindex + count))
    do_d = do_down

    def do_list(self, arg):
        """l(ist) [first [,last]]
List source lines of the current file: without argument, eleven lines
around the current line, or the next eleven after a listing; with one
argument, eleven lines around it; with two, that range (a second
argument smaller than the first is a count)."""
        self.lastcmd = 'list'
        if self.curframe is None:
            self.error('No current frame')
            return
        last = None
        if arg:
            try:
                x = eval(arg, {}, {})
                if type(x) == type(()):
                    first, last = x
                    first = int(first)
                    last = int(last)
                    if last < first:
                        last = first + last
                else:
                    first = max(1, int(x) - 5)
            except:
                self.error('Error in argument: %r' % arg)
                return
        elif self.lineno is None:
            first = max(1, self.stack[self.curindex][1] - 5)
        else:
            first = self.lineno + 1
        if last is None:
            last = first + 10
        filename = self.engine.frame_file(self.curframe)
        for lineno in range(first, last + 1):
            line = source.get_line(filename, lineno, self.curframe.f_globals)
            if not line:
                self.message('[EOF]')
                break
            self._list_line(filename, lineno, line, self.curframe)
            self.lineno = lineno
    do_l = do_list

    def _list_line(self, filename, lineno, line, frame=None):
        """Shows a line as list does: its number, and in the current frame's
        file B for a breakpoint and -> at the frame's line."""
        module_globals = None
        if frame is not None:
            module_globals = frame.f_globals
        s = repr(lineno).rjust(3)
        if len(s) < 4:
            s = s + ' '
        if frame is not None and lineno in self.engine.breakpoint_lines(filename):
            s = s + 'B'
        else:
            s = s + ' '
        current = frame is not None and lineno == self.stack[self.curindex][1]
        if current:
            s = s + '->'
        text = s + '\t' + self._shown_line(filename, lineno, line,
                                            module_globals).rstrip('\r\n')
        if current and self.highlight:
            text = HIGHLIGHT + text + NORMAL
        self.message(text)

    def do_longlist(self, arg):
        """ll | longlist
List the whole source of the current function (of the whole module at
its top level)."""
        if self._no_argument('longlist', arg):
            return
        if self.curframe is None:
            self.error('No current frame')
            return
        frame = self.curframe
        filename = self.engine.frame_file(frame)
        first, lines = source.code_lines(frame.f_code, filename, frame.f_globals,
                                         frame.f_globals is frame.f_locals)
        if not lines:
            self.error('The source of %s is not available' % filename)
            return
        for i in range(len(lines)):
            self._list_line(filename, first + i, lines[i], frame)
    do_ll = do_longlist

    def do_source(self, arg):
        """source expression
Show the source of the object the expression gives: a function, a
method, a class, a module, a frame or a code object."""
        try:
            value = self._getval(arg)
        except:
            return
        try:
            filename, first, lines = source.object_lines(value)
        except (TypeError, IOError, OSError, IndexError), e:
            self.error(str(e))
            return
        for i in range(len(lines)):
            self._list_line(filename, first + i, lines[i])

    def do_args(self, arg):
        """a(rgs)
Print the arguments of the current function."""
        if self._no_argument('args', arg):
            return
        code = self.curframe.f_code
        names = self.curframe_locals
        n = code.co_argcount
        if code.co_flags & 4:
            n = n + 1
        if code.co_flags & 8:
            n = n + 1
        for i in range(n):
            name = code.co_varnames[i]
            if name in names:
                shown = self._program_text(str, names[name])
                if shown is not None:
                    self.message('%s = %s' % (name, shown))
            else:
                self.message('%s = *** undefined ***' % name)
    do_a = do_args

    def do_retval(self, arg):
        """retval
Print the value the current function is returning."""
        if self._no_argument('retval', arg):
            return
        extra = self._extra_names()
        if extra and '__return__' in extra:
            shown = self._program_text(str, extra['__return__'])
            if shown is not None:
                self.message(shown)
        else:
            self.error('Not yet returned!')
    do_rv = do_retval

    # ================================================================
    # Values
    # ================================================================
    def _getval(self, arg):
        try:
            return self.engine.evaluate(self.curframe, arg, self._extra_names())
        except:
            self._report_error()
            raise

    def _report_error(self):
        """The exception being handled, as p reports an error of the
        expression."""
        exc_type, exc_value = sys.exc_info()[:2]
        self.error(enginemod.exception_name(exc_type) + ': ' + _exc_repr(exc_value))

    def _program_text(self, function, value):
        """function(value), a repr or str that runs the program's code: its
        error is the program's, reported as p reports one (None then)."""
        try:
            return function(value)
        except:
            self._report_error()
            return None

    def _value_or_error(self, arg):
        try:
            return self.engine.evaluate(self.curframe, arg, self._extra_names())
        except:
            exc_type, exc_value = sys.exc_info()[:2]
            return _Raised('** raised %s **' % _exception_line(exc_type, exc_value))

    def do_p(self, arg):
        """p expression
Print the value of the expression."""
        try:
            value = self._getval(arg)
        except:
            return
        shown = self._program_text(repr, value)
        if shown is not None:
            self.message(shown)

    def do_pp(self, arg):
        """pp expression
Pretty-print the value of the expression."""
        try:
            value = self._getval(arg)
        except:
            return
        shown = self._program_text(pprint.pformat, value)
        if shown is not None:
            self.stdout.write(shown + '\n')

    def do_whatis(self, arg):
        """whatis expression
Print the type of the expression's value."""
        try:
            value = self._getval(arg)
        except:
            return
        code = getattr(value, 'func_code', None)
        if code is not None:
            self.message('Function %s' % code.co_name)
            return
        code = getattr(getattr(value, 'im_func', None), 'func_code', None)
        if code is not None:
            self.message('Method %s' % code.co_name)
            return
        self.message(str(type(value)))

    def do_display(self, arg):
        """display [expression]
Show the expression's value, and again at every stop in the current frame
where it has changed; without argument, list the displayed expressions
of the current frame."""
        if not arg:
            self.message('Currently displaying:')
            for expression, value in self.displaying.get(self.curframe, {}).items():
                self.message('%s: %s' % (expression, _display_repr(value)))
            return
        value = self._value_or_error(arg)
        self.displaying.setdefault(self.curframe, {})[arg] = value
        self.message('display %s: %s' % (arg, _display_repr(value)))

    def do_undisplay(self, arg):
        """undisplay [expression]
Stop displaying the expression in the current frame; without argument,
stop displaying anything there."""
        if arg:
            try:
                del self.displaying.get(self.curframe, {})[arg]
            except KeyError:
                self.error('not displaying %s' % arg)
        else:
            self.displaying.pop(self.curframe, None)

    def do_interact(self, arg):
        """interact
Start an interactive interpreter whose namespace holds a copy of the
current frame's globals and locals; end it with end-of-file (Ctrl-D) or
exit()."""
        import code
        namespace = dict(self.curframe.f_globals)
        namespace.update(self.curframe_locals)
        # The interpreter's own exit() closes sys.stdin, the debugger's too.
        namespace.setdefault('exit', _leave_interpreter)
        namespace.setdefault('quit', _leave_interpreter)
        saved = sys.stdin, sys.stdout
        sys.stdin, sys.stdout = self.stdin, self.stdout
        try:
            try:
                code.interact('*interactive*', local=namespace)
            except SystemExit:
                pass
        finally:
            sys.stdin, sys.stdout = saved

    def do_alias(self, arg):
        """alias [name [command [parameter parameter ...]]]
Make "name" run "command"; %1, %2, ... in the command are replaced by the
alias's parameters and %* by all of them. An alias expands once in a
line: its own name in the command (or another alias leading back to it)
is that command. Without a command, show the alias; without a name, list
all aliases."""
        args = arg.split()
        if not args:
            names = self.aliases.keys()
            names.sort()
            for name in names:
                self.message('%s = %s' % (name, self.aliases[name]))
            return
        if args[0] in self.aliases and len(args) == 1:
            self.message('%s = %s' % (args[0], self.aliases[args[0]]))
        else:
            self.aliases[args[0]] = ' '.join(args[1:])

    def do_unalias(self, arg):
        """unalias name
Delete the alias."""
        args = arg.split()
        if args and args[0] in self.aliases:
            del self.aliases[args[0]]

    # ================================================================
    # Threads and exceptions: what pdb lacks
    # ================================================================
    def do_threads(self, arg):
        """threads
List the program's threads: number, name and where each is. The
current one is marked with "*". Under Stackless, a thread that has more
than its main tasklet lists them below it, as THREAD.TASKLET numbers
with their state (running, runnable, blocked, waiting) and where each is;
"thread 1.2" looks at one."""
        current = self.viewed or (self.stop and self.stop.thread)
        for info in self.engine.threads():
            if current is not None and info.id == current.id:
                marker = '*'
            else:
                marker = ' '
            self.message('%s %d %s: %s' % (marker, info.number, info.name,
                                            self._where(info.frame)))
            tasklets = self.engine.tasklets(info, info.frame)
            if len(tasklets) < 2:
                continue
            for tasklet in tasklets:
                marker = ' '
                if self._is_viewed_tasklet(info, tasklet, current):
                    marker = '*'
                self.message('  %s %d.%d %s: %s' % (marker, info.number, tasklet.number,
                                                     tasklet.describe(),
                                                     self._where(tasklet.frame)))

    def _where(self, frame):
        if frame is None:
            return '(running, not in Python code)'
        return self.format_stack_entry((frame, source.frame_line(frame)))

    def _is_viewed_tasklet(self, info, tasklet, current):
        if self.viewed_tasklet is not None:
            return tasklet.tasklet is self.viewed_tasklet[1].tasklet
        return current is not None and info.id == current.id and tasklet.state == 'running'

    def _tasklet_name(self, viewed):
        info, tasklet = viewed
        return '%d.%d' % (info.number, tasklet.number)

    def do_thread(self, arg):
        """thread [number | number.tasklet]
Switch to another thread: where, up, down, p and the other commands then
look at its frames, and a step command steps it (the thread that stopped
runs on). Under Stackless, "thread 1.2" looks at the frames of tasklet 2
of thread 1 (see threads); a tasklet that waits cannot step. Without a
number, show the current thread."""
        if self.stop is None or not self.stop.live:
            self.error('No threads to switch to after the program ended')
            return
        if not arg:
            info = self.viewed or self.stop.thread
            text = 'Current thread: %d (%s)' % (info.number, info.name)
            if self.viewed_tasklet is not None:
                text = text + ', tasklet %s' % self._tasklet_name(self.viewed_tasklet)
            self.message(text)
            return
        number, tasklet_number = arg.strip(), None
        if '.' in number:
            number, tasklet_number = number.split('.', 1)
        try:
            number = int(number)
            if tasklet_number is not None:
                tasklet_number = int(tasklet_number)
        except ValueError:
            self.error('Bad thread number: %s' % arg)
            return
        info = self.engine.thread(number)
        if info is None:
            self.error('No thread numbered %d' % number)
            return
        stopped = info.id == self.stop.thread.id
        running_frame = info.frame
        if stopped:
            running_frame = self.stop.frame
        tasklet = None
        if tasklet_number is not None:
            for each in self.engine.tasklets(info, running_frame):
                if each.number == tasklet_number:
                    tasklet = each
            if tasklet is None:
                self.error('Thread %d has no tasklet %d' % (number, tasklet_number))
                return
            if tasklet.state == 'running':
                tasklet = None      # the thread itself
            elif tasklet.frame is None:
                self.error('Tasklet %d.%d has not started' % (number, tasklet_number))
                return
        if tasklet is not None:
            self.viewed = info
            self.viewed_tasklet = (info, tasklet)
            self.stack, self.curindex = self.engine.stack(tasklet.frame)
            self.message('[Tasklet %d.%d of thread %d (%s), %s]'
                         % (number, tasklet.number, number, info.name, tasklet.state))
        elif stopped:
            self.viewed = None
            self.viewed_tasklet = None
            self.stack = self.stop.stack
            self.curindex = self.stop.index
            self.message('[Thread %d (%s)]' % (info.number, info.name))
        else:
            if info.frame is None:
                self.error('Thread %d is not in Python code' % number)
                return
            self.viewed = info
            self.viewed_tasklet = None
            self.stack, self.curindex = self.engine.stack(info.frame)
            self.message('[Thread %d (%s)]' % (info.number, info.name))
        self._select_frame(self.curindex)

    def do_catch(self, arg):
        """catch [unhandled | always | never | ignore]
catch always | never | default CLASS [CLASS ...]
Which exceptions stop the program at the line that raises them, before
the stack unwinds: "unhandled" (the default) those nothing will catch,
"always" every one, "never" none. With exception classes (KeyError,
socket.timeout; subclasses too), "always" stops where one is raised
unless the raising function handles it, whatever the mode, "never"
never stops at one (unless the mode is always), and "default" leaves
them to the mode again. "catch ignore" at an exception stop stops no
more at the place that raised it. Without argument, show the mode and
the classes."""
        words = arg.split()
        if not words:
            self._show_catch()
            return
        if len(words) > 1 and words[0] in ('always', 'never', 'default'):
            self._catch_classes(words[0], words[1:])
            return
        arg = arg.strip()
        if arg in enginemod.EXCEPTION_MODES:
            self.engine.set_exception_mode(arg)
            self.message('Stopping at %s exceptions' % _MODE_WORDS[arg])
            return
        if arg == 'ignore':
            stop = self.stop
            if stop is None or not stop.live or stop.event != 'exception':
                self.error('catch ignore needs a stop at an exception')
                return
            filename, lineno = self.engine.ignore_exception_location(stop)
            self.message('Exceptions raised at %s:%d will not stop the program again'
                         % (filename, lineno))
            return
        self.error('Unknown mode %r: use unhandled, always, never or ignore' % arg)

    def _show_catch(self):
        self.message('Stopping at %s exceptions' % _MODE_WORDS[self.engine.exception_mode])
        rules = self.engine.class_rules()
        for rule, words in (('always', 'Always stopping at'), ('never', 'Never stopping at')):
            names = [_class_name(cls) for cls, given in rules if given == rule]
            if names:
                self.message('%s: %s' % (words, ', '.join(names)))

    def _catch_classes(self, rule, names):
        classes = []
        for name in names:
            cls = self._exception_class(name)
            if cls is None:
                return
            classes.append(cls)
        for cls in classes:
            if rule == 'default':
                self.engine.set_class_rule(cls, None)
            else:
                self.engine.set_class_rule(cls, rule)
        self._show_catch()

    def _exception_class(self, name):
        """The exception class a name given to catch denotes: a value in the
        current frame, a built-in, or module.Class of a loaded module."""
        value = None
        if self.curframe is not None:
            try:
                value = self.engine.evaluate(self.curframe, name)
            except:
                value = None
        if value is None:
            value = _loaded_value(name)
        if not _is_exception_class(value):
            if value is None:
                self.error('%s is not defined here nor in a loaded module' % name)
            else:
                self.error('%s is not an exception class' % name)
            return None
        return value

    # ================================================================
    # Ctrl-C
    # ================================================================
    def sigint_handler(self, signum, frame):
        """While the program runs, Ctrl-C pauses it at its next line; at the
        prompt it interrupts the command, as pdb's. Runs in the main thread;
        the watcher (see interrupts) hears the same Ctrl-C, and each is
        acted on once, by whichever takes it first."""
        watcher = self.watcher
        if watcher is not None:
            watcher.lock.acquire()
        try:
            count = 1
            seen = 0
            if watcher is not None:
                count = watcher.take()
                seen = watcher.unclaimed
                watcher.unclaimed = 0
            if self.interacting is not None:
                if self.interacting == thread.get_ident():
                    raise KeyboardInterrupt
                return
            if count + seen == 0:
                # No Ctrl-C: the program's own thread.interrupt_main().
                raise KeyboardInterrupt
            for i in range(count):
                self.ctrl_c()
            if self.interrupt_program:
                self.interrupt_program = False
                raise KeyboardInterrupt
        finally:
            if watcher is not None:
                watcher.lock.release()

    def ctrl_c(self):
        """One Ctrl-C while the program runs: it pauses the program, using
        the engine's pause, which stops whichever thread runs Python code
        first. A second one before the pause took effect is the program's
        own interruption, which the main thread's handler raises."""
        if self.interacting is not None:
            return      # at the prompt: the main thread's handler's
        engine = self.engine
        if engine is None or not engine.running or engine.pause_pending():
            self.interrupt_program = True
            return
        self.message("\nProgram interrupted. (Use 'cont' to resume).")
        engine.pause()


def _loaded_value(name):
    """A built-in, or module.name of a loaded module, by its dotted name;
    None when there is none."""
    parts = name.split('.')
    if len(parts) == 1:
        return getattr(__builtin__, name, None)
    for split in range(len(parts) - 1, 0, -1):
        value = sys.modules.get('.'.join(parts[:split]))
        if value is None:
            continue
        for part in parts[split:]:
            value = getattr(value, part, None)
        return value
    return None


def _is_exception_class(value):
    if isinstance(value, types.ClassType):
        return True     # classic classes can be raised
    base = getattr(__builtin__, 'BaseException', Exception)
    return isinstance(value, type) and issubclass(value, base)


def _class_name(cls):
    module = getattr(cls, '__module__', None)
    if module in (None, 'exceptions', '__builtin__'):
        return cls.__name__
    return '%s.%s' % (module, cls.__name__)


def _leave_interpreter(code=None):
    """exit() and quit() in the interpreter of the interact command."""
    raise SystemExit(code)


def _display_repr(value):
    try:
        return repr(value)
    except:
        exc_type, exc_value = sys.exc_info()[:2]
        return '** repr raised %s **' % _exception_line(exc_type, exc_value)


class _Raised(str):
    """A display value standing for an expression that raised."""

    def __repr__(self):
        return str(self)


_EXEC_HELP = """(!) statement
Run the (one-line) statement in the current frame. Assignments to the
frame's local variables take effect. The ! may be left out unless the
statement begins like a debugger command. To assign to a global variable,
begin with a global statement: global x; x = 1"""


def _clean_doc(doc):
    lines = doc.expandtabs().split('\n')
    rest = textwrap.dedent('\n'.join(lines[1:]))
    return (lines[0].strip() + '\n' + rest).strip()


# ====================================================================
# Starting again: the session's state goes to a file the new process
# reads and deletes.
# ====================================================================
def _escape(value):
    if value is None:
        return '-'
    return '=' + str(value).encode('string_escape')


def _unescape(field):
    if field == '-':
        return None
    return field[1:].decode('string_escape')


def save_state(console):
    lines = []
    for bp in console.engine.breakpoints():
        fields = [bp.number, bp.file, bp.line, int(bp.temporary), bp.condition,
                  int(bp.enabled), bp.ignore, bp.hits, bp.funcname]
        lines.append('bp\t' + '\t'.join([_escape(f) for f in fields]))
        for command in console.bp_commands.get(bp.number, []):
            lines.append('cmd\t%s\t%s' % (_escape(bp.number), _escape(command)))
        lines.append('cmdflags\t%s\t%s\t%s' % (_escape(bp.number),
                                              _escape(int(console.bp_silent.get(bp.number, 0))),
                                              _escape(int(console.bp_doprompt.get(bp.number, 1)))))
    for name, value in console.aliases.items():
        lines.append('alias\t%s\t%s' % (_escape(name), _escape(value)))
    lines.append('catch\t%s' % _escape(console.engine.exception_mode))
    for cls, rule in console.engine.class_rules():
        lines.append('class\t%s\t%s' % (_escape(rule), _escape(_class_name(cls))))
    lines.append('next\t%s' % _escape(console.engine.store.next_number))
    fd, path = tempfile.mkstemp(prefix='velkordb-', suffix='.state')
    f = os.fdopen(fd, 'w')
    try:
        f.write('\n'.join(lines) + '\n')
    finally:
        f.close()
    return path


def load_state(console, path):
    try:
        f = open(path)
        try:
            text = f.read()
        finally:
            f.close()
        os.remove(path)
    except (IOError, OSError), e:
        console.error('Could not read the saved session: %s' % e)
        return
    engine = console.engine
    for line in text.split('\n'):
        if not line:
            continue
        parts = line.split('\t')
        kind = parts[0]
        fields = [_unescape(p) for p in parts[1:]]
        try:
            if kind == 'bp':
                number, filename, lineno, temporary, cond, enabled, ignore, hits, funcname = fields
                try:
                    bp = engine.add_breakpoint(filename, int(lineno), int(temporary), cond,
                                               funcname, number=int(number))
                except BreakpointError:
                    continue
                if not int(enabled):
                    engine.set_breakpoint_enabled(bp, False)
                engine.set_breakpoint_ignore(bp, int(ignore))
                bp.hits = int(hits)
            elif kind == 'cmd':
                console.bp_commands.setdefault(int(fields[0]), []).append(fields[1])
            elif kind == 'cmdflags':
                console.bp_silent[int(fields[0])] = bool(int(fields[1]))
                console.bp_doprompt[int(fields[0])] = bool(int(fields[2]))
            elif kind == 'alias':
                console.aliases[fields[0]] = fields[1]
            elif kind == 'catch' and fields[0] in enginemod.EXCEPTION_MODES:
                engine.set_exception_mode(fields[0])
            elif kind == 'class' and fields[0] in ('always', 'never'):
                cls = _loaded_value(fields[1])
                if _is_exception_class(cls):
                    engine.set_class_rule(cls, fields[0])
                else:
                    # Its module is not loaded before the program runs.
                    console.error('catch %s %s is not kept: give it again once %s is loaded'
                                  % (fields[0], fields[1], fields[1]))
            elif kind == 'next':
                engine.store.next_number = max(engine.store.next_number, int(fields[0]))
        except (ValueError, IndexError):
            continue


def restart(console, args):
    """Replaces the process by a new velkordb on the same script."""
    launch = console.launch
    path = save_state(console)
    argv = [sys.executable, os.path.join(enginemod.PACKAGE_DIR, '__main__.py'), '--restart-state', path]
    argv.extend(launch['options'])
    argv.append(launch['script'])
    argv.extend(args)
    enginemod.flush_streams()
    try:
        children.original('execv')(sys.executable, argv)
    except OSError, e:
        os.remove(path)
        console.error('Could not start again: %s' % e)


# ====================================================================
# The command line
# ====================================================================
USAGE = """velkordb [options] script.py [args ...]
       velkordb [options] --pid PID
       velkordb --dump PID

Runs script.py under the debugger and stops at its first line, or attaches
to the running Python 2 program PID and stops it (quit or the end of input
leaves it running on), or prints the stack of each thread of PID. The
commands are pdb's; "help" lists them."""


def _parser():
    parser = optparse.OptionParser(usage=USAGE, prog='velkordb',
                                   version='velkordb ' + version.VERSION)
    parser.disable_interspersed_args()
    parser.add_option('-c', dest='commands', action='callback', callback=_in_order,
                      type='string', metavar='COMMAND',
                      help='run a debugger command before the first prompt (repeatable)')
    parser.add_option('-x', dest='commands', action='callback', callback=_in_order,
                      type='string', metavar='FILE',
                      help='run the debugger commands in FILE before the first prompt')
    parser.add_option('--no-rc', dest='read_rc', action='store_false', default=True,
                      help='do not read .pdbrc from the home and the current folder')
    parser.add_option('--no-color', dest='color', action='store_false', default=True,
                      help='no syntax colours on a terminal (as NO_COLOR=1 does)')
    parser.add_option('--catch', dest='catch', default='unhandled',
                      choices=['unhandled', 'always', 'never'],
                      help='which exceptions stop the program: unhandled (default), '
                           'always or never')
    parser.add_option('--no-fast-running', dest='fast_running', action='store_false',
                      default=True, help='trace every line while running freely')
    parser.add_option('--no-precise-handlers', dest='precise_handlers',
                      action='store_false', default=True,
                      help='predict exception handlers without reading with and finally blocks, '
                           'callers in C and the paths through handlers')
    parser.add_option('--python', dest='python', metavar='PATH',
                      help='the Python 2 interpreter to use (read by bin/velkordb)')
    parser.add_option('--pid', dest='pid', metavar='PID',
                      help='attach to the running program PID (as the same user, or root)')
    parser.add_option('--dump', dest='dump', metavar='PID',
                      help="print every thread's stack of the running program PID")
    parser.add_option('--restart-state', dest='restart_state', help=optparse.SUPPRESS_HELP)
    parser.add_option('--console-socket', dest='console_socket', help=optparse.SUPPRESS_HELP)
    return parser


def _in_order(option, opt, value, parser):
    """-c and -x, kept in the order given."""
    parser.values.ensure_value('commands', []).append((opt, value))


def _relaunch_options(options):
    result = []
    if options.catch != 'unhandled':
        result.extend(['--catch', options.catch])
    if not options.fast_running:
        result.append('--no-fast-running')
    if not options.precise_handlers:
        result.append('--no-precise-handlers')
    if not options.read_rc:
        result.append('--no-rc')
    if not options.color:
        result.append('--no-color')
    return result


def main(argv=None):
    """The velkordb command; returns the exit status."""
    try:
        return _main(argv)
    except SystemExit:
        raise
    except KeyboardInterrupt:
        sys.stderr.write('velkordb: interrupted\n')
        return 130
    except Exception:
        # A fault of the debugger itself: one line, unless asked for more.
        exc_type, exc_value = sys.exc_info()[:2]
        if os.environ.get('VELKORDB_DEBUG'):
            traceback.print_exc()
        else:
            text = _exception_line(exc_type, exc_value)
            sys.stderr.write('velkordb: internal error: %s (VELKORDB_DEBUG=1 shows where)\n'
                             % text)
        return 1


def _main(argv):
    if argv is None:
        argv = sys.argv[1:]
    parser = _parser()
    options, rest = parser.parse_args(argv)
    if options.dump is not None or options.pid is not None:
        return _attach(parser, options, rest)
    if not rest:
        parser.print_usage(sys.stderr)
        sys.stderr.write('velkordb: give the script to debug\n')
        return 2
    script = rest[0]
    args = rest[1:]
    if not os.path.exists(script):
        sys.stderr.write('Error: %s does not exist\n' % script)
        return 1
    if os.path.isdir(script):
        sys.stderr.write('Error: %s is a folder, not a script\n' % script)
        return 1
    commands = _commands(options)
    if commands is None:
        return 1
    tracer = loader.load_or_report()
    if tracer is None:
        return 1
    link = None
    if options.console_socket:
        from velkordb.attach import remote
        link = remote.connect(options.console_socket, lambda: console.engine)
        console = Console(remote.Input(link), remote.Output(link, shared=True), commands,
                          terminal=False)
    else:
        console = Console(commands=commands, color=options.color)
    engine = enginemod.Engine(console, tracer, fast_running=options.fast_running,
                              precise_handlers=options.precise_handlers,
                              exception_mode=options.catch)
    console.engine = engine
    if link is None:
        console.launch = {'script': script, 'args': args,
                          'options': _relaunch_options(options)}
        install_sigint(console)
    else:
        link.start_reading()
    if options.restart_state:
        load_state(console, options.restart_state)
    status = engine.run_program(script, args)
    if link is not None:
        remote.finish(link)
    return status


def _commands(options):
    """The commands of -x files and -c options, in order; None when a file
    cannot be read (said on stderr)."""
    commands = []
    for opt, value in options.commands or []:
        if opt == '-c':
            commands.append(value)
            continue
        lines = _read_lines(value)
        if lines is None:
            sys.stderr.write('Error: cannot read %s: %s\n' % (value, sys.exc_info()[1]))
            return None
        commands.extend(lines)
    commands = _commands_only(commands)
    if options.read_rc and not options.restart_state:
        commands = rc_commands() + commands
    return commands


def _attach(parser, options, rest):
    """velkordb --pid PID and --dump PID."""
    if rest or (options.pid is not None and options.dump is not None):
        parser.print_usage(sys.stderr)
        sys.stderr.write('velkordb: --pid and --dump take a process id and nothing else\n')
        return 2
    from velkordb.attach import cli
    if options.dump is not None:
        return cli.dump(options.dump)
    commands = _commands(options)
    if commands is None:
        return 1
    return cli.console(options.pid, commands, options.catch, options.fast_running,
                       options.precise_handlers)


def _read_lines(path):
    """The lines of a file, or None (the IOError being handled)."""
    try:
        f = open(path)
        try:
            return [line.rstrip('\r\n') for line in f.readlines()]
        finally:
            f.close()
    except IOError:
        return None


def _commands_only(lines):
    return [line for line in lines if line.strip() and line.strip()[:1] != '#']


def rc_commands():
    """The commands of ~/.pdbrc, then of ./.pdbrc (one file read once), as
    pdb reads them, to be run without being printed."""
    result = []
    seen = []
    for path in (os.path.join(os.path.expanduser('~'), '.pdbrc'), '.pdbrc'):
        try:
            real = os.path.realpath(path)
        except (OSError, ValueError):
            continue
        if real in seen or not os.path.isfile(path):
            continue
        seen.append(real)
        lines = _read_lines(path)
        if lines is not None:
            result.extend([_Quiet(line) for line in _commands_only(lines)])
    return result


class _Quiet(str):
    """A command read from .pdbrc: run, as pdb runs them, without being
    printed."""


def install_sigint(console):
    """Ctrl-C pauses the program, unless it handles SIGINT itself."""
    try:
        if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
            return
        signal.signal(signal.SIGINT, console.sigint_handler)
    except ValueError:
        return     # not the main thread: Ctrl-C stays the program's
    if console.engine is not None and console.watcher is None:
        watcher = interrupts.Watcher(console.engine, console.ctrl_c)
        if watcher.start():
            console.watcher = watcher


def restore_sigint(console):
    """The program's own SIGINT handling again, as the debugger leaves it.
    Outside the main thread the Python handler stays, and does as the
    default one while the engine does not run."""
    if console.watcher is not None:
        console.watcher.stop()
        console.watcher = None
    try:
        if signal.getsignal(signal.SIGINT) == console.sigint_handler:
            signal.signal(signal.SIGINT, signal.default_int_handler)
    except ValueError:
        pass
