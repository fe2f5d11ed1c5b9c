/* The SIGINT handler behind the option interrupt_fd (see interrupts.h).
 *
 * The handler only reads gInterrupt, writes one byte and calls the handler
 * it displaced: all of it async-signal-safe. 2.4 and 2.5 set their own
 * handler again each time it runs (a habit of old signal() semantics); the
 * handler notices that after the call and goes back in front of it. */
#include "core/interrupts.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

struct interrupt_state {
    volatile sig_atomic_t fd;   /* written to at each SIGINT; 0 for none */
    pid_t pid;                  /* the process that set it: a forked child writes nothing */
    struct sigaction displaced; /* the handler ours stands in front of */
    volatile sig_atomic_t installed;
};

static interrupt_state gInterrupt;

static void on_interrupt(int sig, siginfo_t *info, void *context) noexcept;

static bool is_ours(const struct sigaction &action)
{
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_interrupt;
}

static struct sigaction ours_in_front_of(const struct sigaction &displaced)
{
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = on_interrupt;
    action.sa_mask = displaced.sa_mask;
    /* Calls interrupted or restarted as the displaced handler had them. */
    action.sa_flags = SA_SIGINFO | (displaced.sa_flags & (SA_RESTART | SA_ONSTACK));
    return action;
}

/* Runs the displaced handler; false when it was the default action, which
 * is to end the process: ours then steps aside for good. */
static bool run_displaced(int sig, siginfo_t *info, void *context)
{
    const struct sigaction &displaced = gInterrupt.displaced;
    if (displaced.sa_flags & SA_SIGINFO) {
        displaced.sa_sigaction(sig, info, context);
        return true;
    }
    if (displaced.sa_handler == SIG_IGN)
        return true;
    if (displaced.sa_handler == SIG_DFL) {
        sigaction(sig, &displaced, NULL);
        gInterrupt.installed = 0;
        raise(sig); /* delivered once this handler returns */
        return false;
    }
    displaced.sa_handler(sig);
    return true;
}

static void on_interrupt(int sig, siginfo_t *info, void *context) noexcept
{
    int saved_errno = errno;
    int fd = gInterrupt.fd;
    if (fd > 0 && getpid() == gInterrupt.pid) {
        char byte = 0;
        /* A full pipe already tells of a Ctrl-C: the byte may be lost. */
        ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
    if (run_displaced(sig, info, context)) {
        struct sigaction now;
        if (sigaction(sig, NULL, &now) == 0 && !is_ours(now)) {
            gInterrupt.displaced = now;
            struct sigaction action = ours_in_front_of(now);
            sigaction(sig, &action, NULL);
        }
    }
    errno = saved_errno;
}

static int bad_fd(int32_t fd)
{
    PyErr_Format(PyExc_ValueError,
                 "option 'interrupt_fd' must be 0 or an open, non-blocking descriptor, not %d", (int)fd);
    return -1;
}

static int install(void)
{
    struct sigaction current;
    if (sigaction(SIGINT, NULL, &current) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    if (is_ours(current))
        return 0;
    gInterrupt.displaced = current;
    struct sigaction action = ours_in_front_of(current);
    if (sigaction(SIGINT, &action, NULL) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    gInterrupt.installed = 1;
    return 0;
}

static void uninstall(void)
{
    struct sigaction current;
    /* A handler the program set since then stays. */
    if (sigaction(SIGINT, NULL, &current) == 0 && is_ours(current))
        sigaction(SIGINT, &gInterrupt.displaced, NULL);
    gInterrupt.installed = 0;
}

int interrupt_set_fd(int32_t fd)
{
    if (fd < 0)
        return bad_fd(fd);
    if (fd > 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags == -1 || (flags & O_NONBLOCK) == 0)
            return bad_fd(fd);
    }
    gInterrupt.pid = getpid();
    if (fd == 0) {
        gInterrupt.fd = 0;
        if (gInterrupt.installed)
            uninstall();
        return 0;
    }
    gInterrupt.fd = fd;
    if (install() != 0) {
        gInterrupt.fd = 0;
        return -1;
    }
    return 0;
}
