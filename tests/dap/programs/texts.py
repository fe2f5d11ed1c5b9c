# -*- coding: utf-8 -*-
"""Non-ASCII text: what the editor sends is the characters typed, and
values are shown with their characters."""


def greet(name):
    message = u'Grüß ' + name  # @greet
    return message


words = u'日本語'
data = '日本語'
for name in [u'Anna', u'Jürgen']:
    print greet(name).encode('utf-8')
