"""Code compiled from strings, a logpoint's place, and a KeyError that
nothing catches."""
import linecache

TEXT = 'def shout(word):\n    return word.upper() + "!"\n'
namespace = {}
exec compile(TEXT, '<generated>', 'exec') in namespace


def build(name):
    text = 'def %s(word):\n    return word.lower()\n' % name
    exec compile(text, '<generated>', 'exec') in namespace  # @build
    return namespace[name]  # @built


def lost():
    found = {}
    exec compile('def ' + 'gone(x):\n    return x + 1\n', '<lost>', 'exec') in found
    return found['gone']


cached = 'def kept(x):\n    return x * 3\n'
linecache.cache['<cached>'] = (len(cached), None, cached.splitlines(True), '<cached>')
exec compile(cached, '<cached>', 'exec') in namespace
cached = None

whisper = build('whisper')
gone = lost()
print namespace['shout']('hi')  # @shout
print whisper('HI')  # @whisper
print gone(1)  # @gone
print namespace['kept'](2)  # @kept
{}['missing']  # @missing
