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
from velkordb.dap import logmessage
from velkordb.dap import session as sessionmod
from velkordb.dap import values
from velkordb.dap.editor import EditorRequests
from velkordb.dap.paths import PathMap, PathMapError, basename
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
    'ambiguous': 'Several loaded modules define it: %(detail)s. Give the dotted name.',
}

# A launch with noDebug runs the program as it would run alone.
NOT_DEBUGGING = 'The program runs without debugging.'

# Steps a request asks for, in the engine's words.
STEP_KINDS = {'continue': 'continue', 'next': 'next', 'stepIn': 'step', 'stepOut': 'return'}

# Bytes of variables in one answer at most: well under the 1 MB that
# editors take in one message.
MAX_ANSWER = 900000
# Frames in a stack trace that does not page.
MAX_FRAMES = 1000
# Thread ids of Stackless tasklets, above those of threads.
TASKLET_IDS = 1 << 20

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
        self.budget = None          # the time left for the request being answered
        self.targets = {}           # goto and step-in target id -> (kind, frame, where)
        self.continuing = False     # a continue waits in jobs, or is being taken


class ClientSession(EditorRequests, sessionmod.Session):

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
        self.tasklet_ids = {}           # (thread number, tasklet number) -> thread id
        self.tasklet_of_id = {}         # ... and back
        self.paths = PathMap()          # the editor's paths and the program's
        self.step_targets = {}          # native thread id -> (frame, offset of the call)
        self.admitted = server.child_token is None   # a child's waits for its attach
        self.pid = os.getpid()

    def send(self, message):
        if os.getpid() != self.pid:
            return False    # a forked child must not write into its parent's connection
        return sessionmod.Session.send(self, message)

    def send_text(self, head, rest):
        if os.getpid() != self.pid:
            return False    # as send
        return sessionmod.Session.send_text(self, head, rest)

    def abandon_in_child(self):
        """In the child of a fork, whose client this is not: a stop being
        served in the forking thread ends once its request is answered."""
        self.closed = True
        self._stop_lock = thread.allocate_lock()
        state = self.stop_state
        if state is not None:
            state.jobs = queue_module.Queue()
            state.jobs.put(_Resume('continue'))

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
        if not self.admitted and request.get('command') != 'attach':
            self.fail(request, 'This process waits for the session its parent asked for.')
            return
        if getattr(handler, 'anywhere', False):
            sessionmod.Session.run_handler(self, handler, request, args)
            return
        self._stop_lock.acquire()
        try:
            state = self.stop_state
            if state is not None:
                if request.get('command') == 'continue':
                    state.continuing = True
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
            state.budget = values.Budget()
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
        self.engine.set_just_my_code(argument(args, 'justMyCode', bool, True))
        self.no_debug = bool(args.get('noDebug'))
        if self.no_debug:
            self.engine.set_exception_mode('never')
        self.server.stop_on_entry = bool(args.get('stopOnEntry')) and not self.no_debug
        self.respond(request)
        self.event('initialized')
        return DEFERRED

    def attach_request(self, request, args):
        if not self.admitted:
            child = args.get('velkordbChild')
            if not isinstance(child, dict) or child.get('token') != self.server.child_token:
                raise RequestError('This process waits for the session its parent asked for.')
            self.admitted = True
        self._client_options(args)
        try:
            self.paths = PathMap(args.get('pathMappings'))
        except PathMapError, e:
            raise RequestError(str(e))
        self.engine.set_just_my_code(argument(args, 'justMyCode', bool, True))
        if self.engine.detached:
            self.engine.start()     # a client left this program before
        self.respond(request)
        self.event('initialized')
        return DEFERRED

    def _client_options(self, args):
        client = args.get('velkordbClient')
        if not isinstance(client, dict):
            client = {}
        if client.get('linesStartAt1') is False:
            self.line_base = 0
        if client.get('columnsStartAt1') is False:
            self.column_base = 0
        self.server.set_children(client.get('children'))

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
        self.step_targets = {}
        self.engine.set_exception_mode('never')
        self.server.set_children(None)
        self.end_stop('continue')
        if not self.server.launched:
            # Nobody debugs the program any more: it runs on untraced.
            self.engine.detach()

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
        path = self.program_path(path)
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
            hook = self._log_hook(logmessage.parse(_native_str(log_message)))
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

    def program_path(self, path):
        """The program's absolute path for one of the client's."""
        return _path(self.paths.to_program(path))

    def expression_text(self, text):
        return _native_str(text)

    def error_text(self):
        """The text of the exception being handled, for an error response."""
        return _currentexception_text()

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
        evaluate = lambda expression: self.engine.evaluate(frame, expression)
        text = logmessage.render(template, evaluate, exception_text, values.safe_repr)
        self.send_text('{"seq":', ',"type":"event","event":"output","body":{"category":"console",'
                                  '"output":%s%s' % (jsoncodec.encode(text + '\n'), end))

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
        if kind == 'step':
            self.choose_step_target(args)
        if kind == 'continue' or thread_id is None or thread_id == state.thread.number:
            raise _Resume(kind)
        if thread_id in self.tasklet_of_id:
            info, tasklet = self._tasklet(thread_id)
            raise RequestError('Tasklet %d.%d is %s: only the tasklet its thread runs can '
                               'step.' % (info.number, tasklet.number, tasklet.state))
        target = self._waiting_thread(thread_id)
        raise _Resume((kind, target))

    continue_request = next_request = stepIn_request = stepOut_request = _needs_stop(_step)

    def pause_request(self, request, args):
        argument(args, 'threadId', int, None)
        if self.no_debug:
            raise RequestError(NOT_DEBUGGING)
        self._stop_lock.acquire()
        try:
            state = self.stop_state
            stopped = state is not None and not state.continuing
        finally:
            self._stop_lock.release()
        if not stopped:
            # Also right after a continue that the stopped thread has yet to
            # take (a client's continue and pause in a row): the engine
            # pauses the program that continue lets go.
            self.engine.pause()
        return None
    pause_request.anywhere = True

    # ================================================================
    # Threads and frames
    # ================================================================
    def threads_request(self, request, args):
        result = []
        for info in self.engine.threads():
            name = values.cut(info.name or 'Thread-%d' % info.number)
            result.append({'id': info.number, 'name': name})
            # Under Stackless, the tasklets a thread does not run are threads
            # of their own, whose stacks are theirs.
            tasklets = self.engine.tasklets(info, info.frame)
            for tasklet in tasklets:
                if len(tasklets) > 1 and tasklet.state != 'running':
                    result.append({'id': self._tasklet_id(info, tasklet),
                                   'name': '%s: tasklet %d.%d (%s)' % (
                                       name, info.number, tasklet.number, tasklet.state)})
        state = self.stop_state
        if state is not None and state.thread.number not in [t['id'] for t in result]:
            result.insert(0, {'id': state.thread.number, 'name': values.cut(state.thread.name)})
        return {'threads': result}

    def _tasklet_id(self, info, tasklet):
        key = (info.number, tasklet.number)
        thread_id = self.tasklet_ids.get(key)
        if thread_id is None:
            thread_id = TASKLET_IDS + len(self.tasklet_ids)
            self.tasklet_ids[key] = thread_id
            self.tasklet_of_id[thread_id] = key
        return thread_id

    def _tasklet(self, thread_id):
        """(ThreadInfo, TaskletInfo) of a tasklet's thread id."""
        number, tasklet_number = self.tasklet_of_id[thread_id]
        info = self._waiting_thread(number)
        running_frame = info.frame
        if number == self.stop_state.thread.number:
            running_frame = self.stop_state.stop.frame
        for tasklet in self.engine.tasklets(info, running_frame):
            if tasklet.number == tasklet_number:
                return info, tasklet
        raise RequestError('Tasklet %d.%d has ended.' % (number, tasklet_number))

    def _waiting_thread(self, thread_id):
        info = self.engine.thread(thread_id)
        if info is None:
            raise RequestError('There is no thread %d.' % thread_id)
        return info

    def stackTrace_request(self, request, args):
        thread_id = argument(args, 'threadId', int)
        start = max(0, argument(args, 'startFrame', int, 0))
        levels = max(0, argument(args, 'levels', int, 0))
        if not levels or levels > MAX_FRAMES:
            levels = MAX_FRAMES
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
        elif thread_id in self.tasklet_of_id:
            stack = self.engine.stack(self._tasklet(thread_id)[1].frame)[0]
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
                'column': self.column_base, 'canRestart': self.can_restart(frame),
                'source': self._source_of(self.engine.frame_file(frame), frame.f_globals,
                                          frame)}
        if self.engine.just_my_code and self.engine.is_library(frame):
            # Shown, but not where the editor puts the user at a stop.
            body['presentationHint'] = 'subtle'
            body['source']['presentationHint'] = 'deemphasize'
        return body

    def _source_of(self, filename, module_globals=None, frame=None):
        if os.path.isfile(filename):
            path = self.paths.to_client(filename)
            return {'name': basename(path), 'path': path}
        ref = self.server.sources.reference(filename, module_globals, frame)
        return {'name': os.path.basename(filename), 'sourceReference': ref,
                'origin': 'not on disk'}

    def client_module(self, module):
        """A module as the modules request and event show it: its path is
        the client's."""
        module = dict(module)
        module['path'] = self.paths.to_client(module['path'])
        return module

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
        self.stop_state.refs[ref] = ('scope', frame, kind, None, {})
        body = {'name': name, 'variablesReference': ref, 'expensive': False}
        _counts(body, values.presented(len(self._scope_names(frame, kind))))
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
        limit = values.MAX_CHILDREN
        if count:
            limit = min(count, values.MAX_PAGE)
        if entry[0] == 'scope':
            frame, scope = entry[1], entry[2]
            holder, parent_expr = None, ''
            names = self._scope_names(frame, scope)
            shape = values.presented(len(names))
            items = []
            if _kind_shown(kind, shape):
                namespace = self._namespace(frame, scope)
                for name in values.page(names, start, limit):
                    if name in namespace:
                        items.append((name, namespace[name], name, name))
        else:
            holder, frame, parent_expr, cache = entry[1], entry[2], entry[3], entry[4]
            shape = values.shape(holder)
            items = values.children(holder, kind, start, limit, cache)
        total = _kind_total(kind, shape)
        result = []
        size = 0
        for name, child, key, suffix in items:
            if size > MAX_ANSWER:
                break
            expression = None
            if parent_expr is not None and suffix is not None:
                expression = parent_expr + suffix
            body = self._variable(name, child, expression, frame)
            size = size + _size(body)
            result.append(body)
        shown = start + len(result)
        if shown < total and (not count or len(result) < count):
            result.append(_more(total - shown, holder, parent_expr, shown))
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
        body = {'name': name, 'value': values.safe_repr(value, values.MAX_REPR,
                                                        self.stop_state.budget),
                'type': values.type_name(value)}
        if expression is not None and len(expression) > values.MAX_EXPRESSION:
            expression = None
        self._expansion(body, value, frame, expression)
        if expression is not None:
            body['evaluateName'] = expression
        return body

    def _expansion(self, body, value, frame, expression):
        """How the client expands the value: its reference (0 when it has
        no children) and the counts of its indexed and named children, for
        paging. The shape is read once: reading it may run the program's
        attribute code."""
        shape = values.shape(value)
        ref = 0
        if shape != (0, 0):
            ref = self.new_id()
            self.stop_state.refs[ref] = ('value', value, frame, expression, {})
        body['variablesReference'] = ref
        _counts(body, shape)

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
            limit = values.CLIPBOARD_REPR
        body = {'result': values.safe_repr(value, limit, self.stop_state.budget),
                'type': values.type_name(value)}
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
            found = values.find_child(holder, name, entry[4])
            if found is None:
                raise RequestError('%s has no item %s.' % (values.type_name(holder), name))
            key, suffix = found[2], found[3]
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
        message = _exception_message(enginemod.exception_instance(exc_type, exc_value))
        if stop.reason == 'exception' and self.engine.exception_mode == 'unhandled':
            mode = 'unhandled'
        else:
            mode = 'always'
        entries = []
        for frame, line in stop.stack[-MAX_FRAMES:]:
            filename = self.engine.frame_file(frame)
            text = sourcemod.get_line(filename, line, frame.f_globals).strip()
            entries.append((self.paths.to_client(filename), line, frame.f_code.co_name,
                            values.cut(text, values.MAX_NAME) or None))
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
        return {'modules': [self.client_module(module)
                            for module in values.page(modules, start, count)],
                'totalModules': len(modules)}

    def loadedSources_request(self, request, args):
        return {'sources': [self._source_of(module['path'])
                            for module in self.server.modules.all()]}

    def source_request(self, request, args):
        ref = argument(args, 'sourceReference', int, 0)
        source = argument(args, 'source', dict, {})
        if not ref:
            ref = argument(source, 'sourceReference', int, 0)
        if ref:
            filename = self.server.sources.filename(ref)
            if filename is None:
                raise RequestError('There is no source %d.' % ref)
            content = self.server.sources.content(ref)
        else:
            path = argument(source, 'path', str, None)
            if path is None:
                raise RequestError('The source request needs a sourceReference or a path.')
            filename = self.program_path(path)
            content = sourcemod.get_text(filename)
        if not content:
            raise RequestError(_missing_source_text(filename))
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


def _missing_source_text(filename):
    if sourcemod.is_pseudo(filename):
        return ('%s is code compiled from a string that the program no longer holds: '
                "linecache and the module's loader do not have it, and no frame on the "
                'stack keeps its text.' % filename)
    return ("%s is not on disk, and neither linecache nor its module's loader has its text."
            % filename)


def _is_statement(expression):
    try:
        compile(expression, '<string>', 'eval')
    except SyntaxError:
        return True
    return False


def _counts(body, shape):
    """The counts of a variable's or a scope's children, for paging."""
    indexed, named = shape
    if indexed:
        body['indexedVariables'] = indexed
    if named:
        body['namedVariables'] = named


def _kind_shown(kind, shape):
    return kind is None or (kind == values.INDEXED and shape[0]) or \
        (kind == values.NAMED and shape[1])


def _kind_total(kind, shape):
    if kind == values.INDEXED:
        return shape[0]
    if kind == values.NAMED:
        return shape[1]
    return shape[0] + shape[1]


def _size(body):
    """At least the bytes of a variable's JSON: reprs are ASCII, whose
    escapes at most double them; names may hold bytes escaped as six."""
    size = 100
    for name, factor in (('value', 2), ('evaluateName', 2), ('name', 6), ('type', 6)):
        size = size + factor * len(body.get(name) or '')
    return size


def _more(left, holder, expression, shown):
    """The entry after the last child given: how many more there are and
    how to see them."""
    how = 'ask for them with start and count'
    if expression and isinstance(holder, (list, tuple)):
        how = how + ', or evaluate %s[%d:%d]' % (expression, shown, shown + values.MAX_CHILDREN)
    return {'name': '...', 'value': '%s more not shown: %s' % (values.thousands(left), how),
            'type': '', 'variablesReference': 0, 'presentationHint': {'kind': 'virtual'}}


def _full_type_name(exc_type):
    name = enginemod.exception_name(exc_type)
    module = getattr(exc_type, '__module__', None)
    if module and module not in ('exceptions', '__builtin__', 'builtins'):
        return '%s.%s' % (module, name)
    return name


def _exception_message(exc_value):
    try:
        text = str(exc_value)
    except:
        return values.safe_repr(exc_value)
    return values.cut(text, values.MAX_REPR)


def exception_text(exc_type, exc_value):
    """An exception as the last line of its traceback shows it."""
    message = _exception_message(enginemod.exception_instance(exc_type, exc_value))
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
    elif isinstance(detail, list):
        detail = ', '.join(detail)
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
