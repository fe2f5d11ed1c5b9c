"""The requests behind the editor's conveniences: completion in the debug
console, Set Value on a watch expression, Jump to Cursor, Step Into Target
and Restart Frame.

EditorRequests is a part of the client session (requests.ClientSession),
whose stop state, frames, engine and line numbering it uses. Like every
request that needs a stop, these run in the stopped thread. Jumps keep the
console's rules: only the frame where the program stopped moves, and only
from a stop on a line.
"""
import token
import tokenize
import types

from velkordb import bytecode, completion
from velkordb import source as sourcemod
from velkordb.dap import completions
from velkordb.dap.session import RequestError, argument, DEFERRED

DESCRIPTIONS = {'goto': 'Paused after a jump', 'restart': 'Paused after a restart'}

# A value the assignment of setExpression takes from.
_NEW_VALUE = '__velkordb_new_value__'


class EditorRequests(object):
    """Needs from the session: stop_state, engine, new_id(), _frame(args),
    _variable(), _client_line(), _our_line(), line_base, column_base,
    step_targets (a dict), expression_text(text), error_text() (the current
    exception's), paths and program_path(path), respond(), event()."""

    # ================================================================
    # Completion
    # ================================================================
    def completions_request(self, request, args):
        text = _as_unicode(argument(args, 'text', str))
        column = argument(args, 'column', int)
        line = argument(args, 'line', int, None)
        frame = self._frame(args)
        lines = text.split('\n')
        index = 0
        if line is not None:
            index = min(max(line - self.line_base, 0), len(lines) - 1)
        text = lines[index]
        cursor = _index_of_units(text, column - self.column_base)
        before = text[:cursor]

        def evaluate(expression):
            return self.engine.evaluate(frame, str(expression))
        items, length = completions.complete(
            before, evaluate, lambda: completion.frame_names(frame, frame.f_locals))
        start = column - _units(before[len(before) - length:])
        targets = []
        for item in items:
            target = {'label': item.label, 'type': item.kind, 'start': start,
                      'length': column - start}
            if item.text is not None:
                target['text'] = item.text
            targets.append(target)
        return {'targets': targets}
    completions_request.needs_stop = True

    # ================================================================
    # Set Value on an expression
    # ================================================================
    def setExpression_request(self, request, args):
        expression = self.expression_text(argument(args, 'expression', str))
        text = self.expression_text(argument(args, 'value', str))
        frame = self._frame(args)
        try:
            compile('%s = None\n' % expression, '<expression>', 'exec')
        except SyntaxError:
            raise RequestError('%s cannot be assigned to.' % expression.strip())
        try:
            new = self.engine.evaluate(frame, text)
        except:
            raise RequestError(self.error_text())
        try:
            self.engine.execute(frame, '%s = %s' % (expression, _NEW_VALUE), {_NEW_VALUE: new})
        except:
            raise RequestError(self.error_text())
        try:
            value = self.engine.evaluate(frame, expression)
        except:
            value = new
        body = self._variable('', value, expression, frame)
        del body['name']
        body.pop('evaluateName', None)
        return body
    setExpression_request.needs_stop = True

    # ================================================================
    # Jump to Cursor
    # ================================================================
    def gotoTargets_request(self, request, args):
        source = argument(args, 'source', dict)
        path = argument(source, 'path', str, None)
        line = self._our_line(argument(args, 'line', int))
        state = self.stop_state
        frame = state.stop.frame
        self._check_line_stop(state, 'Jump to Cursor')
        code = frame.f_code
        here = self.engine.frame_file(frame)
        if path is None or sourcemod.canonical_file(self.program_path(path)) != \
                sourcemod.canonical_file(here):
            raise RequestError('Jump to Cursor moves the program within %s, where it stopped, '
                               'in %s.' % (_function_name(code), self.paths.to_client(here)))
        target = _jump_line(code, line)
        target_id = self.new_id()
        state.targets[target_id] = ('goto', frame, line)
        return {'targets': [{'id': target_id, 'label': 'Line %d' % target,
                             'line': self._client_line(target)}]}
    gotoTargets_request.needs_stop = True

    def goto_request(self, request, args):
        thread_id = argument(args, 'threadId', int)
        entry = self._target(argument(args, 'targetId', int), 'goto', 'jump target')
        state = self.stop_state
        if thread_id != state.thread.number:
            raise RequestError('Thread %d is not the one that stopped: Jump to Cursor moves '
                               'thread %d.' % (thread_id, state.thread.number))
        frame, line = entry[1], entry[2]
        try:
            self.engine.jump(frame, line)
        except ValueError, e:
            raise RequestError('Jump failed: %s' % e)
        self._moved(request, state, frame, 'goto')
        return DEFERRED
    goto_request.needs_stop = True

    def _check_line_stop(self, state, what):
        stop = state.stop
        if stop.event != 'line':
            raise RequestError('%s works at a stop on a line, not at a %s stop.'
                               % (what, stop.event))

    def _target(self, target_id, kind, what):
        entry = self.stop_state.targets.get(target_id)
        if entry is None or entry[0] != kind:
            raise RequestError('There is no %s %d (targets last until the program resumes).'
                               % (what, target_id))
        return entry

    def _moved(self, request, state, frame, reason):
        """The stopped frame goes on at another line: the client hears of
        it as a new stop there, after the response."""
        stop = state.stop
        stop.stack[stop.index] = (frame, frame.f_lineno)
        state.stacks = {}
        self.respond(request)
        self.event('stopped', {'reason': reason, 'threadId': state.thread.number,
                               'allThreadsStopped': True, 'description': DESCRIPTIONS[reason]})

    # ================================================================
    # Step Into Target
    # ================================================================
    def stepInTargets_request(self, request, args):
        argument(args, 'frameId', int)
        frame = self._frame(args)
        state = self.stop_state
        if frame is not state.stop.frame:
            raise RequestError('Step Into Target works in the frame where the program stopped.')
        self._check_line_stop(state, 'Step Into Target')
        calls = [call for call in self._statement_calls(frame) if call.enters]
        counts = {}
        for call in calls:
            counts[call.label] = counts.get(call.label, 0) + 1
        seen = {}
        targets = []
        for call in calls:
            label = call.label
            if counts[label] > 1:
                seen[label] = seen.get(label, 0) + 1
                label = '%s (call %d of %d)' % (label, seen[label], counts[label])
            target_id = self.new_id()
            state.targets[target_id] = ('step', frame, call.offset)
            targets.append({'id': target_id, 'label': label,
                            'line': self._client_line(call.line)})
        return {'targets': targets}
    stepInTargets_request.needs_stop = True

    def _statement_calls(self, frame):
        """The calls still to come in the statement the frame stopped at."""
        line = frame.f_lineno
        filename = self.engine.frame_file(frame)
        last = _statement_end(filename, line, frame.f_globals)
        return bytecode.calls(frame.f_code, frame.f_lasti, line, last)

    def choose_step_target(self, args):
        """For stepIn with a targetId: the step goes on until that call
        runs (see passing_step_target)."""
        target_id = argument(args, 'targetId', int, None)
        if target_id is None:
            return
        entry = self._target(target_id, 'step', 'step-in target')
        state = self.stop_state
        thread_id = argument(args, 'threadId', int, state.thread.number)
        if thread_id != state.thread.number:
            raise RequestError('Thread %d is not the one that stopped: its step-in targets are '
                               "thread %d's." % (thread_id, state.thread.number))
        self.step_targets[state.thread.id] = (entry[1], entry[2])

    def passing_step_target(self, stop):
        """The action that passes over a stop on the way to a chosen call,
        or None to show the stop: a call made before the chosen one (or
        a function of the user's that it calls back through the library)
        is stepped out of, and the step goes on from its return."""
        target = self.step_targets.get(stop.thread.id)
        if target is None:
            return None
        origin, offset = target
        frame = stop.frame
        if (stop.live and stop.reason == 'step' and frame is not origin and
                sourcemod.strictly_below(frame, origin) and origin.f_lasti < offset):
            if stop.event == 'return':
                return 'step'
            return 'return'
        del self.step_targets[stop.thread.id]
        return None

    # ================================================================
    # Restart Frame
    # ================================================================
    def restartFrame_request(self, request, args):
        argument(args, 'frameId', int)
        frame = self._frame(args)
        state = self.stop_state
        problem = self._restart_problem(state, frame)
        if problem is None:
            try:
                self.engine.restart_frame(frame)
            except ValueError, e:
                problem = str(e)
        if problem is not None:
            raise RequestError('%s cannot restart: %s.' % (_function_name(frame.f_code), problem))
        self._moved(request, state, frame, 'restart')
        return DEFERRED
    restartFrame_request.needs_stop = True

    def can_restart(self, frame):
        state = self.stop_state
        return state is not None and self._restart_problem(state, frame) is None

    def _restart_problem(self, state, frame):
        stop = state.stop
        if frame is not stop.frame:
            return ('only the frame where the program stopped restarts (a caller would first '
                    'have to end the calls it made)')
        if stop.event != 'line':
            return 'a frame restarts from a stop on a line, not from a %s stop' % stop.event
        return self.engine.restart_problem(frame)


# ====================================================================
# Helpers
# ====================================================================
def _as_unicode(text):
    if isinstance(text, unicode):
        return text
    return text.decode('utf-8', 'replace')


def _units(text):
    """The length of a text in UTF-16 code units, as the protocol counts."""
    if isinstance(text, str):
        text = _as_unicode(text)
    return len(text.encode('utf-16-le')) // 2


def _index_of_units(text, units):
    """The index in `text` of a position given in UTF-16 code units."""
    index = 0
    count = 0
    while index < len(text) and count < units:
        count = count + _units(text[index])
        index = index + 1
    return index


def _function_name(code):
    name = code.co_name
    if name in ('?', '<module>'):
        return 'the module'
    return name + '()'


def _jump_line(code, line):
    """The line that a jump to `line` lands on: the first one at or after
    it that has code of this function. RequestError for a line outside
    the function, or in a function defined inside it."""
    lines = bytecode.line_numbers(code)
    later = [number for number in lines if number >= line]
    if line < code.co_firstlineno or not later:
        raise RequestError('Line %d is outside %s, which spans lines %d to %d.'
                           % (line, _function_name(code), code.co_firstlineno, lines[-1]))
    if later[0] != line:
        for const in code.co_consts:
            if isinstance(const, types.CodeType):
                inner = bytecode.line_numbers(const)
                if inner and const.co_firstlineno <= line <= inner[-1]:
                    raise RequestError('Line %d is in %s, not in %s where the program stopped.'
                                       % (line, _function_name(const), _function_name(code)))
    return later[0]


def _statement_end(filename, line, module_globals):
    """The last line of the statement that starts at `line` (brackets and
    backslashes continue it); `line` itself when the source cannot tell."""
    lines = []
    number = line
    while 1:
        text = sourcemod.get_line(filename, number, module_globals)
        if not text:
            break
        lines.append(text)
        number = number + 1
        if len(lines) > 200:
            break
    feed = iter(lines)

    def readline():
        try:
            return feed.next()
        except StopIteration:
            return ''
    try:
        for kind, text, begin, end, physical in tokenize.generate_tokens(readline):
            if kind == token.NEWLINE or kind == token.ENDMARKER:
                return line + end[0] - 1
    except (tokenize.TokenError, IndentationError, SyntaxError):
        pass
    return line
