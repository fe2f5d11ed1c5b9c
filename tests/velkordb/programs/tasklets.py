"""Stackless tasklets of one thread: one blocked on a channel, one
runnable, and the one that runs when the program stops at "the stop"."""
import stackless

channel = stackless.channel()
log = []


def consumer():
    item = channel.receive()  # @blocked
    log.append(item)


def worker(name):
    count = len(name)
    stackless.schedule()  # @runnable
    log.append(name)


def stopper():
    here = 'stopper'
    log.append(here)  # @stop
    channel.send('sent')


stackless.tasklet(consumer)()
stackless.tasklet(worker)('w')
stackless.tasklet(stopper)()
stackless.run()  # @main
print log
