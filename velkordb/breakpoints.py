"""The debug server's breakpoints and their native counterparts.

Each Breakpoint has exactly one native breakpoint on its file and line. The
native side finds the location, counts hits (every time execution reaches
an enabled breakpoint) and removes temporary breakpoints that fire; the
changed-breakpoint lists that every stop brings keep the counts here
current.

The condition, the ignore count and the hook are decided here: the native
condition of every breakpoint is a call of qualifies(number), which the
native hit test evaluates in the stopped frame's namespaces. It answers
true when the breakpoint is to stop (condition true, ignore count spent,
hook agreeing), false when not, and raises the condition's own error when
the condition fails, so that the native side stops there without spending
the ignore count or removing a temporary breakpoint. What it decided is
kept per thread and read by the stop that follows.

A native location is shared by every Breakpoint on the same file and line;
changing one that shares its location sets the location's native
breakpoints again.
"""
import sys
import thread

from velkordb import source
from velkordb import text

# Evaluated by the native hit test in the program's frame: it must not rely
# on any name the program defines.
NATIVE_CONDITION = "__import__('velkordb.breakpoints').breakpoints.qualifies(%d)"

_store = None


class BreakpointError(Exception):
    """A breakpoint that cannot be set. `kind`: 'no-file' (no such file),
    'eof' (line past the end), 'blank' (blank line or comment), 'condition'
    (does not compile; `detail` is the SyntaxError), 'not-function' (no
    function of that name)."""

    def __init__(self, kind, filename=None, lineno=None, detail=None):
        Exception.__init__(self, kind)
        self.kind = kind
        self.filename = filename
        self.lineno = lineno
        self.detail = detail


class Breakpoint(object):
    """One breakpoint.

    number     its number, unique in the session
    file       the absolute, real file name
    line       the line number where it stops
    temporary  removed the first time it stops the program
    condition  expression text, or None
    enabled    only enabled breakpoints count hits and stop
    ignore     further qualifying hits to pass over
    hits       times execution reached it while it was enabled
    funcname   the function's name when set on a function, else None
    verified   its file has been loaded (false: pending)
    deleted    removed (a temporary that fired, or cleared)
    hook       None, or hook(bp, frame) called when the breakpoint would
               stop; true lets it stop (log messages, hit conditions)
    """

    def __init__(self, number, filename, lineno, temporary, condition, funcname, hook):
        self.number = number
        self.file = filename
        self.line = lineno
        self.temporary = temporary
        self.condition = condition
        self.enabled = True
        self.ignore = 0
        self.hits = 0
        self.funcname = funcname
        self.verified = False
        self.deleted = False
        self.hook = hook
        self.code = None          # the compiled condition
        self.native_id = None
        self.native_hits = 0      # the native hit count last seen

    def __repr__(self):
        return '<Breakpoint %d at %s:%d>' % (self.number, self.file, self.line)


def compile_condition(condition, encoding='utf-8'):
    """The code of a condition (unicode, or a str in `encoding`), None for
    none; BreakpointError for one that does not compile."""
    if condition is None:
        return None
    try:
        return text.compile_typed(condition, '<condition>', 'eval', encoding)
    except SyntaxError, e:
        raise BreakpointError('condition', detail=e)
    except (TypeError, ValueError), e:
        raise BreakpointError('condition', detail=SyntaxError(str(e)))


def qualifies(number):
    """The native condition of breakpoint `number`. Runs inside the native
    hit test, in the program's thread, with the stopped frame's globals and
    locals as those of the calling frame."""
    store = _store
    if store is None:
        return False
    bp = store.by_number.get(number)
    if bp is None or bp.deleted:
        return False
    namespace = sys._getframe(1)
    if bp.code is not None:
        try:
            value = eval(bp.code, namespace.f_globals, namespace.f_locals)
        except:
            store.record(bp, sys.exc_info()[:2])
            raise
        if not value:
            return False
    if bp.ignore > 0:
        bp.ignore = bp.ignore - 1
        return False
    if bp.hook is not None:
        try:
            if not bp.hook(bp, namespace.f_back):
                return False
        except:
            store.record(bp, sys.exc_info()[:2])
            raise
    store.record(bp, None)
    return True


class BreakpointStore(object):
    """All breakpoints of the session, kept in step with the native ones.

    `listener(bp)` is called whenever a breakpoint's counts, state or
    verification change outside a direct request (hits, a temporary that
    fired, a pending breakpoint whose file was loaded). Conditions given
    as str are in `encoding`."""

    def __init__(self, tracer, listener, encoding='utf-8'):
        global _store
        self.tracer = tracer
        self.listener = listener
        self.encoding = encoding
        self.by_number = {}
        self.by_native = {}
        self.next_number = 1
        self.loaded = {}          # canonical files known to be loaded
        self.fired = {}           # thread ident -> [(bp, error or None)]
        _store = self

    # -- requests -------------------------------------------------------
    def add(self, filename, lineno, temporary=False, condition=None, funcname=None, hook=None,
            number=None):
        filename = source.canonical_file(filename)
        problem = source.check_line(filename, lineno)
        if problem:
            raise BreakpointError(problem, filename, lineno)
        code = compile_condition(condition, self.encoding)
        if number is None:
            number = self.next_number
        self.next_number = max(self.next_number, number + 1)
        bp = Breakpoint(number, filename, lineno, bool(temporary), condition, funcname, hook)
        bp.code = code
        bp.verified = filename in self.loaded
        self.by_number[number] = bp
        self._set_native(bp)
        return bp

    def remove(self, bp):
        if bp.deleted:
            return
        bp.deleted = True
        del self.by_number[bp.number]
        self._reset_location(bp.file, bp.line)

    def set_enabled(self, bp, enabled):
        enabled = bool(enabled)
        if bp.enabled != enabled:
            bp.enabled = enabled
            self._reset_location(bp.file, bp.line)

    def set_condition(self, bp, condition):
        if condition is not None and not condition.strip():
            condition = None
        bp.code = compile_condition(condition, self.encoding)
        bp.condition = condition

    def set_ignore(self, bp, count):
        bp.ignore = max(0, int(count))

    def all(self):
        """The live breakpoints, by number."""
        self.collect()
        result = self.by_number.values()
        result.sort(key=lambda bp: bp.number)
        return result

    def at(self, filename, lineno):
        filename = source.canonical_file(filename)
        return [bp for bp in self.all() if bp.file == filename and bp.line == lineno]

    def lines_of(self, filename):
        filename = source.canonical_file(filename)
        return [bp.line for bp in self.by_number.values() if bp.file == filename]

    # -- native side ----------------------------------------------------
    def _set_native(self, bp):
        native = self.tracer.set_break(bp.file, bp.line, int(bp.enabled), int(bp.temporary),
                                       NATIVE_CONDITION % bp.number, 0)
        bp.native_id = native
        bp.native_hits = 0
        self.by_native[native] = bp

    def _reset_location(self, filename, lineno):
        """Sets the native breakpoints of one location again, so that each
        carries its own breakpoint's state."""
        self.collect()
        self.tracer.clear_breaks(filename, lineno)
        for native, bp in self.by_native.items():
            if bp.file == filename and bp.line == lineno:
                del self.by_native[native]
        for bp in self.by_number.values():
            if bp.file == filename and bp.line == lineno:
                self._set_native(bp)

    def collect(self):
        """Takes the native changes that no stop has brought yet."""
        self.apply(self.tracer.get_changed_bps_lists())

    def apply(self, lists):
        """Applies changed-breakpoint lists; returns the breakpoints removed
        because they were temporary and fired."""
        deleted_ids, changed = lists
        removed = []
        for item in changed:
            bp = self.by_native.get(item[2])
            if bp is None:
                continue
            hits = item[7]
            if hits != bp.native_hits:
                bp.hits = bp.hits + max(0, hits - bp.native_hits)
                bp.native_hits = hits
                bp.verified = True
                self._notify(bp)
        for native in deleted_ids:
            bp = self.by_native.pop(native, None)
            if bp is None or bp.deleted:
                continue
            bp.hits = bp.hits + 1
            bp.deleted = True
            bp.verified = True
            self.by_number.pop(bp.number, None)
            removed.append(bp)
            self._notify(bp)
        return removed

    def module_loaded(self, filename):
        """Confirms the breakpoints waiting for this file; answers whether
        the file is new."""
        if filename in self.loaded:
            return False
        self.loaded[filename] = 1
        for bp in self.by_number.values():
            if bp.file == filename and not bp.verified:
                bp.verified = True
                self._notify(bp)
        return True

    def _notify(self, bp):
        if self.listener is not None:
            self.listener(bp)

    # -- what the native conditions decided -----------------------------
    def record(self, bp, error):
        self.fired.setdefault(thread.get_ident(), []).append((bp, error))

    def take_fired(self):
        """(breakpoints that stopped the calling thread, [(bp, (type,
        value))] of conditions that failed) since the last call."""
        records = self.fired.pop(thread.get_ident(), [])
        stopped = []
        errors = []
        for bp, error in records:
            if error is None:
                stopped.append(bp)
            else:
                errors.append((bp, error))
        return stopped, errors
