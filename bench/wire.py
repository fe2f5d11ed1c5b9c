"""The records that run_bench.py and child.py hand each other, a request on
the command line and a result on stdout: marshal's encoding of plain values
(dicts, lists, strings, numbers), in hex so that it fits one argument and one
line. Both ends are the same interpreter, which may predate json (2.6)."""
import binascii
import marshal


def encode(value):
    return binascii.hexlify(marshal.dumps(value))


def decode(text):
    return marshal.loads(binascii.unhexlify(text))
