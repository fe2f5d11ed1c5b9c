"""The protocol layer of the debug adapter on its own: the JSON codec, the
Content-Length framing and the dispatch of requests to handlers (the
editor-facing scenarios are in tests/dap)."""
import os
import sys
import unittest
from StringIO import StringIO

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from velkordb.dap import adapter, framing, jsoncodec, session


class JSONCodec(unittest.TestCase):

    def test_values_and_their_text(self):
        cases = [
            (None, 'null'), (True, 'true'), (False, 'false'), (0, '0'), (-12, '-12'),
            (10 ** 20, '100000000000000000000'), (2.5, '2.5'), ('', '""'),
            ('a"b\\c\n\t\x01', '"a\\"b\\\\c\\n\\t\\u0001"'),
            (u'\xe9\u20ac', '"\\u00e9\\u20ac"'), ([], '[]'), ([1, [2, []]], '[1,[2,[]]]'),
            ({'k': {'n': None}}, '{"k":{"n":null}}'),
        ]
        for value, text in cases:
            self.assertEqual(jsoncodec.encode(value), text)
            self.assertEqual(jsoncodec.decode(text), value)

    def test_decoding_what_others_write(self):
        self.assertEqual(jsoncodec.decode(' { "a" : [ 1 , -2.5e3 , "\\/" ] ,"b":{} } '),
                         {'a': [1, -2500.0, '/'], 'b': {}})
        # A character outside the basic plane, as a surrogate pair.
        self.assertEqual(jsoncodec.decode('"\\ud83d\\ude00"'),
                         jsoncodec.decode('"\\ud83d\\ude00"'))
        self.assertEqual(jsoncodec.encode(jsoncodec.decode('"\\ud83d\\ude00"')),
                         '"\\ud83d\\ude00"')
        # ASCII strings come back as str, others as unicode.
        self.assertEqual(type(jsoncodec.decode('"abc"')), str)
        self.assertEqual(jsoncodec.decode('"\xc3\xa9"'), u'\xe9')

    def test_bytes_that_are_not_utf8_are_read_as_latin1(self):
        self.assertEqual(jsoncodec.encode('caf\xe9'), '"caf\\u00e9"')
        self.assertEqual(jsoncodec.encode('caf\xc3\xa9'), '"caf\\u00e9"')

    def test_faults_are_named_with_their_place(self):
        cases = [('', 'unexpected end'), ('{', 'expected a string key'), ('[1,]', 'unexpected'),
                 ('{"a" 1}', "expected ':'"), ('[1 2]', "expected ','"), ('tru', 'unexpected'),
                 ('"abc', 'unterminated'), ('"a\\x"', 'bad escape'), ('"\\u12"', 'bad \\u'),
                 ('"a\nb"', 'control character'), ('[1] x', 'extra data'),
                 ('[' * 300 + ']' * 300, 'nested too deeply'), ('\xff', 'not UTF-8')]
        for text, fault in cases:
            try:
                jsoncodec.decode(text)
            except jsoncodec.JSONError, e:
                self.failUnless(fault in str(e), (text, str(e)))
            else:
                self.fail('%r decoded' % text)

    def test_values_json_cannot_hold(self):
        for value in [{1: 2}, object(), [set()], float('nan')]:
            try:
                text = jsoncodec.encode(value)
            except jsoncodec.JSONError:
                continue
            self.assertEqual(text, 'null')      # NaN only


class OneByteReader(object):
    """A stream that hands out one byte per read, as a slow pipe may."""

    def __init__(self, data):
        self.stream = StringIO(data)

    def read(self, n):
        return self.stream.read(min(n, 1))

    def readline(self, limit=-1):
        return self.stream.readline(limit)


def frame(body, headers=''):
    return 'Content-Length: %d\r\n%s\r\n%s' % (len(body), headers, body)


class Framing(unittest.TestCase):

    def channel(self, data, slow=False):
        if slow:
            reader = OneByteReader(data)
        else:
            reader = StringIO(data)
        self.written = StringIO()
        return framing.Channel(reader, self.written)

    def test_messages_in_a_row_read_whole_from_a_slow_stream(self):
        data = (frame('{"seq":1}') + '\r\n' + frame('{"seq":2,"x":"\xc3\xa9"}',
                                                    'Content-Type: utf-8\r\n') +
                'content-length: 9\r\n\r\n{"seq":3}')
        channel = self.channel(data, slow=True)
        self.assertEqual(channel.read(), {'seq': 1})
        self.assertEqual(channel.read(), {'seq': 2, 'x': u'\xe9'})
        self.assertEqual(channel.read(), {'seq': 3})
        self.assertRaises(framing.ChannelClosed, channel.read)

    def test_a_bad_message_leaves_the_stream_in_step(self):
        data = (frame('{"seq":') + frame('[1]') + 'Content-Length: x\r\n\r\n' +
                'Content-Length: 99999999999\r\n\r\n' + frame('{"seq":4}'))
        channel = self.channel(data)
        for fault in ['not JSON', 'not a JSON object', 'not a number', 'out of range']:
            try:
                channel.read()
            except framing.BadMessage, e:
                self.failUnless(fault in str(e), (fault, str(e)))
            else:
                self.fail('no fault for ' + fault)
        self.assertEqual(channel.read(), {'seq': 4})

    def test_the_end_in_the_middle_of_a_message(self):
        channel = self.channel('Content-Length: 20\r\n\r\n{"seq"')
        self.assertRaises(framing.ChannelClosed, channel.read)

    def test_written_messages(self):
        channel = self.channel('')
        channel.write({'a': u'\xe9'})
        self.assertEqual(self.written.getvalue(), 'Content-Length: 14\r\n\r\n{"a":"\\u00e9"}')
        channel.close()
        self.assertRaises(framing.ChannelClosed, channel.write, {})


class Handlers(session.Session):

    def echo_request(self, request, args):
        return {'got': session.argument(args, 'value', int)}

    def refuse_request(self, request, args):
        raise session.RequestError('Not today.')

    def crash_request(self, request, args):
        raise ValueError('a fault of ours')


class Dispatch(unittest.TestCase):

    def answers(self, messages):
        data = ''.join([frame(text) for text in messages])
        written = StringIO()
        Handlers(framing.Channel(StringIO(data), written)).serve()
        replies = []
        reader = framing.Channel(StringIO(written.getvalue()), None)
        while 1:
            try:
                replies.append(reader.read())
            except framing.ChannelClosed:
                return replies

    def test_each_request_gets_a_response(self):
        replies = self.answers([
            '{"seq":1,"type":"request","command":"echo","arguments":{"value":5}}',
            '{"seq":2,"type":"request","command":"echo","arguments":{"value":"5"}}',
            '{"seq":3,"type":"request","command":"echo"}',
            '{"seq":4,"type":"request","command":"refuse"}',
            '{"seq":5,"type":"request","command":"crash"}',
            '{"seq":6,"type":"request","command":"nothing"}',
            '{"seq":7,"type":"request","command":"echo","arguments":[1]}',
            '{"seq":8,"type":"request","command":"__init__"}',
            '{"seq":9,"type":"request"}',
            '{"seq":10,"type":"surprise"}',
            '{"seq":',
            '{"seq":11,"type":"request","command":"echo","arguments":{"value":6}}',
        ])
        results = [(r['request_seq'], r['success'], r.get('message') or r.get('body'))
                   for r in replies]
        self.assertEqual(results, [
            (1, True, {'got': 5}),
            (2, False, "The argument 'value' must be an integer."),
            (3, False, "The argument 'value' is missing."),
            (4, False, 'Not today.'),
            (5, False, 'Internal error of the debugger in crash: ValueError: a fault of ours'),
            (6, False, 'Unknown request: nothing'),
            (7, False, 'The arguments of echo must be an object.'),
            (8, False, 'The request has no valid command name.'),
            (9, False, 'The request has no valid command name.'),
            (0, False, "Bad message: a message of unknown type 'surprise'"),
            (0, False, 'Bad message: the message is not JSON: unexpected end at character 7'),
            (11, True, {'got': 6}),
        ])
        self.assertEqual([r['seq'] for r in replies], range(1, len(replies) + 1))


def messages_in(text):
    reader = framing.Channel(StringIO(text), None)
    result = []
    while 1:
        try:
            result.append(reader.read())
        except framing.ChannelClosed:
            return result


class PassedOn(unittest.TestCase):
    """A log point's output event, written as text seq first, crosses the
    adapter unread; it and the events the adapter reads reach the client
    under the adapter's numbers, in order."""

    def test_the_adapter_numbers_what_it_passes_on(self):
        from_server = StringIO()
        server = session.Session(framing.Channel(None, from_server))
        server.event('stopped', {'reason': 'step'})
        self.assertTrue(server.send_text('{"seq":', ',"type":"event","event":"output",'
                                         '"body":{"category":"console","output":"x \\u00e9\\n"}}'))
        server.event('output', {'category': 'stdout', 'output': 'printed\n'})
        self.assertEqual([m['seq'] for m in messages_in(from_server.getvalue())], [1, 2, 3])
        to_client = StringIO()
        relay = adapter.Adapter(framing.Channel(None, to_client))
        relay.event('initialized')
        relay._read_link(framing.Channel(StringIO(from_server.getvalue()), None))
        got = messages_in(to_client.getvalue())
        self.assertEqual([(m['seq'], m['event']) for m in got],
                         [(1, 'initialized'), (2, 'stopped'), (3, 'output'), (4, 'output'),
                          (5, 'terminated')])
        self.assertEqual(got[2]['body'], {'category': 'console', 'output': u'x \xe9\n'})
        self.assertEqual(got[3]['body'], {'category': 'stdout', 'output': 'printed\n'})

    def test_messages_that_arrive_together_on_a_socket(self):
        import socket
        ours, theirs = socket.socketpair()
        reading = framing.socket_channel(ours)
        theirs.sendall(frame('{"seq":1}') + frame('{"seq":2}') + frame('{"seq":3}')[:10])
        self.assertEqual([reading.read(), reading.read()], [{'seq': 1}, {'seq': 2}])
        theirs.sendall(frame('{"seq":3}')[10:])
        self.assertEqual(reading.read_text(), '{"seq":3}')
        theirs.close()
        self.assertRaises(framing.ChannelClosed, reading.read)
        reading.close()


if __name__ == '__main__':
    unittest.main()
