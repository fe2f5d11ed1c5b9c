"""Running a child process to its end from a test: its input written, its
output read and its deadline kept, all in the calling thread. No reader or
timer thread of ours starts or ends meanwhile: before 2.7, a child forked
while another thread holds the interpreter's thread-key lock hangs before
its exec.
"""
import errno
import os
import select
import signal
import time

AFTER_KILL = 10.0       # a killed child's grandchildren may hold its pipes


def exchange(proc, input_text, deadline):
    """(output, error output) of `proc`, as proc.communicate gives them (None
    for a stream that is not a pipe), once it has ended; `deadline` seconds
    after the start it is killed. A child that ends before it has read all
    its input is no error: its output and exit status tell what it did (the
    communicate of 2.4 and 2.5 raises EPIPE then, and loses the output).
    With no deadline (None) the child runs as long as it does."""
    give_up = None
    if deadline is not None:
        give_up = time.time() + deadline
    killed = False
    readers = {}
    chunks = {}
    for name in ('stdout', 'stderr'):
        stream = getattr(proc, name)
        if stream is not None:
            readers[stream.fileno()] = name
            chunks[name] = []
    writer = None
    if proc.stdin is not None:
        if input_text:
            writer = proc.stdin.fileno()
        else:
            proc.stdin.close()
    while readers or writer is not None:
        left = None
        if give_up is not None:
            left = give_up - time.time()
        if left is not None and left <= 0:
            if killed:
                break
            _kill(proc.pid)
            killed = True
            give_up = time.time() + AFTER_KILL
            continue
        writing = []
        if writer is not None:
            writing = [writer]
        try:
            readable, writable, broken = select.select(readers.keys(), writing, [], left)
        except select.error, e:
            if e.args[0] == errno.EINTR:
                continue
            raise
        if writable:
            try:
                written = os.write(writer, input_text[:4096])
                input_text = input_text[written:]
            except OSError, e:
                if e.errno != errno.EPIPE:
                    raise
                input_text = ''
            if not input_text:
                proc.stdin.close()
                writer = None
        for fd in readable:
            data = os.read(fd, 65536)
            if data:
                chunks[readers[fd]].append(data)
            else:
                del readers[fd]
    if writer is not None:
        proc.stdin.close()
    for name in ('stdout', 'stderr'):
        stream = getattr(proc, name)
        if stream is not None:
            stream.close()
    if give_up is not None and not killed:
        # Its output is closed, and it ends now or at the deadline.
        while proc.poll() is None and time.time() < give_up:
            time.sleep(0.01)
        if proc.poll() is None:
            _kill(proc.pid)
    proc.wait()
    result = []
    for name in ('stdout', 'stderr'):
        if name in chunks:
            result.append(''.join(chunks[name]))
        else:
            result.append(None)
    return tuple(result)


def _kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass
