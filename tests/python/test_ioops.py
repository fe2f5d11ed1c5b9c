"""The input wait and the host I/O wrappers: WaitForInput over real pipes and
socket pairs, CopyIntoBuffer bounds, file encoding and object writes, and
copying a frame's locals back into its fast locals."""
import array
import mmap
import os
import resource
import signal
import socket
import StringIO
import sys
import tempfile
import threading
import time

import support
from support import tracer


class Pipe(object):
    """The program's input: a pipe read through a file object."""

    def __init__(self):
        r, self.w = os.pipe()
        self.file = os.fdopen(r, 'r')

    def write(self, data):
        os.write(self.w, data)

    def close_writer(self):
        if self.w is not None:
            os.close(self.w)
            self.w = None

    def close(self):
        self.close_writer()
        self.file.close()


class Fileno(object):
    def __init__(self, value):
        self.value = value

    def fileno(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


class WaitForInputTest(support.unittest.TestCase):

    def setUp(self):
        self.pipe = Pipe()
        self.server, self.peer = socket.socketpair()

    def tearDown(self):
        self.pipe.close()
        self.server.close()
        self.peer.close()

    def test_which_side_is_readable_decides(self):
        # (data on the pipe, data on the server's socket, list, answer)
        cases = [
            (True, False, [], 1),
            (True, False, 'server', 1),
            (False, True, 'server', 0),
            (True, True, 'server', 1),   # the program's input wins
        ]
        for on_pipe, on_socket, listed, expected in cases:
            pipe = Pipe()
            server, peer = socket.socketpair()
            try:
                if on_pipe:
                    pipe.write('x')
                if on_socket:
                    peer.send('y')
                fds = listed and [server] or []
                self.assertEqual(tracer.WaitForInput(pipe.file, fds), expected,
                                 (on_pipe, on_socket, listed))
            finally:
                pipe.close()
                server.close()
                peer.close()

    def test_read_ahead_is_answered_without_waiting(self):
        self.pipe.write('first line\nsecond\n')
        self.assertEqual(self.pipe.file.readline(), 'first line\n')
        # Nothing is left in the pipe: only the stream's buffer has data, so
        # a wait would block.
        self.assertEqual(tracer.WaitForInput(self.pipe.file, [self.server]), len('second\n'))
        self.assertEqual(self.pipe.file.readline(), 'second\n')

    def test_end_of_input_counts_as_readable(self):
        self.pipe.close_writer()
        self.assertEqual(tracer.WaitForInput(self.pipe.file, [self.server]), 1)
        self.assertEqual(self.pipe.file.read(), '')

    def test_negative_descriptors_are_skipped(self):
        self.peer.send('y')
        self.assertEqual(tracer.WaitForInput(self.pipe.file, [Fileno(-1), self.server]), 0)
        self.pipe.write('x')
        self.assertEqual(tracer.WaitForInput(self.pipe.file, [Fileno(-1)]), 1)

    def test_not_a_file_gives_minus_one(self):
        self.peer.send('y')
        for obj in [None, 3, StringIO.StringIO('data'), self.server]:
            self.assertEqual(tracer.WaitForInput(obj, [self.server]), -1, obj)
        closed = Pipe()
        closed.close()
        self.assertEqual(tracer.WaitForInput(closed.file, [self.server]), -1)

    def test_bad_lists_raise_before_waiting(self):
        class MyList(list):
            pass
        cases = [
            (MyList([self.server]), SystemError),
            ([object()], AttributeError),
            ([Fileno(KeyError('boom'))], KeyError),
            ([Fileno('3')], TypeError),
            ([Fileno(3.0)], TypeError),
            ([Fileno(2 ** 40)], OverflowError),
        ]
        for fds, error in cases:
            self.assertRaises(error, tracer.WaitForInput, self.pipe.file, fds)
        self.assertRaises(TypeError, tracer.WaitForInput, self.pipe.file, (self.server,))

    def test_fileno_that_empties_the_list(self):
        fds = []

        class Shrinker(object):
            def fileno(self):
                del fds[:]
                return -1
        fds.extend([Shrinker(), self.server, self.server])
        self.pipe.write('x')
        self.assertEqual(tracer.WaitForInput(self.pipe.file, fds), 1)

    def test_descriptor_that_is_not_open_fails_the_wait(self):
        r, w = os.pipe()
        os.close(r)
        os.close(w)
        self.assertEqual(tracer.WaitForInput(self.pipe.file, [Fileno(r)]), -1)

    def test_signal_during_the_wait_does_not_end_it(self):
        received = []
        old = signal.signal(signal.SIGUSR1, lambda signum, frame: received.append(signum))
        pipe = self.pipe

        def interrupt_then_write():
            # The main thread is the one the kernel prefers for a signal sent
            # to the process, so these land in its wait.
            for _ in range(20):
                os.kill(os.getpid(), signal.SIGUSR1)
                time.sleep(0.005)
            pipe.write('x')
        helper = threading.Thread(target=interrupt_then_write)
        try:
            helper.start()
            result = tracer.WaitForInput(self.pipe.file, [self.server])
            helper.join()
            # Python-level handlers run once the wait has returned.
            for _ in range(100):
                if received:
                    break
                time.sleep(0.001)
        finally:
            signal.signal(signal.SIGUSR1, old)
        self.assertEqual(result, 1)
        self.assertTrue(received)

    def test_descriptors_beyond_the_select_limit(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        high = 1500
        if hard != resource.RLIM_INFINITY and hard < high + 10:
            return  # the descriptor limit is too low to reach past select's

        wanted = high + 10
        if soft != resource.RLIM_INFINITY and soft < wanted:
            resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))
        opened = []
        try:
            os.dup2(self.pipe.file.fileno(), high)
            opened.append(high)
            os.dup2(self.server.fileno(), high + 1)
            opened.append(high + 1)
            high_file = os.fdopen(high, 'r')
            opened.remove(high)
            try:
                self.peer.send('y')
                self.assertEqual(tracer.WaitForInput(high_file, [Fileno(high + 1)]), 0)
                self.pipe.write('x')
                self.assertEqual(tracer.WaitForInput(high_file, [Fileno(high + 1)]), 1)
            finally:
                high_file.close()
        finally:
            for fd in opened:
                os.close(fd)
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))

    def test_argument_errors(self):
        self.assertRaises(TypeError, tracer.WaitForInput, self.pipe.file)
        self.assertRaises(TypeError, tracer.WaitForInput, self.pipe.file, None)


class CopyIntoBufferTest(support.unittest.TestCase):

    def test_bounds(self):
        # (offset, data, copied, buffer afterwards)
        cases = [
            (0, 'abc', 3, 'abc3456789'),
            (8, 'abcde', 2, '01234567ab'),
            (9, 'z', 1, '012345678z'),
            (10, 'x', 0, '0123456789'),
            (11, 'x', 0, '0123456789'),
            (2 ** 31 - 1, 'x', 0, '0123456789'),
            (-1, 'x', 0, '0123456789'),
            (-(2 ** 31), 'x', 0, '0123456789'),
            (4, '', 0, '0123456789'),
            (0, 'A' * 50, 10, 'A' * 10),
        ]
        for offset, data, copied, after in cases:
            buf = array.array('c', '0123456789')
            self.assertEqual(tracer.CopyIntoBuffer(buf, offset, data), copied, (offset, data))
            self.assertEqual(buf.tostring(), after, (offset, data))

    def test_other_writable_buffers(self):
        f = tempfile.TemporaryFile()
        try:
            f.write('\0' * 10)
            f.flush()
            mapped = mmap.mmap(f.fileno(), 10)
            try:
                self.assertEqual(tracer.CopyIntoBuffer(mapped, 7, 'xyzw'), 3)
                self.assertEqual(mapped[:], '\0' * 7 + 'xyz')
            finally:
                mapped.close()
        finally:
            f.close()

    def test_overlapping_source(self):
        buf = array.array('c', '0123456789')
        self.assertEqual(tracer.CopyIntoBuffer(buf, 2, buf), 8)
        self.assertEqual(buf.tostring(), '0101234567')

    def test_read_only_buffer_is_refused(self):
        self.assertRaises(TypeError, tracer.CopyIntoBuffer, 'immutable', 0, 'x')
        self.assertRaises(TypeError, tracer.CopyIntoBuffer, array.array('c', 'ab'), 'x', 'x')


class FileWrappersTest(support.unittest.TestCase):

    def setUp(self):
        fd, self.path = tempfile.mkstemp(prefix='tvelkor-io-')
        os.close(fd)

    def tearDown(self):
        os.remove(self.path)

    def contents(self):
        f = open(self.path, 'rb')
        try:
            return f.read()
        finally:
            f.close()

    def test_set_encoding_changes_how_unicode_prints(self):
        for encoding, expected in [('utf-8', '\xc3\xa9\n'), ('latin-1', '\xe9\n')]:
            f = open(self.path, 'w')
            self.assertEqual(tracer.PyFile_SetEncoding(f, encoding), None)
            self.assertEqual(f.encoding, encoding)
            print >> f, u'\xe9'
            f.close()
            self.assertEqual(self.contents(), expected)

    def test_without_encoding_unicode_does_not_print(self):
        f = open(self.path, 'w')
        try:
            self.assertRaises(UnicodeEncodeError, f.write, u'\xe9')
        finally:
            f.close()

    def test_set_encoding_refuses_non_files(self):
        for obj in [StringIO.StringIO(), None, 'file', sys]:
            self.assertRaises(TypeError, tracer.PyFile_SetEncoding, obj, 'utf-8')
        self.assertRaises(TypeError, tracer.PyFile_SetEncoding, sys.stdout, None)

    def test_write_object(self):
        out = StringIO.StringIO()
        tracer.PyFile_WriteObject('text', out, 1)
        tracer.PyFile_WriteObject('text', out, 0)
        tracer.PyFile_WriteObject(42, out, 1)
        self.assertEqual(out.getvalue(), "text'text'42")
        f = open(self.path, 'w')
        self.assertEqual(tracer.PyFile_WriteObject([1, 'a'], f, 0), None)
        f.close()
        self.assertEqual(self.contents(), "[1, 'a']")

    def test_write_object_failures(self):
        class Broken(object):
            def write(self, text):
                raise IOError('write fails')
        self.assertRaises(IOError, tracer.PyFile_WriteObject, 'x', Broken(), 1)
        self.assertRaises(AttributeError, tracer.PyFile_WriteObject, 'x', object(), 1)
        f = open(self.path, 'w')
        f.close()
        self.assertRaises(ValueError, tracer.PyFile_WriteObject, 'x', f, 1)

    def test_frame_locals_to_fast(self):
        def changed(clear):
            x = 1
            y = 2
            frame = sys._getframe()
            local_dict = frame.f_locals
            local_dict['x'] = 10
            del local_dict['y']
            tracer.PyFrame_LocalsToFast(frame, clear)
            try:
                return x, y
            except UnboundLocalError:
                return x, 'unbound'
        self.assertEqual(changed(0), (10, 2))
        self.assertEqual(changed(1), (10, 'unbound'))
        self.assertRaises(TypeError, tracer.PyFrame_LocalsToFast, None, 0)
        self.assertRaises(TypeError, tracer.PyFrame_LocalsToFast, sys._getframe())


if __name__ == '__main__':
    support.main()
