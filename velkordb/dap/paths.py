"""Path mappings: a program whose files sit at other paths than the
editor's copies (over a tunnel, in a container, on another machine). Each
mapping pairs a folder of the editor's (localRoot) with the program's
folder (remoteRoot); the editor's folder may be a Windows one.
"""
import ntpath
import os
import re
import sys

_WINDOWS = re.compile(r'^(?:[A-Za-z]:|\\\\)')


class PathMapError(ValueError):
    pass


class PathMap(object):
    """Turns the editor's paths into the program's and back; a path under
    no mapping stays as it is. The longest root that matches wins."""

    def __init__(self, mappings=None):
        self.mappings = []          # (local root, remote root, local is Windows)
        if mappings is None:
            return
        if not isinstance(mappings, list):
            raise PathMapError("'pathMappings' must be a list of objects with 'localRoot' "
                               "and 'remoteRoot'.")
        for item in mappings:
            local = remote = None
            if isinstance(item, dict):
                local = item.get('localRoot')
                remote = item.get('remoteRoot')
            if not isinstance(local, (str, unicode)) or not isinstance(remote, (str, unicode)) \
                    or not local or not remote:
                raise PathMapError("Each item of 'pathMappings' needs a 'localRoot' and a "
                                   "'remoteRoot' that are strings: %r is not." % (item,))
            local = _bytes(local)
            remote = _bytes(remote)
            windows = bool(_WINDOWS.match(local)) or ('\\' in local and '/' not in local)
            self.mappings.append((_strip(local, windows), _strip(remote, False), windows))

    def __nonzero__(self):
        return bool(self.mappings)

    def to_program(self, path):
        """The program's path for one of the editor's."""
        return self._translate(_bytes(path), 0)

    def to_client(self, path):
        """The editor's path for one of the program's."""
        return self._translate(_bytes(path), 1)

    def _translate(self, path, side):
        """From the editor's side (0) to the program's, or back (1)."""
        best = None
        for mapping in self.mappings:
            root = mapping[side]
            rest = _under(path, root, mapping[2] and side == 0)
            if rest is not None and (best is None or len(root) > len(best[0])):
                best = (root, mapping, rest)
        if best is None:
            return path
        root, (local, remote, windows), rest = best
        if side == 0:
            if windows:
                rest = rest.replace('\\', '/')
            return _join(remote, rest.replace('/', os.sep), os.sep)
        separator = '/'
        if windows:
            separator = '\\'
        return _join(local, rest.replace(os.sep, separator), separator)


def basename(path):
    """The last part of a path of the editor's or the program's."""
    if _WINDOWS.match(path):
        return ntpath.basename(path)
    return os.path.basename(path)


def _bytes(path):
    if isinstance(path, unicode):
        return path.encode(sys.getfilesystemencoding() or 'utf-8')
    return path


def _separators(windows):
    if windows:
        return '\\/'
    return '/'


def _strip(root, windows):
    stripped = root.rstrip(_separators(windows))
    return stripped or root[:1]


def _under(path, root, windows):
    """What follows `root` in `path` (without the separator), or None when
    path is not under root. Windows paths compare without case and with
    either separator."""
    if windows:
        compared_path = path.replace('/', '\\').lower()
        compared_root = root.replace('/', '\\').lower()
        separators = '\\'
    else:
        compared_path = path
        compared_root = root
        separators = '/'
    if compared_path == compared_root:
        return ''
    if compared_root[-1:] in separators:
        prefix = compared_root
    else:
        prefix = compared_root + separators[0]
    if compared_path.startswith(prefix):
        return path[len(prefix):]
    return None


def _join(root, rest, separator):
    if not rest:
        return root
    if root.endswith(separator):
        return root + rest
    return root + separator + rest
