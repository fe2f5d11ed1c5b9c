"""python relayed.py [velkordb arguments]: velkordb with its console across
a process boundary, as an attached session has it. The program runs under
velkordb in a child process whose console is served on a Unix socket; this
process is the terminal relay of velkordb --pid for it. The tests of the
console run this way too (VELKORDB_TEST_CONSOLE=relay)."""
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, REPOSITORY)
from velkordb.attach import relay, wire

MAIN = os.path.join(REPOSITORY, 'velkordb', '__main__.py')


def main(argv):
    folder = tempfile.mkdtemp(prefix='velkordb-relay-')
    try:
        path = os.path.join(folder, 'socket')
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        # The program's standard input is its own, not the console's.
        child = subprocess.Popen([sys.executable, '-u', MAIN, '--console-socket', path] + argv,
                                 stdin=open(os.devnull))
        while not select.select([listener], [], [], 0.5)[0]:
            if child.poll() is not None:
                return child.returncode
        sock = listener.accept()[0]
        listener.close()
    finally:
        shutil.rmtree(folder, True)
    relay.Relay(wire.Wire(sock), sys.stdin, sys.stdout, False).run()
    return child.wait()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
