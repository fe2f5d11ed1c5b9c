"""Debug output to the file given to init: on, off, failing and re-entrant
files, and real files. reset is the message source: it writes
"RESET REACHED\\n" and "RESET THREAD TABLE\\n"."""
import os
import sys
import tempfile

import support
from support import tracer

RESET_TEXT = 'RESET REACHED\nRESET THREAD TABLE\n'


def init(dprintf_file):
    support.server().init(dprintf_file=dprintf_file)


class NestingFile(support.RecordingFile):
    """A file whose write itself issues debug output."""

    def write(self, text):
        support.RecordingFile.write(self, text)
        tracer.reset()


class Output(support.unittest.TestCase):
    def tearDown(self):
        init(None)

    def test_init_writes_to_its_file_and_flushes_every_message(self):
        f = support.RecordingFile()
        init(f)
        self.assertEqual(f.parts, ['INIT CORE\n', 'DONE WITH INIT VELKOR\n'])
        tracer.reset()
        self.assertEqual(f.text(), 'INIT CORE\nDONE WITH INIT VELKOR\n' + RESET_TEXT)
        self.assertEqual(f.flushes, 4)

    def test_next_init_message_goes_to_the_earlier_file(self):
        first, second = support.RecordingFile(), support.RecordingFile()
        init(first)
        init(second)
        self.assertTrue(first.text().endswith('DONE WITH INIT VELKOR\nSTARTING VELKOR INIT\n'))
        self.assertEqual(second.parts, ['INIT CORE\n', 'DONE WITH INIT VELKOR\n'])
        init(None)
        tracer.reset()
        self.assertEqual(second.parts[-1], 'STARTING VELKOR INIT\n')
        self.assertEqual(first.parts[-1], 'STARTING VELKOR INIT\n')

    def test_init_with_none_switches_off_and_releases_the_file(self):
        f = support.RecordingFile()
        before = sys.getrefcount(f)
        init(f)
        support.server().dprintf_file = None
        self.assertEqual(sys.getrefcount(f), before + 1)
        init(None)
        self.assertEqual(sys.getrefcount(f), before)
        written = f.text()
        tracer.reset()
        self.assertEqual(f.text(), written)

    def test_failing_write_is_silent_and_retried(self):
        f = support.RecordingFile()
        init(f)
        f.parts = []
        f.flushes = 0
        f.fail_write = True
        self.assertEqual(tracer.reset(), None)
        self.assertEqual(sys.exc_info(), (None, None, None))
        self.assertEqual((f.parts, f.flushes), ([], 2))
        f.fail_write = False
        tracer.reset()
        self.assertEqual(f.text(), RESET_TEXT)

    def test_output_issued_by_the_write_is_dropped(self):
        f = NestingFile()
        init(f)
        f.parts = []
        tracer.reset()
        self.assertEqual(f.text(), RESET_TEXT)

    def test_objects_that_cannot_be_written_to(self):
        closed = open(os.devnull, 'w')
        closed.close()

        class NoFlush(object):
            def __init__(self):
                self.parts = []

            def write(self, text):
                self.parts.append(text)
        no_flush = NoFlush()
        for f in [object(), 42, closed, no_flush]:
            init(f)
            self.assertEqual(tracer.reset(), None)
        self.assertEqual(''.join(no_flush.parts), 'INIT CORE\nDONE WITH INIT VELKOR\n' + RESET_TEXT)

    def test_real_file(self):
        fd, path = tempfile.mkstemp()
        os.close(fd)
        try:
            f = open(path, 'w')
            init(f)
            tracer.reset()
            # Flushed after every message: visible before the file is closed.
            self.assertEqual(open(path).read(), 'INIT CORE\nDONE WITH INIT VELKOR\n' + RESET_TEXT)
            init(None)
            f.close()
        finally:
            os.remove(path)

    def test_output_off_before_any_file(self):
        code = ('import support\nt = support.tracer\nt.reset()\n'
                'support.server().init(dprintf_file=None)\nt.reset()\n')
        rc, out, err = support.run_subprocess(code)
        self.assertEqual((rc, out, err), (0, '', ''))


if __name__ == '__main__':
    support.main()
