"""Calls back from a module imported from a zip archive, which has no file
of its own on disk."""
import os
import shutil
import sys
import tempfile
import zipfile

folder = tempfile.mkdtemp()
archive = os.path.join(folder, 'bundle.zip')
bundle = zipfile.ZipFile(archive, 'w')
bundle.writestr('bundled.py', 'def call(function):\n    return function(21)\n')
bundle.close()
sys.path.insert(0, archive)
import bundled


def double(x):
    return x * 2  # @double


try:
    print "result", bundled.call(double)
finally:
    shutil.rmtree(folder)
