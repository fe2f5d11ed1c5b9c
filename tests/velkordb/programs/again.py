"""Raises one exception object three times, and catches it each time."""
ERROR = ValueError('again')


def fail():
    raise ERROR


for i in range(3):
    try:
        fail()
    except ValueError:
        pass
print 'done'
