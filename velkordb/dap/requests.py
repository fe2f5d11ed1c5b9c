"""The requests of one client, as the debugged process answers them.

Requests are read by the server's own thread, which the engine leaves out
of debugging. While a program thread is stopped, every request except
pause, disconnect and terminate is handed to that thread and answered
there, one after another, so that frames are read and code is evaluated
in the thread the program stopped in; a request that resumes the program
ends the stop. While the program runs, requests that need a stopped
thread get an error response and the others are answered at once.

Frame ids and variable references live until the program resumes.
"""
import os
import re
import sys
import thread
import traceback

import Queue as queue_module

from velkordb import engine as enginemod
from velkordb import source as sourcemod
from velkordb.breakpoints import BreakpointError
from velkordb.dap import jsoncodec
from velkordb.dap import session as sessionmod
from velkordb.dap import values
from velkordb.dap.session import RequestError, argument, DEFERRED

EXCEPTION_FILTERS = [
    {'filter': 'raised', 'label': 'Raised Exceptions', 'default': False,
     'description': 'Stop at every exception where it is raised.'},
    {'filter': 'uncaught', 'label': 'Uncaught Exceptions', 'default': True,
     'description': 'Stop where an exception that nothing catches is raised, '
                    'before the stack unwinds.'},
]

BREAKPOINT_MESSAGES = {
    'no-file': 'There is no file %(file)s.',
    'eof': 'Line %(line)d is past the end of %(file)s.',
    'blank': 'Line %(line)d is blank or a comment.',
    'condition': 'The condition does not compile: %(detail)s',
    'not-function': 'There is no function %(detail)s.',
}

# A launch with noDebug runs the program as it would run alone.
NOT_DEBUGGING = 'The program runs without debugging.'

# Steps a request asks for, in the engine's words.
STEP_KINDS = {'continue': 'continue', 'next': 'next', 'stepIn': 'step', 'stepOut': 'return'}

_HIT_CONDITION = re.compile(r'^\s*(==|>=|<=|>|<|%)?\s*(\d+)\s*$')
_IDENTIFIER = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')


def _needs_stop(method):
    method.needs_stop = True
    return method


class _Resume(Exception):
    """Ends a stop with an action: raised by a request that resumes the
    program, or queued by the server's thread."""

    def __init__(self, action):
        Exception.__init__(self)
        self.action = action


class _StopState(object):
    """One stop being served: its thread, and the references handed out."""

    def __init__(self, stop):
        self.stop = stop
        self.thread = stop.thread
        self.jobs = queue_module.Queue()
        self.frames = {}            # frame id -> (frame, line)
        self.stacks = {}            # thread number -> [frame ids], innermost first
        self.refs = {}              # variable reference -> what it shows


class ClientSession(sessionmod.Session):

    def __init__(self, channel, server):
        sessionmod.Session.__init__(self, channel)
        self.server = server
        self.engine = server.engine
        self.configured = False
        self.stop_state = None
        self._stop_lock = thread.allocate_lock()
        self._ids = 0
        self.line_base = 1
        self.column_base = 1
        self.file_breakpoints = {}      # canonical file -> [Breakpoint]
        self.function_breakpoints = []
        self.reported = {}              # breakpoint number -> verified as last told
        self.detached = False
        self.let_go = False             # the client asked to leave the program running
        self.no_debug = False           # launched to run, not to debug

    def send(self, message):
        if os.getpid() != self.server.pid:
            return False    # a forked child must not write into its parent's connection
        return sessionmod.Session.send(self, message)

    def new_id(self):
        self._stop_lock.acquire()
        try:
            self._ids = self._ids + 1
            return self._ids
        finally:
            self._stop_lock.release()

    # ================================================================
    # Where requests run
    # ================================================================
    def run_handler(self, handler, request, args):
        if getattr(handler, 'anywhere', False):
            sessionmod.Session.run_handler(self, handler, request, args)
            return
        self._stop_lock.acquire()
        try:
            state = self.stop_state
            if state is not None:
                state.jobs.put((handler, request, args))
                return
        finally:
            self._stop_lock.release()
        if getattr(handler, 'needs_stop', False):
            self.fail(request, 'The program is running: pause it first.')
            return
        sessionmod.Session.run_handler(self, handler, request, args)

    def serve_stop(self, stop, event):
        """Sends the stopped event's body, then answers requests in the
        stopped thread until one resumes the program; returns the engine's
        action. Called by the front end."""
        state = _StopState(stop)
        self._stop_lock.acquire()
        try:
            if self.closed or self.detached:
                return 'continue'
            self.stop_state = state
        finally:
            self._stop_lock.release()
        self.event('stopped', event)
        action = 'continue'
        while 1:
            job = state.jobs.get()
            if isinstance(job, _Resume):
                action = job.action
                break
            handler, request, args = job
            try:
                body = handler(request, args)
            except RequestError, e:
                self.fail(request, str(e))
                continue
            except _Resume, resume:
                action = resume.action
                self.respond(request, self._resume_body(request))
                if request.get('command') != 'continue':
                    # A step's response cannot say so: every thread goes on.
                    self.event('continued', {'threadId': state.thread.number,
                                             'allThreadsContinued': True})
                break
            except:
                self.fail(request, sessionmod.internal_error_text(request.get('command'),
                                                                   sys.exc_info()))
                continue
            if body is not DEFERRED:
                self.respond(request, body)
        self._stop_lock.acquire()
        try:
            self.stop_state = None
        finally:
            self._stop_lock.release()
        while 1:
            try:
                job = state.jobs.get_nowait()
            except queue_module.Empty:
                break
            if not isinstance(job, _Resume):
                self.fail(job[1], 'The program is running: pause it first.')
        return action

    def end_stop(self, action='continue'):
        """Resumes a stopped thread from the server's own thread."""
        self._stop_lock.acquire()
        try:
            state = self.stop_state
            if state is not None:
                state.jobs.put(_Resume(action))
        finally:
            self._stop_lock.release()

    def _resume_body(self, request):
        if request.get('command') == 'continue':
            return {'allThreadsContinued': True}
        return None

    # ================================================================
    # Life of the session
    # ================================================================
    def launch_request(self, request, args):
        self._client_options(args)
        self.no_debug = bool(args.get('noDebug'))
        if self.no_debug:
            self.engine.set_exception_mode('never')
        self.server.stop_on_entry = bool(args.get('stopOnEntry')) and not self.no_debug
        self.respond(request)
        self.event('initialized')
        return DEFERRED

    def attach_request(self, request, args):
        self._client_options(args)
        self.respond(request)
        self.event('initialized')
        return DEFERRED

    def _client_options(self, args):
        client = args.get('velkordbClient')
        if isinstance(client, dict):
            if client.get('linesStartAt1') is False:
                self.line_base = 0
            if client.get('columnsStartAt1') is False:
                self.column_base = 0

    def configurationDone_request(self, request, args):
        self.configured = True
        self.server.configuration_done(self)
        return None

    def disconnect_request(self, request, args):
        terminate = argument(args, 'terminateDebuggee', bool, self.server.launched)
        if terminate:
            self.respond(request)
            self.server.terminate()
            return DEFERRED
        self.let_go = True
        self.detach()
        self.respond(request)
        self.close()
        return DEFERRED
    disconnect_request.anywhere = True

    def terminate_request(self, request, args):
        self.respond(request)
        self.server.terminate()
        return DEFERRED
    terminate_request.anywhere = True

    def detach(self):
        """Leaves the program running without this client: its breakpoints
        go, exceptions no longer stop, a stopped thread goes on."""
        self.detached = True
        self.configured = False
        for bps in self.file_breakpoints.values() + [self.function_breakpoints]:
            for bp in bps:
                self.engine.remove_breakpoint(bp)
        self.file_breakpoints = {}
        self.function_breakpoints = []
        self.engine.set_exception_mode('never')
        self.end_stop('continue')

    def channel_closed(self):
        self.server.session_ended(self)

    # ================================================================
    # Breakpoints
    # ================================================================
    def setBreakpoints_request(self, request, args):
        source = argument(args, 'source', dict)
        path = argument(source, 'path', str, None)
        wanted = argument(args, 'breakpoints', list, None)
        if wanted is None:
            wanted = [{'line': line} for line in argument(args, 'lines', list, [])]
        if self.no_debug:
            return _unverified(wanted, NOT_DEBUGGING)
        if path is None:
            return _unverified(wanted, 'Breakpoints need a file with a path.')
        path = _path(path)
        filename = sourcemod.canonical_file(path)
        for bp in self.file_breakpoints.pop(filename, []):
            self.engine.remove_breakpoint(bp)
        result = []
        made = []
        for item in wanted:
            if not isinstance(item, dict):
                raise RequestError('Each breakpoint must be an object.')
            result.append(self._set_breakpoint(path, item, made))
        self.file_breakpoints[filename] = made
        return {'breakpoints': result}

    def setFunctionBreakpoints_request(self, request, args):
        wanted = argument(args, 'breakpoints', list)
        if self.no_debug:
            return _unverified(wanted, NOT_DEBUGGING)
        for bp in self.function_breakpoints:
            self.engine.remove_breakpoint(bp)
        self.function_breakpoints = []
        frame = None
        if self.stop_state is not None:
            frame = self.stop_state.stop.frame
        result = []
        for item in wanted:
            if not isinstance(item, dict):
                raise RequestError('Each breakpoint must be an object.')
            name = _native_str(argument(item, 'name', str))
            try:
                filename, line, funcname = self.engine.find_function(name, frame)
            except BreakpointError, e:
                result.append({'verified': False, 'message': _breakpoint_message(e, None, None)})
                continue
            at_line = dict(item)
            at_line['line'] = self._client_line(line)
            result.append(self._set_breakpoint(filename, at_line, self.function_breakpoints,
                                               funcname))
        return {'breakpoints': result}

    def _set_breakpoint(self, path, item, made, funcname=None):
        line = self._our_line(argument(item, 'line', int))
        condition = argument(item, 'condition', str, None)
        if condition is not None and not condition.strip():
            condition = None
        hit_condition = argument(item, 'hitCondition', str, None)
        log_message = argument(item, 'logMessage', str, None)
        try:
            hits = _hit_condition(hit_condition)
        except RequestError, e:
            return self._refused(line, str(e))
        hook = None
        if log_message is not None:
            hook = self._log_hook(_parse_log_message(log_message))
        if not os.path.isfile(path):
            return self._refused(line, BREAKPOINT_MESSAGES['no-file'] % {'file': path})
        try:
            bp = self.engine.add_breakpoint(path, line, condition=_native_str(condition),
                                            funcname=funcname, hook=hook, hit_condition=hits)
        except BreakpointError, e:
            return self._refused(line, _breakpoint_message(e, path, line))
        made.append(bp)
        self.reported[bp.number] = bp.verified
        return self.breakpoint_body(bp)

    def _refused(self, line, message):
        return {'verified': False, 'line': self._client_line(line), 'message': message}

    def _client_line(self, line):
        """A line number as the client counts them (from 0 or 1)."""
        return line + self.line_base - 1

    def _our_line(self, line):
        return line - self.line_base + 1

    def breakpoint_body(self, bp):
        body = {'id': bp.number, 'verified': bool(bp.verified),
                'line': self._client_line(bp.line), 'source': self._source_of(bp.file)}
        if not bp.verified:
            body['message'] = 'The module of this file has not been loaded yet.'
        return body

    def _log_hook(self, template):
        """The hook of a log point: it logs where the breakpoint would stop,
        and never stops."""
        session = self
        ends = []   # the end of its output events, the same every time

        def hook(bp, frame):
            if not ends:
                ends.append(',"source":%s,"line":%d}}' % (jsoncodec.encode(session._source_of(bp.file)),
                                                           session._client_line(bp.line)))
            session.log_point(bp, frame, template, ends[0])
            return False
        return hook

    def log_point(self, bp, frame, template, end):
        """Writes a log point's line: an output event, sent as text seq
        first (end: its source and line, encoded)."""
        parts = []
        for is_expression, text in template:
            if not is_expression:
                parts.append(text)
                continue
            try:
                value = self.engine.evaluate(frame, text)
            except:
                exc_type, exc_value = sys.exc_info()[:2]
                parts.append('{%s}' % exception_text(exc_type, exc_value))
                continue
            if isinstance(value, unicode):
                parts.append(value)
            elif isinstance(value, str):
                parts.append(value)
            else:
                parts.append(values.safe_repr(value))
        self.send_text('{"seq":', ',"type":"event","event":"output","body":{"category":"console",'
                                  '"output":%s%s' % (jsoncodec.encode(_join_text(parts) + '\n'), end))

    def setExceptionBreakpoints_request(self, request, args):
        filters = argument(args, 'filters', list, [])
        known = [item['filter'] for item in EXCEPTION_FILTERS]
        for name in filters:
            if name not in known:
                raise RequestError('Unknown exception filter %r: the filters are %s.'
                                   % (name, ' and '.join(known)))
        if self.no_debug:
            return _unverified(filters, NOT_DEBUGGING)
        if 'raised' in filters:
            mode = 'always'
        elif 'uncaught' in filters:
            mode = 'unhandled'
        else:
            mode = 'never'
        self.engine.set_exception_mode(mode)
        return {'breakpoints': [{'verified': True} for name in filters]}

    # ================================================================
    # Running
    # ================================================================
    def _step(self, request, args):
        """continue, next, stepIn and stepOut: end the stop; a step for a
        thread that waits is taken by that thread."""
        thread_id = argument(args, 'threadId', int, None)
        kind = STEP_KINDS[request['command']]
        state = self.stop_state
        if kind == 'continue' or thread_id is None or thread_id == state.thread.number:
            raise _Resume(kind)
        target = self._waiting_thread(thread_id)
        raise _Resume((kind, target))

    continue_request = next_request = stepIn_request = stepOut_request = _needs_stop(_step)

    def pause_request(self, request, args):
        argument(args, 'threadId', int, None)
        if self.no_debug:
            raise RequestError(NOT_DEBUGGING)
        if self.stop_state is None:
            self.engine.pause()
        return None
    pause_request.anywhere = True

    # ================================================================
    # Threads and frames
    # ================================================================
    def threads_request(self, request, args):
        result = []
        for info in self.engine.threads():
            result.append({'id': info.number, 'name': info.name or 'Thread-%d' % info.number})
        state = self.stop_state
        if state is not None and state.thread.number not in [t['id'] for t in result]:
            result.insert(0, {'id': state.thread.number, 'name': state.thread.name})
        return {'threads': result}

    def _waiting_thread(self, thread_id):
        info = self.engine.thread(thread_id)
        if info is None:
            raise RequestError('There is no thread %d.' % thread_id)
        return info

    def stackTrace_request(self, request, args):
        thread_id = argument(args, 'threadId', int)
        start = max(0, argument(args, 'startFrame', int, 0))
        levels = max(0, argument(args, 'levels', int, 0))
        state = self.stop_state
        ids = state.stacks.get(thread_id)
        if ids is None:
            ids = self._register_stack(state, thread_id)
        frames = []
        for frame_id in values.page(ids, start, levels):
            frame, line = state.frames[frame_id]
            frames.append(self._frame_body(frame_id, frame, line))
        return {'stackFrames': frames, 'totalFrames': len(ids)}
    stackTrace_request = _needs_stop(stackTrace_request)

    def _register_stack(self, state, thread_id):
        if thread_id == state.thread.number:
            stack = state.stop.stack
        else:
            info = self._waiting_thread(thread_id)
            if info.frame is None:
                stack = []
            else:
                stack = self.engine.stack(info.frame)[0]
        ids = []
        for frame, line in stack:
            frame_id = self.new_id()
            state.frames[frame_id] = (frame, line)
            ids.append(frame_id)
        ids.reverse()
        state.stacks[thread_id] = ids
        return ids

    def _frame_body(self, frame_id, frame, line):
        name = frame.f_code.co_name
        if name == '?' and frame.f_locals is frame.f_globals:
            name = '<module>'       # 2.4's name for a module's code
        body = {'id': frame_id, 'name': name, 'line': self._client_line(line),
                'column': self.column_base,
                'source': self._source_of(self.engine.frame_file(frame), frame.f_globals)}
        return body

    def _source_of(self, filename, module_globals=None):
        if os.path.isfile(filename):
            return {'name': os.path.basename(filename), 'path': filename}
        ref = self.server.sources.reference(filename, module_globals)
        return {'name': os.path.basename(filename), 'sourceReference': ref,
                'origin': 'not on disk'}

    def _frame(self, args):
        frame_id = argument(args, 'frameId', int, None)
        state = self.stop_state
        if frame_id is None:
            return state.stop.frame
        entry = state.frames.get(frame_id)
        if entry is None:
            raise RequestError('There is no frame %d (frames last until the program '
                               'resumes).' % frame_id)
        return entry[0]

    def scopes_request(self, request, args):
        argument(args, 'frameId', int)
        frame = self._frame(args)
        scopes = []
        if frame.f_locals is not frame.f_globals:
            scopes.append(self._scope('Locals', 'locals', frame))
        scopes.append(self._scope('Globals', 'globals', frame))
        return {'scopes': scopes}
    scopes_request = _needs_stop(scopes_request)

    def _scope(self, name, kind, frame):
        ref = self.new_id()
        self.stop_state.refs[ref] = ('scope', frame, kind, None)
        names = self._scope_names(frame, kind)
        body = {'name': name, 'variablesReference': ref, 'expensive': False,
                'namedVariables': len(names)}
        if kind == 'locals':
            body['presentationHint'] = 'locals'
        return body

    def _scope_names(self, frame, kind):
        if kind == 'locals':
            names = frame.f_locals.keys()
        else:
            names = [name for name in frame.f_globals.keys() if name != '__builtins__']
        names = [name for name in names if isinstance(name, str)]
        names.sort()
        return names

    def variables_request(self, request, args):
        ref = argument(args, 'variablesReference', int)
        kind = argument(args, 'filter', str, None)
        start = max(0, argument(args, 'start', int, 0))
        count = max(0, argument(args, 'count', int, 0))
        entry = self._reference(ref)
        result = []
        if entry[0] == 'scope':
            frame, scope = entry[1], entry[2]
            if kind == values.INDEXED:
                return {'variables': []}
            namespace = self._namespace(frame, scope)
            for name in values.page(self._scope_names(frame, scope), start, count):
                if name in namespace:
                    result.append(self._variable(name, namespace[name], name, frame))
            return {'variables': result}
        holder, frame, parent_expr = entry[1], entry[2], entry[3]
        for name, child, key, suffix in values.children(holder, kind, start, count):
            expression = None
            if parent_expr is not None and suffix is not None:
                expression = parent_expr + suffix
            result.append(self._variable(name, child, expression, frame))
        return {'variables': result}
    variables_request = _needs_stop(variables_request)

    def _reference(self, ref):
        entry = self.stop_state.refs.get(ref)
        if entry is None:
            raise RequestError('There is no variable reference %d (references last until '
                               'the program resumes).' % ref)
        return entry

    def _namespace(self, frame, scope):
        if scope == 'locals':
            return frame.f_locals
        return frame.f_globals

    def _variable(self, name, value, expression, frame):
        body = {'name': name, 'value': values.safe_repr(value), 'type': values.type_name(value)}
        self._expansion(body, value, frame, expression)
        if expression is not None:
            body['evaluateName'] = expression
        return body

    def _expansion(self, body, value, frame, expression):
        """How the client expands the value: its reference (0 when it has
        no children) and the counts of its indexed and named children, for
        paging. The shape is read once: reading it may run the program's
        attribute code."""
        indexed, named = values.shape(value)
        ref = 0
        if indexed or named:
            ref = self.new_id()
            self.stop_state.refs[ref] = ('value', value, frame, expression)
        body['variablesReference'] = ref
        if indexed:
            body['indexedVariables'] = indexed
        if named:
            body['namedVariables'] = named

    # ================================================================
    # Evaluation
    # ================================================================
    def evaluate_request(self, request, args):
        expression = argument(args, 'expression', str)
        context = argument(args, 'context', str, 'repl')
        frame = self._frame(args)
        expression = _native_str(expression)
        if context == 'repl' and _is_statement(expression):
            try:
                self.engine.execute(frame, expression)
            except:
                raise RequestError(_currentexception_text())
            return {'result': '', 'variablesReference': 0}
        try:
            value = self.engine.evaluate(frame, expression)
        except:
            raise RequestError(_currentexception_text())
        limit = values.MAX_REPR
        if context == 'clipboard':
            limit = None
        body = {'result': values.safe_repr(value, limit), 'type': values.type_name(value)}
        self._expansion(body, value, frame, expression)
        return body
    evaluate_request = _needs_stop(evaluate_request)

    def setVariable_request(self, request, args):
        ref = argument(args, 'variablesReference', int)
        name = _native_str(argument(args, 'name', str))
        text = _native_str(argument(args, 'value', str))
        entry = self._reference(ref)
        frame = entry[2]
        if entry[0] == 'scope':
            frame = entry[1]
        try:
            new = self.engine.evaluate(frame, text)
        except:
            raise RequestError(_currentexception_text())
        if entry[0] == 'scope':
            scope = entry[2]
            if not _IDENTIFIER.match(name):
                raise RequestError('%s is not a variable name.' % name)
            if scope == 'locals':
                frame.f_locals[name] = new
                self.engine.tracer.locals_to_fast(frame)
            else:
                frame.f_globals[name] = new
            expression = name
        else:
            holder, parent_expr = entry[1], entry[3]
            for child_name, child, key, suffix in values.children(holder):
                if child_name == name:
                    break
            else:
                raise RequestError('%s has no item %s.' % (values.type_name(holder), name))
            try:
                values.set_child(holder, key, new)
            except:
                raise RequestError(_currentexception_text())
            expression = None
            if parent_expr is not None and suffix is not None:
                expression = parent_expr + suffix
        body = self._variable(name, new, expression, frame)
        del body['name']
        return body
    setVariable_request = _needs_stop(setVariable_request)

    def exceptionInfo_request(self, request, args):
        thread_id = argument(args, 'threadId', int)
        stop = self.stop_state.stop
        if stop.thread.number != thread_id or stop.exc_info is None:
            raise RequestError('Thread %d is not stopped at an exception.' % thread_id)
        exc_type, exc_value = stop.exc_info[:2]
        full_name = _full_type_name(exc_type)
        message = _exception_message(exc_value)
        if stop.reason == 'exception' and self.engine.exception_mode == 'unhandled':
            mode = 'unhandled'
        else:
            mode = 'always'
        entries = []
        for frame, line in stop.stack:
            filename = self.engine.frame_file(frame)
            entries.append((filename, line, frame.f_code.co_name,
                            sourcemod.get_line(filename, line, frame.f_globals).strip() or None))
        trace = 'Traceback (most recent call last):\n' + ''.join(traceback.format_list(entries))
        return {'exceptionId': full_name, 'description': message, 'breakMode': mode,
                'details': {'message': message, 'typeName': enginemod.exception_name(exc_type),
                            'fullTypeName': full_name, 'stackTrace': trace}}
    exceptionInfo_request = _needs_stop(exceptionInfo_request)

    # ================================================================
    # Modules and sources
    # ================================================================
    def modules_request(self, request, args):
        start = max(0, argument(args, 'startModule', int, 0))
        count = max(0, argument(args, 'moduleCount', int, 0))
        modules = self.server.modules.all()
        return {'modules': values.page(modules, start, count), 'totalModules': len(modules)}

    def loadedSources_request(self, request, args):
        return {'sources': [self._source_of(module['path'])
                            for module in self.server.modules.all()]}

    def source_request(self, request, args):
        ref = argument(args, 'sourceReference', int, 0)
        source = argument(args, 'source', dict, {})
        if not ref:
            ref = argument(source, 'sourceReference', int, 0)
        if ref:
            content = self.server.sources.content(ref)
            if content is None:
                raise RequestError('There is no source %d.' % ref)
        else:
            path = argument(source, 'path', str, None)
            if path is None:
                raise RequestError('The source request needs a sourceReference or a path.')
            content = sourcemod.get_text(_path(path))
        if not content:
            raise RequestError('The source text is not available.')
        return {'content': content, 'mimeType': 'text/x-python'}


# ====================================================================
# Helpers
# ====================================================================
def _unverified(items, message):
    return {'breakpoints': [{'verified': False, 'message': message} for item in items]}


def _path(path):
    if isinstance(path, unicode):
        path = path.encode(sys.getfilesystemencoding() or 'utf-8')
    return os.path.abspath(path)


def _native_str(text):
    # Source text for compile(): UTF-8 bytes keep every character.
    if isinstance(text, unicode):
        return text.encode('utf-8')
    return text


def _join_text(parts):
    try:
        return ''.join(parts)
    except UnicodeError:
        return u''.join([_as_unicode(part) for part in parts])


def _as_unicode(text):
    if isinstance(text, unicode):
        return text
    return text.decode('utf-8', 'replace')


def _is_statement(expression):
    try:
        compile(expression, '<string>', 'eval')
    except SyntaxError:
        return True
    return False


def _full_type_name(exc_type):
    name = enginemod.exception_name(exc_type)
    module = getattr(exc_type, '__module__', None)
    if module and module not in ('exceptions', '__builtin__', 'builtins'):
        return '%s.%s' % (module, name)
    return name


def _exception_message(exc_value):
    try:
        return str(exc_value)
    except:
        return values.safe_repr(exc_value)


def exception_text(exc_type, exc_value):
    message = _exception_message(exc_value)
    name = enginemod.exception_name(exc_type)
    if message:
        return '%s: %s' % (name, message)
    return name


def _currentexception_text():
    exc_type, exc_value = sys.exc_info()[:2]
    if exc_type is SyntaxError:
        return 'SyntaxError: %s' % (getattr(exc_value, 'msg', None) or exc_value)
    return exception_text(exc_type, exc_value)


def _breakpoint_message(error, path, line):
    detail = error.detail
    if isinstance(detail, SyntaxError):
        detail = detail.msg or str(detail)
    return BREAKPOINT_MESSAGES.get(error.kind, 'The breakpoint cannot be set (%(kind)s).') % {
        'file': error.filename or path, 'line': error.lineno or line, 'detail': detail,
        'kind': error.kind}


def _hit_condition(text):
    """The (operator, count) of a hit condition, None for none;
    RequestError for one that cannot be read."""
    if text is None or not text.strip():
        return None
    match = _HIT_CONDITION.match(text)
    if match is None:
        raise RequestError('The hit condition %r is not a number, optionally after '
                           'one of ==, >, >=, <, <= or %%.' % str(text))
    operator, number = match.group(1) or '==', int(match.group(2))
    if operator == '%' and number == 0:
        raise RequestError('The hit condition %0 divides by zero.')
    return operator, number


def _parse_log_message(text):
    """[(is expression, text)] of a log message: {expression} parts are
    evaluated, {{ and }} stand for braces."""
    text = _native_str(text)
    parts = []
    literal = []
    i = 0
    while i < len(text):
        char = text[i]
        if char in '{}' and text[i:i + 2] in ('{{', '}}'):
            literal.append(char)
            i = i + 2
            continue
        if char != '{':
            literal.append(char)
            i = i + 1
            continue
        depth = 1
        j = i + 1
        while j < len(text) and depth:
            if text[j] == '{':
                depth = depth + 1
            elif text[j] == '}':
                depth = depth - 1
            j = j + 1
        if depth:
            literal.append(text[i:])
            break
        if literal:
            parts.append((False, ''.join(literal)))
            literal = []
        parts.append((True, text[i + 1:j - 1]))
        i = j
    if literal:
        parts.append((False, ''.join(literal)))
    return parts
