"""Every method of the module, called once with valid arguments, does its
work: none is left unbuilt, none fails. Run in a fresh interpreter, since
the table ends with destroy, exitfunc and a second init."""
import support

SCRIPT = r'''
import array, os, StringIO, sys, tempfile
import support
from support import tracer

server = support.server().prepare()
frame = sys._getframe()
tid = tracer.get_current_tstate_id()
r, w = os.pipe()
os.write(w, 'x')
pipe = os.fdopen(r)
fd, path = tempfile.mkstemp()
os.close(fd)
out = open(path, 'w')

calls = [
    ('reset', ()), ('set_autoquit', (0,)), ('set_idle_period', (0.0,)),
    ('set_debug_all_threads', (1,)), ('set_debug_thread_cb', (lambda ident: 1,)),
    ('start_trace', ()), ('stop_trace', ()),
    ('step_into', ()), ('step_over', ()), ('step_out', ()), ('stop', ()), ('continue_run', ()),
    ('get_threads', ()), ('get_curr_frame', (tid,)), ('get_thread_name', (tid,)),
    ('is_botframe', (frame,)), ('get_tracing', ()),
    ('set_break', ('x.py', 1, 1, 0, None, 0)), ('clear_breaks', ('x.py', 1)),
    ('enable_breaks', ('x.py', 1, 1)), ('ignore_breaks', ('x.py', 1, 0)),
    ('set_breaks_cond', ('x.py', 1, None)), ('clear_all_breaks', ()),
    ('get_breaks', ('x.py', 1)), ('get_file_breaks', ('x.py',)),
    ('set_exception_mode', (0,)), ('get_exception_mode', ()),
    ('ignore_exception_loc', ('x.py', 1, 1)), ('exception_loc_ignored', ('x.py', 1)),
    ('clear_exception_ignores', ()), ('exiting_on_exception', ()),
    ('set_always_stop_excepts', ((KeyError,),)), ('get_always_stop_excepts', ()),
    ('set_never_stop_excepts', ((),)), ('get_never_stop_excepts', ()),
    ('set_ignored_exception_handlers', ({},)), ('set_exc_catch_info_list', ([],)),
    ('get_new_imports', ()), ('set_import_cb', (None,)), ('register_module', (os,)),
    ('register_sub_language_hook', (object(),)), ('sub_language_get_active_hook', (tid,)),
    ('sub_language_get_frame_category', (tid, frame)), ('locals_to_fast', (frame,)),
    ('get_frame_file', (frame,)), ('get_current_tstate_id', ()),
    ('get_thread_ident_for_tstate_id', (tid,)), ('is_internal_frame', (frame,)),
    ('add_to_tstate_tracing', (0,)), ('get_changed_bps_lists', ()),
    ('PyFile_SetEncoding', (out, 'utf-8')), ('PyFile_WriteObject', ('x', StringIO.StringIO(), 1)),
    ('WaitForInput', (pipe, [])), ('CopyIntoBuffer', (array.array('c', 'ab'), 0, 'x')),
    ('PyFrame_LocalsToFast', (frame, 0)), ('set_options', ({},)),
    ('stop_thread', (tid,)), ('thread_frames', ()), ('start_trace_everywhere', ()),
    ('stop_trace_everywhere', ()), ('set_break', ('x.py', 2, 1, 0, None, 0)),
    ('change_break', (2, {'cond': 'x'})), ('clear_break', (2,)),
    ('trace_dispatch', (frame, 'line', None)), ('bootstrap_new_thread', (frame, 'call', None)),
    ('thread_exiting', ()), ('quillon_import_hook', ('os',)),
    ('exitfunc', ()), ('destroy', ()),
]
names = set(n for n in dir(tracer) if not n.startswith('__'))
called = set(name for name, args in calls) | set(['init'])
print 'uncalled', sorted(names - called), 'unknown', sorted(called - names)
for name, args in calls:
    try:
        getattr(tracer, name)(*args)
    except Exception, e:
        print "FAILED", name, e.__class__.__name__, e
sys.settrace(None)
try:
    server.init()
except Exception, e:
    print "FAILED init", e.__class__.__name__, e
out.close()
os.remove(path)
print 'done'
'''


class MethodTable(support.unittest.TestCase):

    def test_every_method_works_with_valid_arguments(self):
        rc, out, err = support.run_subprocess(SCRIPT)
        self.assertEqual(out, "uncalled [] unknown []\ndone\n", err)
        self.assertEqual(rc, 0, err)


if __name__ == '__main__':
    support.main()
