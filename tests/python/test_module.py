"""The module's face: its methods, their calling conventions, and the small
methods that query and adjust the running thread."""
import sys
import thread
import threading
import time
import types

import support
from support import tracer

METHODS = [
    'init', 'reset', 'destroy', 'set_autoquit', 'set_idle_period',
    'set_debug_all_threads', 'set_debug_thread_cb', 'start_trace', 'stop_trace',
    'step_into', 'step_over', 'step_out', 'continue_run', 'stop', 'get_threads',
    'get_curr_frame', 'get_thread_name', 'is_botframe', 'get_tracing', 'set_break',
    'clear_breaks', 'enable_breaks', 'ignore_breaks', 'set_breaks_cond',
    'clear_all_breaks', 'get_breaks', 'get_file_breaks', 'set_exception_mode',
    'get_exception_mode', 'ignore_exception_loc', 'exception_loc_ignored',
    'clear_exception_ignores', 'exiting_on_exception', 'set_always_stop_excepts',
    'get_always_stop_excepts', 'set_never_stop_excepts', 'get_never_stop_excepts',
    'set_ignored_exception_handlers', 'set_exc_catch_info_list', 'get_new_imports',
    'set_import_cb', 'register_module', 'register_sub_language_hook',
    'sub_language_get_active_hook', 'sub_language_get_frame_category',
    'locals_to_fast', 'get_frame_file', 'get_current_tstate_id',
    'get_thread_ident_for_tstate_id', 'is_internal_frame', 'add_to_tstate_tracing',
    'get_changed_bps_lists', 'PyFile_SetEncoding', 'PyFile_WriteObject',
    'WaitForInput', 'CopyIntoBuffer', 'PyFrame_LocalsToFast', 'trace_dispatch',
    'bootstrap_new_thread', 'thread_exiting', 'quillon_import_hook', 'exitfunc',
]

# Our own methods beyond the 62.
EXTENSIONS = ['stop_thread', 'set_options', 'start_trace_everywhere', 'stop_trace_everywhere',
              'thread_frames', 'change_break', 'clear_break']

NO_DOC = ['trace_dispatch', 'bootstrap_new_thread', 'thread_exiting',
          'quillon_import_hook', 'exitfunc']

FRAME = sys._getframe()

# The import hook needs an initialised tracer.
support.server()

# (method, arguments that the parser refuses, name in the TypeError message).
# Conversion errors of 'i' and 'f' carry no name, so those formats are
# given the wrong number of arguments.
BAD_CALLS = [
    ('init', (), 'tracer_init'),
    ('init', (0.0, 0) + (None,) * 11, 'tracer_init'),
    ('set_autoquit', (), 'set_autoquit'),
    ('set_idle_period', (1.0, 2.0), 'tracer_set_idle_period'),
    ('set_idle_period', (), 'tracer_set_idle_period'),
    ('set_debug_all_threads', (), 'set_debug_all_threads'),
    ('set_debug_thread_cb', (), 'set_debug_thread_cb'),
    ('stop_trace', (1,), 'tracer_stop_trace'),
    ('get_tracing', (1,), 'get_tracing'),
    ('set_break', ('f', 1), 'tracer_set_break'),
    ('clear_breaks', (1, 1), 'tracer_clear_breaks'),
    ('enable_breaks', ('f', 1), 'tracer_enable_breaks'),
    ('ignore_breaks', ('f', 1, 2, 3), 'tracer_ignore_breaks'),
    ('set_breaks_cond', ('f',), 'tracer_set_breaks_cond'),
    ('get_breaks', ('f',), 'tracer_get_breaks'),
    ('get_file_breaks', (1,), 'tracer_get_file_breaks'),
    ('set_exception_mode', (), 'tracer_set_exception_mode'),
    ('ignore_exception_loc', ('f', 1), 'tracer_ignore_exception_loc'),
    ('exception_loc_ignored', ('f',), 'tracer_exception_loc_ignored'),
    ('set_always_stop_excepts', ([],), 'set_always_stop_excepts'),
    ('get_always_stop_excepts', (1,), 'get_always_stop_excepts'),
    ('set_never_stop_excepts', ([],), 'set_never_stop_excepts'),
    ('get_never_stop_excepts', (1,), 'get_never_stop_excepts'),
    ('set_ignored_exception_handlers', (), 'set_ignored_exception_handlers'),
    ('set_exc_catch_info_list', ((),), 'set_exc_catch_info_list'),
    ('register_module', (), 'register_module'),
    ('register_sub_language_hook', (), 'register_sub_language_hook'),
    ('locals_to_fast', (1,), 'locals_to_fast'),
    ('get_frame_file', ('f',), 'get_frame_file'),
    ('get_current_tstate_id', (1,), 'get_current_tstate_id'),
    ('get_thread_ident_for_tstate_id', (), 'get_thread_ident_for_tstate_id'),
    ('is_internal_frame', (None,), 'is_internal_frame'),
    ('add_to_tstate_tracing', (), 'add_to_tstate_tracing'),
    ('get_changed_bps_lists', (1,), 'get_changed_bps_lists'),
    ('PyFrame_LocalsToFast', (FRAME,), 'PyFrame_LocalsToFast'),
    ('set_options', ([],), 'set_options'),
    ('change_break', (1, []), 'change_break'),
    ('clear_break', (), 'clear_break'),
]

# Formats without a name part: the interpreter's generic wording.
UNNAMED_BAD_CALLS = [
    ('PyFile_SetEncoding', (sys.stdout,)),
    ('PyFile_WriteObject', ('x', sys.stdout)),
    ('WaitForInput', (sys.stdin, ())),
    ('CopyIntoBuffer', ('not writable', 0, 'x')),
]

# (method, too few items) for the methods that read their items directly.
SHORT_ITEM_CALLS = [
    ('get_curr_frame', ()),
    ('get_thread_name', ()),
    ('is_botframe', ()),
    ('set_import_cb', ()),
    ('sub_language_get_active_hook', ()),
    ('sub_language_get_frame_category', (1,)),
    ('stop_thread', ()),
    ('trace_dispatch', (FRAME, 'line')),
    ('bootstrap_new_thread', (FRAME,)),
]


class MethodTable(support.unittest.TestCase):
    def test_exactly_the_62_methods_and_our_extensions(self):
        names = sorted(n for n in dir(tracer) if not n.startswith('__'))
        self.assertEqual(len(METHODS), 62)
        self.assertEqual(names, sorted(METHODS + EXTENSIONS))
        for name in METHODS + EXTENSIONS:
            self.assertTrue(isinstance(getattr(tracer, name), types.BuiltinFunctionType), name)
        self.assertEqual(tracer.__name__, support.MODULE_NAME)
        self.assertEqual(tracer.__doc__, None)

    def test_doc_strings(self):
        for name in METHODS + EXTENSIONS:
            doc = getattr(tracer, name).__doc__
            if name in NO_DOC:
                self.assertEqual(doc, None, name)
            else:
                self.assertTrue(isinstance(doc, str) and doc.strip(), name)

    def test_only_the_import_hook_accepts_keywords(self):
        if support.PY_VERSION < (2, 5):
            # The hook takes keywords and hands them to 2.4's __import__,
            # which refuses them in its own words.
            try:
                tracer.quillon_import_hook(name='sys')
            except TypeError, e:
                self.assertTrue('__import__' in str(e), str(e))
            else:
                self.fail('2.4 __import__ accepted a keyword')
        else:
            self.assertTrue(tracer.quillon_import_hook(name='sys') is sys)
        for name in METHODS + EXTENSIONS:
            if name == 'quillon_import_hook':
                continue
            try:
                getattr(tracer, name)(keyword=1)
            except TypeError, e:
                self.assertTrue('keyword' in str(e), (name, str(e)))
            else:
                self.fail('%s accepted a keyword argument' % name)

    def test_parse_errors_carry_the_format_name(self):
        for name, args, reported in BAD_CALLS:
            try:
                getattr(tracer, name)(*args)
            except TypeError, e:
                self.assertTrue(str(e).startswith(reported + '()') or
                                str(e).startswith(reported + ' '),
                                (name, str(e)))
            else:
                self.fail('%s%r did not raise' % (name, args))

    def test_unnamed_formats_raise_type_error(self):
        for name, args in UNNAMED_BAD_CALLS:
            self.assertRaises(TypeError, getattr(tracer, name), *args)

    def test_missing_items_raise_type_error(self):
        for name, args in SHORT_ITEM_CALLS:
            self.assertRaises(TypeError, getattr(tracer, name), *args)


def ident_in_thread(run_while_alive):
    """Runs run_while_alive(tid, ident) from the main thread while a second
    thread waits; returns that thread's id after it has ended."""
    ready = threading.Event()
    done = threading.Event()
    seen = {}

    def body():
        seen['tid'] = tracer.get_current_tstate_id()
        seen['ident'] = thread.get_ident()
        ready.set()
        done.wait()
    t = threading.Thread(target=body)
    t.start()
    ready.wait()
    try:
        run_while_alive(seen['tid'], seen['ident'])
    finally:
        done.set()
        t.join()
    return seen['tid']


class ThreadQueries(support.unittest.TestCase):
    def test_ident_of_the_calling_thread(self):
        tid = tracer.get_current_tstate_id()
        self.assertTrue(isinstance(tid, (int, long)))
        self.assertEqual(tid, tracer.get_current_tstate_id())
        self.assertEqual(tracer.get_thread_ident_for_tstate_id(tid), thread.get_ident())

    def test_ident_of_another_thread_and_after_it_ended(self):
        results = []

        def check(tid, ident):
            results.append(tid != tracer.get_current_tstate_id())
            results.append(tracer.get_thread_ident_for_tstate_id(tid) == ident)
        stale = ident_in_thread(check)
        self.assertEqual(results, [True, True])
        # join() returns before the ended thread's state is deleted.
        for _ in range(1000):
            if tracer.get_thread_ident_for_tstate_id(stale) is None:
                break
            time.sleep(0.01)
        self.assertEqual(tracer.get_thread_ident_for_tstate_id(stale), None)

    def test_ids_that_name_no_thread_give_none(self):
        for bad in [0, -1, 1, 2 ** 100, -2 ** 100, 'abc', None, 1.5, [],
                    tracer.get_current_tstate_id() + 8]:
            self.assertEqual(tracer.get_thread_ident_for_tstate_id(bad), None, bad)
        self.assertEqual(sys.exc_info()[0], None)


class GetTracing(support.unittest.TestCase):
    def test_one_while_threads_have_records_zero_after_reset(self):
        support.server().prepare()
        self.assertEqual(tracer.get_tracing(), 0)
        tracer.start_trace()
        try:
            self.assertEqual(tracer.get_tracing(), 1)
        finally:
            tracer.stop_trace()
        # Records outlive stop_trace; reset frees them.
        self.assertEqual(tracer.get_tracing(), 1)
        tracer.reset()
        self.assertEqual(tracer.get_tracing(), 0)


class TracingCounter(support.unittest.TestCase):
    def test_raised_counter_hides_events_until_lowered(self):
        events = []

        def tracefn(frame, event, arg):
            if frame.f_code.co_name == 'sample':
                events.append(event)
            return tracefn

        def sample():
            return 1
        sys.settrace(tracefn)
        try:
            tracer.add_to_tstate_tracing(1)
            sample()
            tracer.add_to_tstate_tracing(-1)
            hidden = list(events)
            sample()
        finally:
            sys.settrace(None)
        self.assertEqual(hidden, [])
        self.assertEqual(events, ['call', 'line', 'return'])

    def test_counter_has_no_bound_and_wraps(self):
        events = []

        def tracefn(frame, event, arg):
            events.append(event)
        big = 2 ** 31 - 1
        sys.settrace(tracefn)
        try:
            tracer.add_to_tstate_tracing(big)
            tracer.add_to_tstate_tracing(big)
            (lambda: None)()
            tracer.add_to_tstate_tracing(-big)
            tracer.add_to_tstate_tracing(-big)
        finally:
            sys.settrace(None)
        self.assertEqual(events, [])


class LocalsToFast(support.unittest.TestCase):
    def test_assignment_through_f_locals_takes_effect(self):
        def sample(write_back):
            a = 1
            b = 'kept'
            frame = sys._getframe()
            f_locals = frame.f_locals
            f_locals['a'] = 2
            del f_locals['b']
            if write_back:
                tracer.locals_to_fast(frame)
            del frame, f_locals
            return a, b
        self.assertEqual(sample(False), (1, 'kept'))
        self.assertEqual(sample(True), (2, 'kept'))

    def test_assignment_reaches_cells(self):
        def sample():
            c = 1

            def inner():
                return c
            frame = sys._getframe()
            frame.f_locals['c'] = 5
            tracer.locals_to_fast(frame)
            del frame
            return inner()
        self.assertEqual(sample(), 5)

    def test_frame_file_is_a_string(self):
        self.assertTrue(isinstance(tracer.get_frame_file(sys._getframe()), str))


BEFORE_INIT = r'''
import array
import sys
import support
t = support.tracer
# 2.4's threading imports atexit, which installs its own exit function.
old_exitfunc = getattr(sys, 'exitfunc', None)
f = sys._getframe()
tid = t.get_current_tstate_id()
calls = [
    ('reset', ()), ('destroy', ()), ('set_autoquit', (0,)), ('set_idle_period', (1.0,)),
    ('set_debug_all_threads', (0,)), ('set_debug_thread_cb', (lambda i: 1,)),
    ('start_trace', ()), ('stop_trace', ()), ('step_into', ()), ('step_over', ()),
    ('step_out', ()), ('continue_run', ()), ('stop', ()), ('get_threads', ()),
    ('get_curr_frame', (tid,)), ('get_thread_name', (tid,)), ('is_botframe', (f,)),
    ('get_tracing', ()), ('set_break', ('x.py', 1, 1, 0, None, 0)), ('clear_breaks', ('x.py', 1)),
    ('enable_breaks', ('x.py', 1, 0)), ('ignore_breaks', ('x.py', 1, 2)),
    ('set_breaks_cond', ('x.py', 1, 'a')), ('clear_all_breaks', ()), ('get_breaks', ('x.py', 1)),
    ('get_file_breaks', ('x.py',)), ('set_exception_mode', (2,)), ('get_exception_mode', ()),
    ('ignore_exception_loc', ('x.py', 3, 1)), ('exception_loc_ignored', ('x.py', 3)),
    ('clear_exception_ignores', ()), ('exiting_on_exception', ()),
    ('set_always_stop_excepts', ((ValueError,),)), ('get_always_stop_excepts', ()),
    ('set_never_stop_excepts', ((KeyError,),)), ('get_never_stop_excepts', ()),
    ('set_ignored_exception_handlers', ({},)), ('set_exc_catch_info_list', ([],)),
    ('get_new_imports', ()), ('set_import_cb', (None,)), ('register_module', (sys,)),
    ('register_sub_language_hook', (object(),)), ('sub_language_get_active_hook', (tid,)),
    ('sub_language_get_frame_category', (tid, f)), ('locals_to_fast', (f,)),
    ('get_frame_file', (f,)), ('get_current_tstate_id', ()),
    ('get_thread_ident_for_tstate_id', (tid,)), ('is_internal_frame', (f,)),
    ('add_to_tstate_tracing', (0,)), ('get_changed_bps_lists', ()),
    ('PyFile_SetEncoding', (sys.stdout, 'utf-8')), ('PyFile_WriteObject', ('', sys.stdout, 1)),
    ('WaitForInput', (sys.stdin, [])), ('CopyIntoBuffer', (array.array('c', 'abcd'), 0, 'ab')),
    ('PyFrame_LocalsToFast', (f, 0)),
    ('trace_dispatch', (f, 'line', None)), ('bootstrap_new_thread', (f, 'call', None)),
    ('thread_exiting', ()), ('quillon_import_hook', ('os',)), ('exitfunc', ()),
]
assert len(calls) == 61, len(calls)   # all but init
results = {}
for name, args in calls:
    try:
        results[name] = getattr(t, name)(*args)
    except Exception, e:
        results[name] = e.__class__
sys.settrace(None)
assert results['get_tracing'] == 0, results
# What needs the tracer's state says that it is not there yet.
for name in ('step_into', 'step_over', 'step_out', 'continue_run', 'stop', 'set_break'):
    assert results[name] is RuntimeError, (name, results[name])
assert results['get_thread_ident_for_tstate_id'] is not None, results
assert getattr(sys, 'exitfunc', None) is old_exitfunc
sys.stdout.write('survived')
'''


# Nobody is inside the debugger before init: an event dispatched then must
# not wait for it, with other threads waited for or not.
EVENTS_BEFORE_INIT = r'''
import sys
import support
t = support.tracer
f = sys._getframe()
results = []
for flag in (1, 0):
    t.set_debug_all_threads(flag)
    for name in ('line', 'call', 'return', 'exception'):
        results.append(t.trace_dispatch(f, name, None))
    results.append(t.bootstrap_new_thread(f, 'call', None))
sys.settrace(None)
sys.stdout.write(repr(results))
'''


class BeforeInit(support.unittest.TestCase):
    def test_every_method_before_init_is_harmless(self):
        rc, out, err = support.run_subprocess(BEFORE_INIT)
        self.assertEqual((rc, out), (0, 'survived'), err)

    def test_events_before_init_do_not_wait(self):
        rc, out, err = support.run_subprocess(EVENTS_BEFORE_INIT, deadline=120)
        self.assertEqual((rc, out), (0, repr([None] * 10)), err)


if __name__ == '__main__':
    support.main()
