"""Interrupts its own main thread, as a watchdog does."""
import thread
import time


def watchdog():
    thread.interrupt_main()


try:
    thread.start_new_thread(watchdog, ())
    while 1:
        time.sleep(0.01)
except KeyboardInterrupt:
    print 'interrupted by the watchdog'
