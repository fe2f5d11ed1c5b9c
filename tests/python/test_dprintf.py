"""Debug output to the file given to init: on, off, failing and re-entrant
files, and real files. init and reset are the message sources: init writes
"INIT CORE\\n" first and "DONE WITH INIT VELKOR\\n" last, reset
"RESET REACHED\\n" first and "RESET THREAD TABLE\\n" among others."""
import os
import sys
import tempfile

import support
from support import tracer


def init(dprintf_file):
    support.server().init(dprintf_file=dprintf_file)


def output_of(action):
    """The messages that action() writes to a plain recording file."""
    f = support.RecordingFile()
    init(f)
    f.parts = []
    action()
    parts = list(f.parts)
    init(None)
    return parts


INIT_PARTS = []
RESET_PARTS = []


def record_init_and_reset_parts():
    f = support.RecordingFile()
    init(f)
    init(None)
    INIT_PARTS[:] = f.parts[:-1]   # the last is the next init's first message
    RESET_PARTS[:] = output_of(tracer.reset)
    assert INIT_PARTS[0] == 'INIT CORE\n', INIT_PARTS
    assert INIT_PARTS[-1] == 'DONE WITH INIT VELKOR\n', INIT_PARTS
    assert RESET_PARTS[0] == 'RESET REACHED\n', RESET_PARTS
    assert 'RESET THREAD TABLE\n' in RESET_PARTS, RESET_PARTS


record_init_and_reset_parts()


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
        self.assertEqual(f.parts, INIT_PARTS)
        tracer.reset()
        self.assertEqual(f.parts, INIT_PARTS + RESET_PARTS)
        self.assertEqual(f.flushes, len(f.parts))

    def test_next_init_message_goes_to_the_earlier_file(self):
        first, second = support.RecordingFile(), support.RecordingFile()
        init(first)
        init(second)
        self.assertEqual(first.parts, INIT_PARTS + ['STARTING VELKOR INIT\n'])
        self.assertEqual(second.parts, INIT_PARTS)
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
        self.assertEqual((f.parts, f.flushes), ([], len(RESET_PARTS)))
        f.fail_write = False
        tracer.reset()
        self.assertEqual(f.parts, RESET_PARTS)

    def test_output_issued_by_the_write_is_dropped(self):
        f = NestingFile()
        init(f)
        f.parts = []
        tracer.reset()
        self.assertEqual(f.parts, RESET_PARTS)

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
        self.assertEqual(no_flush.parts, INIT_PARTS + RESET_PARTS)

    def test_real_file(self):
        fd, path = tempfile.mkstemp()
        os.close(fd)
        try:
            f = open(path, 'w')
            init(f)
            tracer.reset()
            # Flushed after every message: visible before the file is closed.
            self.assertEqual(open(path).read(), ''.join(INIT_PARTS + RESET_PARTS))
            init(None)
            f.close()
        finally:
            os.remove(path)

    def test_failing_import_while_tracing_is_logged_and_still_raised(self):
        f = support.RecordingFile()
        init(f)
        support.server().prepare()
        f.parts = []
        tracer.start_trace()
        try:
            try:
                import no_such_module_for_the_log
            except ImportError, e:
                raised = str(e)
        finally:
            tracer.stop_trace()
        text = f.text()
        self.assertEqual(raised, 'No module named no_such_module_for_the_log')
        start = text.index('IMPORT HOOK returning NULL\n')
        # The import failed in native code: no frame has been left yet, so
        # there is no traceback, only the exception line.
        self.assertTrue(text[start:].startswith(
            'IMPORT HOOK returning NULL\nEXCEPTION IN DEBUG TRACER:\n'
            'ImportError: No module named no_such_module_for_the_log\n\n'), text[start:])

    def test_exception_log_leaves_the_programs_stderr_alone(self):
        # The log's writes run Python code, during which the program's
        # other threads run and print: its stderr stays its own throughout.
        program_stderr = sys.stderr
        seen = []

        class Watching(support.RecordingFile):
            def write(self, text):
                seen.append(sys.stderr is program_stderr)
                support.RecordingFile.write(self, text)
        f = Watching()
        init(f)
        support.server().prepare()
        tracer.start_trace()
        try:
            try:
                import no_such_module_for_the_log
            except ImportError:
                pass
        finally:
            tracer.stop_trace()
        self.assertTrue('ImportError: No module named no_such_module_for_the_log\n' in f.text(), f.text())
        self.assertEqual(seen, [True] * len(seen))
        self.assertTrue(sys.stderr is program_stderr)

    def test_writing_holds_no_extra_reference(self):
        class Sink(object):
            def write(self, text):
                pass

            def flush(self):
                pass
        f = Sink()
        init(f)
        support.server().dprintf_file = None
        held = sys.getrefcount(f)
        growth = support.count_refs_growth(tracer.reset)
        self.assertEqual(sys.getrefcount(f), held)
        self.assertTrue(growth < 5, growth)

    def test_output_off_before_any_file(self):
        code = ('import support\nt = support.tracer\nt.reset()\n'
                'support.server().init(dprintf_file=None)\nt.reset()\n')
        rc, out, err = support.run_subprocess(code)
        self.assertEqual((rc, out, err), (0, '', ''))


if __name__ == '__main__':
    support.main()
