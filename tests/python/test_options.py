"""set_options: our extensions, switched on by name; with every option at 0
the module behaves as it always has."""
import fcntl
import os
import signal
import tempfile
import time

import support
from support import tracer

DEFAULTS = {'fast_running': 0, 'precise_handlers': 0, 'native_breakpoints': 0, 'interrupt_fd': 0}
# What this run of the suite set at start (support reads it from the
# environment); every test leaves the options so.
IN_FORCE = support.OPTIONS


class Options(support.unittest.TestCase):

    def setUp(self):
        tracer.set_options(DEFAULTS)

    def tearDown(self):
        tracer.set_options(IN_FORCE)

    def test_empty_dict_reports_the_options_in_force(self):
        self.assertEqual(tracer.set_options({}), DEFAULTS)
        self.assertEqual(tracer.set_options(IN_FORCE), IN_FORCE)

    def test_set_values_are_reported_and_kept(self):
        answer = tracer.set_options({'precise_handlers': 1})
        self.assertEqual(answer['precise_handlers'], 1)
        self.assertEqual(tracer.set_options({})['precise_handlers'], 1)
        self.assertEqual(tracer.set_options({'fast_running': True})['fast_running'], 1)

    def test_bad_items_name_the_option_and_change_nothing(self):
        cases = [
            ({'no_such_option': 1}, ValueError, 'no_such_option'),
            ({1: 1}, ValueError, '1'),
            ({'fast_running': '1'}, TypeError, 'fast_running'),
            ({'fast_running': 1.0}, TypeError, 'fast_running'),
            ({'fast_running': None}, TypeError, 'fast_running'),
            ({'precise_handlers': 2 ** 40}, ValueError, 'precise_handlers'),
        ]
        for options, error, name in cases:
            # A good item beside the bad one must not take effect either.
            items = {'precise_handlers': 7}
            items.update(options)
            try:
                tracer.set_options(items)
            except error, e:
                self.assertTrue(name in str(e), (options, str(e)))
            else:
                self.fail('%r was accepted' % (options,))
            self.assertEqual(tracer.set_options({}), DEFAULTS, options)

    def test_not_a_dict(self):
        self.assertRaises(TypeError, tracer.set_options, [('fast_running', 1)])
        self.assertRaises(TypeError, tracer.set_options)

    def test_init_and_reset_keep_them(self):
        tracer.set_options({'precise_handlers': 1})
        support.server().prepare()
        tracer.reset()
        self.assertEqual(tracer.set_options({})['precise_handlers'], 1)


def nonblocking_pipe():
    read_fd, write_fd = os.pipe()
    for fd in (read_fd, write_fd):
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) | os.O_NONBLOCK)
    return read_fd, write_fd


def pending_bytes(fd):
    try:
        return os.read(fd, 100)
    except OSError:
        return ''


class InterruptDescriptor(support.unittest.TestCase):
    """interrupt_fd: every SIGINT writes a byte to it, and the handler it
    stands in front of runs as before."""

    def setUp(self):
        self.read_fd, self.write_fd = nonblocking_pipe()
        self.handled = []
        self.saved = signal.signal(signal.SIGINT, self.handler)

    def tearDown(self):
        tracer.set_options({'interrupt_fd': 0})
        signal.signal(signal.SIGINT, self.saved)
        os.close(self.read_fd)
        os.close(self.write_fd)

    def handler(self, signum, frame):
        self.handled.append(signum)

    def interrupt(self):
        """A SIGINT, and the time for the interpreter to run its handler."""
        before = len(self.handled)
        os.kill(os.getpid(), signal.SIGINT)
        deadline = time.time() + 10
        while len(self.handled) == before and time.time() < deadline:
            time.sleep(0.001)

    def test_each_interrupt_writes_a_byte_and_reaches_the_handler(self):
        self.assertEqual(tracer.set_options({'interrupt_fd': self.write_fd})['interrupt_fd'],
                         self.write_fd)
        # More than once: 2.4 and 2.5 set their handler again as it runs.
        for i in range(3):
            self.interrupt()
        self.assertEqual(pending_bytes(self.read_fd), '\0\0\0')
        self.assertEqual(self.handled, [signal.SIGINT] * 3)
        tracer.set_options({'interrupt_fd': 0})
        self.interrupt()
        self.assertEqual(pending_bytes(self.read_fd), '')
        self.assertEqual(self.handled, [signal.SIGINT] * 4)

    def test_descriptors_it_refuses(self):
        blocking_read, blocking_write = os.pipe()
        closed_read, closed_write = os.pipe()
        os.close(closed_read)
        os.close(closed_write)
        try:
            for fd in (-1, closed_write, blocking_write):
                try:
                    tracer.set_options({'interrupt_fd': fd, 'precise_handlers': 1})
                except ValueError, e:
                    self.assertTrue('interrupt_fd' in str(e), str(e))
                else:
                    self.fail('%d was accepted' % fd)
                self.assertEqual(tracer.set_options({}), IN_FORCE)
        finally:
            os.close(blocking_read)
            os.close(blocking_write)

    def test_a_forked_child_writes_nothing(self):
        tracer.set_options({'interrupt_fd': self.write_fd})
        pid = os.fork()
        if pid == 0:
            try:
                self.interrupt()
            finally:
                os._exit(len(self.handled))
        status = os.waitpid(pid, 0)[1]
        self.assertEqual(os.WEXITSTATUS(status), 1)
        self.assertEqual(pending_bytes(self.read_fd), '')

    def test_the_default_action_still_ends_the_process(self):
        fd, path = tempfile.mkstemp()
        os.close(fd)
        try:
            code = ('import os, signal, support\n'
                    'signal.signal(signal.SIGINT, signal.SIG_DFL)\n'
                    'fd = os.open(%r, os.O_WRONLY | os.O_NONBLOCK)\n'
                    'support.tracer.set_options({"interrupt_fd": fd})\n'
                    'os.kill(os.getpid(), signal.SIGINT)\n'
                    'print "still running"\n' % path)
            status, out, err = support.run_subprocess(code, deadline=60)
            self.assertEqual(status, -signal.SIGINT, (out, err))
            self.assertEqual(out, '')
            self.assertEqual(open(path, 'rb').read(), '\0')
        finally:
            os.remove(path)


if __name__ == '__main__':
    support.main()
