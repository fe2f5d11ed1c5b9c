"""The engine's front end in the debugged process: the one place where what
the engine reports becomes protocol events for the connected client.

A stop is served by the client session (it answers requests in the
stopped thread until one resumes the program). Return events that a step
reaches are passed over with the same kind of step, as editors step by
lines; a post-mortem stop is not offered to the client (it has seen the
exception at its raise point) and the traceback is printed as the
interpreter would have.
"""
import os
import sys

from velkordb import engine as enginemod
from velkordb.dap.requests import exception_text

DESCRIPTIONS = {'entry': 'Paused on entry', 'step': 'Paused after a step',
                'breakpoint': 'Paused on breakpoint', 'exception': 'Paused on exception',
                'pause': 'Paused'}

# The step that goes on from a return event a step reached.
_AFTER_RETURN = {'step': 'step', 'next': 'next', 'return': 'next', 'until': 'next'}


class Frontend(enginemod.Frontend):

    def __init__(self, server):
        self.server = server          # the process's in-process server
        self._last_kind = {}          # native thread id -> last step kind

    def after_fork(self):
        self._last_kind = {}

    def _session(self):
        if os.getpid() != self.server.pid:
            return None     # a child the program forked: its parent's client is not its own
        return self.server.session

    # ================================================================
    # Stops
    # ================================================================
    def stopped(self, stop):
        if not stop.live:
            self._print_uncaught(stop)
            return 'continue'
        session = self._session()
        if session is not None:
            passing = session.passing_step_target(stop)
            if passing is not None:
                return passing
        if stop.event == 'return' and stop.reason == 'step':
            kind = _AFTER_RETURN.get(self._last_kind.get(stop.thread.id), 'next')
            return kind
        if session is None or session.no_debug:
            return 'continue'     # set_trace() in a program run without debugging, too
        _flush_output()
        action = session.serve_stop(stop, self._stopped_event(session, stop))
        kind = action
        if isinstance(action, tuple):
            kind = action[0]
            target = action[1]
            if isinstance(target, enginemod.ThreadInfo):
                self._last_kind[target.id] = kind
                return action
        self._last_kind[stop.thread.id] = kind
        return action

    def _stopped_event(self, session, stop):
        reason = stop.reason
        if reason not in DESCRIPTIONS:
            reason = 'pause'
        if stop.event == 'exception' and stop.exc_info is not None:
            reason = 'exception'      # a step that met one says what it met
        body = {'reason': reason, 'threadId': stop.thread.number, 'allThreadsStopped': True,
                'description': DESCRIPTIONS[reason]}
        if stop.reason == 'breakpoint':
            body['hitBreakpointIds'] = [bp.number for bp in stop.breakpoints]
            if stop.condition_errors:
                bp, error = stop.condition_errors[0]
                body['text'] = 'The condition %s of breakpoint %d raised %s' % (
                    bp.condition, bp.number, exception_text(error[0], error[1]))
                session.event('output', {'category': 'console', 'output': body['text'] + '\n'})
        if reason == 'exception':
            body['text'] = exception_text(stop.exc_info[0], stop.exc_info[1])
        return body

    def _print_uncaught(self, stop):
        exc_type, exc_value, tb = stop.exc_info
        tb = self.server.engine.program_traceback(tb)
        _flush_output()
        try:
            sys.excepthook(exc_type, exc_value, tb)
        except:
            pass
        _flush_output()

    # ================================================================
    # Events
    # ================================================================
    def breakpoint_changed(self, bp):
        """Tells the client when a breakpoint's file was loaded, or when a
        breakpoint went away; hit counts are not news to it."""
        session = self._session()
        if session is None:
            return
        reported = session.reported
        if bp.deleted:
            if reported.pop(bp.number, None) is not None:
                session.event('breakpoint', {'reason': 'removed',
                                             'breakpoint': {'id': bp.number, 'verified': False}})
            return
        if bp.number not in reported or reported[bp.number] == bool(bp.verified):
            return
        reported[bp.number] = bool(bp.verified)
        session.event('breakpoint', {'reason': 'changed',
                                     'breakpoint': session.breakpoint_body(bp)})

    def module_loaded(self, filename):
        module = self.server.modules.add(filename)
        session = self._session()
        if session is not None and session.configured:
            session.event('module', {'reason': 'new', 'module': session.client_module(module)})

    def thread_started(self, thread_info):
        self._thread_event('started', thread_info)

    def thread_exited(self, thread_info):
        self._last_kind.pop(thread_info.id, None)
        self._thread_event('exited', thread_info)

    def _thread_event(self, reason, thread_info):
        session = self._session()
        if session is not None:
            session.event('thread', {'reason': reason, 'threadId': thread_info.number})

    def child_process(self):
        return self.server.become_child()

    def exiting(self, status):
        if os.getpid() == self.server.pid:
            self.server.exiting(status)

    def internal_error(self, exc_info):
        import traceback
        text = ''.join(traceback.format_exception_only(exc_info[0], exc_info[1])).strip()
        text = 'Internal error of the debugger: %s\n' % text
        session = self._session()
        if session is None or not session.event('output', {'category': 'console',
                                                            'output': text}):
            try:
                sys.__stderr__.write(text)
            except Exception:
                pass


def _flush_output():
    # The program's buffered output first, so the client sees it before
    # the stop.
    enginemod.flush_streams()
