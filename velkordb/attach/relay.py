"""velkordb --pid on the user's side: a terminal for the console that runs
inside the program (see agent). It shows what the console writes, reads a
line when the console asks for one (with readline's editing and history on
a terminal, the console's prompt as its prompt), sends Ctrl-C on, and the
end of input, which detaches. Commands given with -c and -x are typed for
the user, each shown after its prompt.
"""
import signal
import sys

from velkordb.attach import wire as wiremod


class Relay(object):

    def __init__(self, wire, stdin, stdout, terminal, commands=()):
        self.wire = wire
        self.stdin = stdin
        self.stdout = stdout
        self.terminal = terminal
        self.commands = list(commands)
        self.pending = ''       # the last line written so far, held as the coming prompt
        self.how = None         # how the session ended, as the program said

    def run(self):
        """Returns how the session ended: 'detached', 'killed', 'ended'
        (the program went away) or 'done'."""
        old = signal.getsignal(signal.SIGINT)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            while 1:
                try:
                    kind, text = self.wire.receive()
                except KeyboardInterrupt:
                    self.wire.send('i')
                    continue
                except wiremod.Closed:
                    break
                if not self.handle(kind, text):
                    break
        finally:
            signal.signal(signal.SIGINT, old)
            self.show_pending()
            self.wire.close()
        return self.how or 'ended'

    def handle(self, kind, text):
        if kind == 'o':
            self.show(text)
        elif kind == 'r':
            self.answer()
        elif kind == 's':
            # Whole lines are out; a line begun (a prompt, most likely)
            # stays for the read that follows.
            self.wire.send('S')
        elif kind == 'b':
            self.how = text
            return False
        return True

    def show(self, text):
        text = self.pending + text
        cut = text.rfind('\n') + 1
        self.pending = text[cut:]
        if cut:
            self._write(text[:cut])

    def show_pending(self):
        if self.pending:
            self._write(self.pending)
            self.pending = ''

    def _write(self, text):
        try:
            self.stdout.write(text)
            self.stdout.flush()
        except (IOError, ValueError):
            pass

    def answer(self):
        prompt = self.pending
        self.pending = ''
        if self.commands:
            line = self.commands.pop(0)
            if self.terminal:
                self._write(prompt + line + '\n')
            else:
                self._write(prompt)     # the console shows the line it reads from a pipe
            self.wire.send('l', line)
            return
        try:
            line = self.read_line(prompt)
        except KeyboardInterrupt:
            self._write('\n')
            self.wire.send('i')
            return
        if line is None:
            self.wire.send('z')
        else:
            self.wire.send('l', line)

    def read_line(self, prompt):
        """A line without its end, or None at the end of input."""
        if self.terminal:
            saved = sys.stdin, sys.stdout
            sys.stdin, sys.stdout = self.stdin, self.stdout
            try:
                try:
                    return raw_input(prompt)
                except EOFError:
                    return None     # the console starts the next line
            finally:
                sys.stdin, sys.stdout = saved
        self._write(prompt)
        line = self.stdin.readline()
        if not line:
            return None
        return line.rstrip('\r\n')
