"""The debug server's breakpoints and their native counterparts.

Each Breakpoint has exactly one native breakpoint, which carries its
condition, ignore count, hit condition and hook: the native side (with its
native_breakpoints option) finds the location, counts hits (every time
execution reaches an enabled breakpoint), evaluates the condition in the
frame, spends the ignore count, tests the hit condition, asks the hook, and
removes temporary breakpoints that fire. The changed-breakpoint lists that
every stop brings keep the counts here current, and say which breakpoints
stopped the thread and which conditions raised.
"""
from velkordb import source
from velkordb import text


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
    hit_condition  None, or (operator, count): of the hits that pass the
               condition and the ignore count, those that go on; the
               operator is one of ==, >=, >, <=, < and % (every count-th)
    hook       None, or hook(bp, frame) called when the breakpoint would
               stop; true lets it stop (log messages)
    """

    def __init__(self, number, filename, lineno, temporary, condition, funcname, hook,
                 hit_condition=None):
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
        self.hit_condition = hit_condition
        self.native_id = None
        self.native_hits = 0      # the native hit count last seen

    def __repr__(self):
        return '<Breakpoint %d at %s:%d>' % (self.number, self.file, self.line)


def check_condition(condition, encoding='utf-8'):
    """Raises BreakpointError for a condition (unicode, or a str in
    `encoding`; None for none) that does not compile."""
    if condition is None:
        return
    try:
        text.compile_typed(condition, '<condition>', 'eval', encoding)
    except SyntaxError, e:
        raise BreakpointError('condition', detail=e)
    except (TypeError, ValueError), e:
        raise BreakpointError('condition', detail=SyntaxError(str(e)))


class BreakpointStore(object):
    """All breakpoints of the session, kept in step with the native ones.

    `listener(bp)` is called whenever a breakpoint's counts, state or
    verification change outside a direct request (hits, a temporary that
    fired, a pending breakpoint whose file was loaded). Conditions given
    as str are in `encoding`."""

    def __init__(self, tracer, listener, encoding='utf-8'):
        self.tracer = tracer
        self.listener = listener
        self.encoding = encoding
        self.by_number = {}
        self.by_native = {}
        self.next_number = 1
        self.loaded = {}          # canonical files known to be loaded
        tracer.set_options({'native_breakpoints': 1})

    # -- requests -------------------------------------------------------
    def add(self, filename, lineno, temporary=False, condition=None, funcname=None, hook=None,
            number=None, hit_condition=None):
        filename = source.canonical_file(filename)
        problem = source.check_line(filename, lineno)
        if problem:
            raise BreakpointError(problem, filename, lineno)
        check_condition(condition, self.encoding)
        if number is None:
            number = self.next_number
        self.next_number = max(self.next_number, number + 1)
        bp = Breakpoint(number, filename, lineno, bool(temporary), condition, funcname, hook,
                        hit_condition)
        bp.verified = filename in self.loaded
        self.by_number[number] = bp
        # Set disabled, and enabled with the rest at once: a thread that
        # reaches it meanwhile finds it whole.
        native = self.tracer.set_break(bp.file, bp.line, 0, int(bp.temporary),
                                       self._native_source(condition), 0)
        bp.native_id = native
        self.by_native[native] = bp
        changes = {'enabled': 1, 'hit_condition': hit_condition}
        if hook is not None:
            changes['hook'] = _native_hook(bp)
        self.tracer.change_break(native, changes)
        return bp

    def remove(self, bp):
        if bp.deleted:
            return
        bp.deleted = True
        del self.by_number[bp.number]
        if self.by_native.pop(bp.native_id, None) is not None:
            self._native(self.tracer.clear_break, bp.native_id)

    def set_enabled(self, bp, enabled):
        enabled = bool(enabled)
        if bp.enabled != enabled:
            bp.enabled = enabled
            self._change(bp, {'enabled': int(enabled)})

    def set_condition(self, bp, condition):
        if condition is not None and not condition.strip():
            condition = None
        check_condition(condition, self.encoding)
        bp.condition = condition
        self._change(bp, {'cond': self._native_source(condition)})

    def set_ignore(self, bp, count):
        bp.ignore = max(0, int(count))
        self._change(bp, {'ignore_count': bp.ignore})

    def _native_source(self, condition):
        """The text the native side compiles a condition from, to the code
        compile_typed makes of it."""
        if condition is None:
            return None
        return text.typed_source(condition, 'eval', self.encoding)[0]

    def _change(self, bp, changes):
        if bp.native_id in self.by_native:
            self._native(self.tracer.change_break, bp.native_id, changes)

    def _native(self, method, native, *args):
        try:
            method(native, *args)
        except ValueError:
            pass    # a temporary breakpoint that fired, not collected yet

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
    def collect(self):
        """Takes the native changes that no stop has brought yet."""
        self.apply(self.tracer.get_changed_bps_lists())

    def apply(self, lists):
        """Applies changed-breakpoint lists. Returns (the breakpoints
        removed because they were temporary and fired, those that stopped
        the thread, [(bp, (type, value))] of those whose condition or hook
        raised): the last two from a stop's lists only."""
        deleted_ids, changed = lists[0], lists[1]
        stopped = []
        errors = []
        if len(lists) > 2:
            for native, error in lists[2]:
                bp = self.by_native.get(native)
                if bp is None:
                    continue
                if error is None:
                    stopped.append(bp)
                else:
                    errors.append((bp, error))
        removed = []
        for item in changed:
            bp = self.by_native.get(item[2])
            if bp is None:
                continue
            hits = item[7]
            bp.ignore = max(0, item[6])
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
        return removed, stopped, errors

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


def _native_hook(bp):
    """The native hook of a breakpoint: called in the program's thread,
    with its frame, where the breakpoint would stop."""
    def hook(frame):
        return bp.hook(bp, frame)
    return hook
