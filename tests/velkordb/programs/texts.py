# -*- coding: utf-8 -*-
"""Text in unicode and in UTF-8 bytes, and values whose own code fails
when the debugger shows them."""


class Loud(object):

    def __repr__(self):
        raise ValueError('no repr today')

    def __str__(self):
        raise ValueError('no str today')


def greet(name, loud):
    message = u'Grüß ' + name
    return message


words = u'日本語'
data = '日本語'
mixed = {'b\xc3\xa9': 1, u'\xe9': 2}
for person in [u'Anna', u'Jürgen']:
    print greet(person, Loud()).encode('utf-8')
