/* The tracer core: the one process-wide state record gSelf and the core
 * operations of its Parts (lifecycle, installation, dispatch, stepping,
 * thread policy, module tracking, sub-language hooks, exception dispatch).
 *
 * gSelf owns one reference to every Python object stored in it or in the
 * records it holds, until reset releases it or a setter replaces it. */
#ifndef TVELKOR_TRACERCORE_H
#define TVELKOR_TRACERCORE_H

#include "common/compat.h"
#include "common/hashtable.h"
#include "core/options.h"
#include "core/threadops.h"
#include "breakpoints/bpops.h"
#include "exceptions/exceptops.h"
#include "names/conames.h"
#include "names/fileops.h"

#include <time.h>

enum {
    kExcNeverStop = 0,
    kExcAlwaysStop = 1,
    kExcUnhandledStop = 2,
    kExcPrintsStop = 4,
    kExcPrintsStopAlt = 5,
};

/* Event kinds handed to the stop decision, the hit test and the hooks. */
enum { kEventCall = 0, kEventLine = 1, kEventReturn = 2, kEventException = -1 };

/* Step actions handed to sub-language hooks. */
enum { kActionRun = -1, kActionStepInto = 0, kActionStepOver = 1, kActionStepOut = 2 };

struct tracer_state {
    uint32_t tracing_on;
    float idle_period;
    int in_idle;
    int32_t exc_mode;
    int32_t autoquit;
    int debug_all_threads;
    PyObject *debug_thread_cb;        /* owned or null */
    CU_HashTable debug_thread_map;    /* ident -> cached policy answer */
    CU_HashTable thread_table;        /* tstate -> thread_data */
    PyThread_type_lock thread_mutex;  /* the debugger mutex */
    long mutex_owner = -1;            /* ident of its holder, -1 for none, before init too */
    PyObject *install_thread_hooks_cb; /* owned */
    PyObject *idle_cb;                /* owned */
    PyObject *line_cb;                /* owned */
    PyObject *return_cb;              /* owned */
    PyObject *exception_cb;           /* owned */
    PyObject *quit_cb;                /* owned */
    PyObject *internal_modules_map;   /* owned dict */
    PyObject *module;                 /* owned: this module */
    PyObject *trace_dispatch_obj;     /* owned: bound method trace_dispatch */
    PyObject *sys_module;             /* owned */
    int idle_calls;
    int idle_check_every;
    time_t next_idle_time;
    CU_HashTable exc_filters;         /* hash number -> ExcFilter chain */
    file_ops_data *file_ops;          /* lives as long as the process */
    bp_ops_data bp_ops;
    PyObject *new_imports;            /* owned list */
    PyObject *import_hook;            /* owned or null */
    PyObject *default_import;         /* owned */
    PyObject *import_cb;              /* owned: callable or None */
    int16_t in_import_cb;
    PyObject *saved_exitfunc;         /* owned or null */
    co_registry_data co_registry;
    PyObject *always_stop_excepts;    /* owned tuple or null */
    PyObject *never_stop_excepts;     /* owned tuple or null */
    PyObject *ignored_exc_handlers;   /* owned or null */
    int sub_language_enabled;
    PyObject *pending_sub_language_hooks; /* owned list or null */
    PyObject *sub_language_marker_codes;  /* owned dict or null: code -> [(code, hook)], one
                                             pair per distinct code object equal to the key */
    PyObject *sub_language_module_paths;  /* owned dict or null: hook -> tuple of checked
                                             (prefix str, category int) entries */
    PyObject *sub_language_key_codes;     /* owned dict or null: code -> [(code, hook)], as above */
    CU_HashTable sub_language_impl_cache; /* code pointer -> category */
    int32_t event_count;
    int32_t import_hook_calls;
    ExcData exc_data;
    tracer_options options;           /* kept by init and reset */
    int fast_active;                  /* fast running is on and nothing asks for full tracing */
    uint32_t fast_leaf_closed;        /* kLeaf* bits: fast running's events take the full path */
};

extern tracer_state gSelf;
extern PyObject *gModuleSelf; /* borrowed: the module object */

/* Lifecycle. */
int tracer_init(PyObject *module, int exc_mode, PyObject *install_thread_hooks_cb, PyObject *idle_cb,
                  PyObject *line_cb, PyObject *return_cb, PyObject *exception_cb, PyObject *quit_cb,
                  PyObject *import_cb, PyObject *default_import, PyObject *dprintf_file,
                  PyObject *internal_modules_map, float idle_period);
void tracer_reset(void);
void tracer_destroy(void);
/* Runs quit_cb and the replaced sys.exitfunc: arbitrary Python code. */
void tracer_exitfunc(void);

/* Trace installation and thread hooks. */
int tracer_start_trace(void);
void tracer_stop_trace(void);
void tracer_stop_trace_everywhere(void);
int tracer_start_trace_everywhere(void);
int set_global_trace_function(int16_t flag);
void install_tracer_into_frames(PyThreadState *tstate);
void remove_tracer_from_frames(PyThreadState *tstate);
void install_tracer(PyInterpreterState *interp);
void remove_tracer(PyInterpreterState *interp);
void install_start_thread_hooks(int flag);
int is_internal_frame(PyObject *frame);
int is_threading_bootstrap(PyObject *frame);
PyObject *tracer_bootstrap_new_thread(PyObject *self, PyObject *args);
void tracer_thread_exiting(void);

/* Event dispatch. */
/* In the child of a fork, run by the forking thread (`ident`): nobody else
 * holds or waits for the debugger mutex there. Plain memory only. */
void debugger_mutex_after_fork(long ident);
extern "C" int c_dispatch(PyObject *obj, PyFrameObject *frame, int event, PyObject *arg) noexcept;
PyObject *tracer_trace_dispatch(PyObject *self, PyObject *args);
/* Calls a stop callback with (frame, [extra,] changed lists); Python code. */
int do_callback(PyObject *cb, PyObject *frame, PyObject *extra);

/* Stop decision and stepping. */
int tracer_stop_here(PyObject *frame, int kind);
/* Whether the thread's stepping state can stop at an event in `frame`
 * (the walk of the stop decision, without its effects). */
bool tracer_stepping_may_stop(thread_data *td, PyObject *frame);
PyObject *tracer_step_into(void);
PyObject *tracer_step_over(void);
PyObject *tracer_step_out(void);
PyObject *tracer_continue_run(void);
PyObject *tracer_stop(void);
PyObject *tracer_is_botframe(PyObject *frame);
/* Our extension: stop another thread (or this one) at its next event. */
PyObject *tracer_stop_thread(PyObject *tstate_id);

/* The child of a fork; installed once, when the module loads. */
void install_fork_handler(void);

/* Thread debugging policy. */
int should_debug_thread(long ident);
void clear_should_debug_thread_cache(long ident);
void tracer_set_debug_thread_cb(PyObject *cb);
PyObject *tracer_get_threads(void);
/* The record for a thread id from the server, or null; *bad_id, with the
 * error set, when the id is no integer. */
thread_data *thread_data_for_id(PyObject *tstate_id, bool *bad_id);
PyObject *tracer_get_curr_frame(PyObject *tstate_id);
PyObject *tracer_thread_frames(void);
PyObject *tracer_get_thread_name(PyObject *tstate_id);

/* Module tracking and the import hook. */
void tracer_install_import_hook(void);
PyObject *_tracer_import_hook(PyObject *self, PyObject *args, PyObject *kwargs);
void call_import_cb(PyObject *module);
const char *register_module_direct(PyObject *module);
void initial_module_scan(void);
void tracer_top_level_call(PyObject *frame);
void tracer_detect_module_reloads(PyObject *code);
PyObject *tracer_get_new_imports(void);
void tracer_set_import_cb(PyObject *cb);
PyObject *tracer_register_module(PyObject *module);

/* Sub-language hooks. Hook methods are Python code. */
PyObject *tracer_register_sub_language_hook(PyObject *hook);
void tracer_load_pending_sub_language_hooks(void);
void tracer_sub_language_dispatch_call(thread_data *td, PyObject *frame);
void tracer_sub_language_dispatch_return(thread_data *td, PyObject *frame);
int tracer_load_sub_language_frames(PyObject *hook);
int tracer_sub_language_get_action(thread_data *td, PyObject *frame);
int tracer_sub_language_stop_here(thread_data *td, PyObject *frame, int event);
int tracer_sub_language_in_impl(thread_data *td, PyObject *frame);
int tracer_sub_language_get_frame_category(thread_data *td, PyObject *frame);
/* A key frame of the thread's active hook; runs no Python code. */
bool tracer_sub_language_is_key_frame(thread_data *td, PyObject *frame);
PyObject *tracer_sub_language_get_active_hook(PyObject *tstate_id);
PyObject *tracer_sub_language_frame_category(PyObject *tstate_id, PyObject *frame);

/* Exception dispatch and stop policy. */
int dispatch_exception(PyObject *frame, PyObject *arg);
int dispatch_exception_return(PyObject *frame, PyObject *record);
int do_exception_callback_if_not_filtered(PyObject *frame, PyObject *exc_tuple);
PyObject *tracer_exiting_on_exception(void);
void tracer_set_stop_excepts(PyObject **slot, PyObject *tuple);

#endif
