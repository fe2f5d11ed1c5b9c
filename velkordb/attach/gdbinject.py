"""Run by gdb's own Python (2 or 3), attached to the program: loads the
native module into it and starts the bootstrap (see attachentry.cpp).

Its arguments come in the environment: VELKORDB_INJECT_MODULE (the module
file), VELKORDB_INJECT_CODE (a file that holds the bootstrap code). The one
line it writes that velkordb reads is "velkordb-inject: WORD [detail]":

    started N    tvelkor_attach_start answered N (1, 2 or 3: how the code runs)
    failed TEXT  nothing was left in the program
    busy         no thread is at a point where calling in is safe; try again

Everything the calls need is written into a page of its own (no malloc in
the program: the thread that gdb stopped may be inside it), and the calls
run in a thread that is not inside the allocator, the dynamic loader or
thread creation, whose locks it could hold.
"""
import os
import sys

import gdb

PAGE = 65536
# Functions whose locks the chosen thread must not hold.
UNSAFE = ('malloc', 'free', 'realloc', 'calloc', 'memalign', 'posix_memalign', 'valloc',
          'pvalloc', 'aligned_alloc', '_int_', 'arena_', 'sysmalloc', 'tcache', '__libc_malloc',
          '__libc_free', '__libc_calloc', '__libc_realloc', 'dlopen', 'dlclose', 'dlsym',
          '_dl_', 'dl_', '__libc_dlopen', '__libc_dlsym', 'do_dlopen', 'pthread_create',
          '__pthread_create', 'allocate_stack', 'fork', '__libc_fork', '_Fork', '_IO_',
          'pthread_once', 'exit', '__run_exit_handlers', 'Py_Finalize', 'Py_Exit')
# While the interpreter has no lock yet, the lock is made in the main thread
# (see attachentry.cpp): not while that thread switches thread states.
SWITCHING = ('PyEval_SaveThread', 'PyEval_RestoreThread', 'PyThreadState_Swap',
             'PyEval_AcquireThread', 'PyEval_ReleaseThread', 'PyEval_AcquireLock',
             'PyEval_ReleaseLock', 'PyEval_InitThreads', 'PyGILState_', 'PyThreadState_New',
             'PyThreadState_Delete', 'PyThreadState_Clear', 'Py_AddPendingCall',
             'Py_MakePendingCalls')


def say(word, detail=''):
    gdb.write('velkordb-inject: %s %s\n' % (word, detail))
    gdb.flush()


def value(expression):
    return int(gdb.parse_and_eval(expression))


def pointer(expression):
    """An address as a number that is never negative (i386 too)."""
    bits = 8 * gdb.lookup_type('void').pointer().sizeof
    return value(expression) & ((1 << bits) - 1)


def frame_names(thread):
    thread.switch()
    names = []
    try:
        frame = gdb.newest_frame()
    except gdb.error:
        return None
    while frame is not None and len(names) < 64:
        try:
            names.append(frame.name() or '')
            frame = frame.older()
        except gdb.error:
            break
    return names


def unsafe(names, avoid):
    for name in names:
        for prefix in avoid:
            if name.startswith(prefix):
                return name
    return None


def choose_thread(main_only, avoid):
    """The thread to call in: the main one if it is safe, else another."""
    inferior = gdb.selected_inferior()
    threads = list(inferior.threads())
    threads.sort(key=lambda t: t.ptid[1] != inferior.pid)
    for thread in threads:
        if main_only and thread.ptid[1] != inferior.pid:
            continue
        names = frame_names(thread)
        if names is not None and unsafe(names, avoid) is None:
            thread.switch()
            return thread
    return None


def call_in(expression, address=False):
    try:
        if address:
            return pointer(expression)
        return value(expression)
    except gdb.error:
        return None


def read_file(path):
    f = open(path, 'rb')
    try:
        return f.read()
    finally:
        f.close()


def inject():
    inferior = gdb.selected_inferior()
    if not inferior.pid:
        say('failed', 'gdb could not attach')
        return
    module = os.environ['VELKORDB_INJECT_MODULE'].encode('utf-8')
    code = read_file(os.environ['VELKORDB_INJECT_CODE'])
    name = 'tvelkor_attach_start'.encode('ascii')
    if len(module) + len(code) + len(name) + 3 > PAGE:
        say('failed', 'the bootstrap does not fit')
        return
    try:
        has_lock = value('(int)PyEval_ThreadsInitialized()')
        current = pointer('(long)_PyThreadState_Current')
    except gdb.error:
        say('failed', 'the interpreter symbols are not there: %s' % sys.exc_info()[1])
        return
    may_make_lock = not has_lock and not current
    if may_make_lock:
        thread = choose_thread(True, UNSAFE + SWITCHING)
    else:
        thread = choose_thread(False, UNSAFE)
    if thread is None:
        say('busy')
        return
    page = call_in('(long)mmap((void *)0, %d, 3, 0x22, -1, (long)0)' % PAGE, True)
    if page is None or page == 0 or page & 0xfff:
        say('failed', 'no memory could be mapped in the program')
        return
    try:
        data = module + b'\0' + name + b'\0' + code + b'\0'    # py24: ok
        inferior.write_memory(page, data)
        name_at = page + len(module) + 1
        code_at = name_at + len(name) + 1
        handle = call_in('(long)dlopen((char *)%d, 2)' % page, True)
        if handle is None:
            handle = call_in('(long)__libc_dlopen_mode((char *)%d, 0x80000002)' % page, True)
        if not handle:
            reason = call_in('(long)dlerror()', True)
            if reason:
                reason = gdb.parse_and_eval('(char *)%d' % reason).string()
            say('failed', 'the module could not be loaded: %s' % (reason or 'unknown reason'))
            return
        entry = call_in('(long)dlsym((void *)%d, (char *)%d)' % (handle, name_at), True)
        if entry is None:
            entry = call_in('(long)__libc_dlsym((void *)%d, (char *)%d)' % (handle, name_at), True)
        if not entry:
            say('failed', 'the module has no tvelkor_attach_start')
            return
        result = call_in('((int (*)(char *, int))%d)((char *)%d, %d)'
                         % (entry, code_at, int(may_make_lock)))
        if result is None:
            say('failed', 'tvelkor_attach_start could not be called')
        elif result > 0:
            say('started', str(result))
        elif result == -3:
            say('failed', 'an earlier attach has not started yet')
        elif result == -5:
            say('busy')
        else:
            say('failed', 'the interpreter could not take the attach (%d)' % result)
    finally:
        call_in('(int)munmap((void *)%d, %d)' % (page, PAGE))


def main():
    for command in ('set pagination off', 'set confirm off', 'set unwindonsignal on',
                    'set unwind-on-terminating-exception on'):
        try:
            gdb.execute(command)
        except gdb.error:
            pass
    # The program's own signals go on to it while gdb is in; a fault in a
    # call of ours unwinds the call instead of ending the program.
    for signal_name in ('SIGALRM', 'SIGCHLD', 'SIGPIPE', 'SIGUSR1', 'SIGUSR2', 'SIGHUP',
                        'SIGTERM', 'SIGINT', 'SIGIO', 'SIGWINCH', 'SIGVTALRM', 'SIGPROF',
                        'SIGURG'):
        try:
            gdb.execute('handle %s nostop noprint pass' % signal_name, to_string=True)
        except gdb.error:
            pass
    try:
        inject()
    except Exception:
        say('failed', 'gdb: %s' % sys.exc_info()[1])
    try:
        gdb.execute('detach', to_string=True)
    except gdb.error:
        pass


main()
