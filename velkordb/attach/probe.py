"""Run by the interpreter of a process to be attached to, in a process of
its own: prints the name of the native module built for it and the file
where it is (empty when it is not built)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from velkordb import loader

sys.stdout.write('module=%s\npath=%s\n' % (loader.module_name(), loader.locate() or ''))
