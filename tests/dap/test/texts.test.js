'use strict';
// Text the editor shows: the source of code compiled from strings, log
// messages with conversions and format specs, exceptions as their traceback
// shows them.
const assert = require('assert');
const h = require('../helpers');

const PROGRAM = 'generated.py';
const line = (marker) => h.lineOf(PROGRAM, marker);

describe('texts', function () {
  let client;
  afterEach(() => h.stop(client));

  it('gives the source of generated code where the program still holds it', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const calls = ['shout', 'whisper', 'gone', 'kept'];
    await h.launch(dc, events, PROGRAM,
      { breakpoints: { [PROGRAM]: [line('build')].concat(calls.map(line)) } });
    let s = await h.stopped(dc, events, 'breakpoint');
    const text = async (frame) => (await dc.sourceRequest(
      { source: frame.source, sourceReference: frame.source.sourceReference })).body.content;

    // The module code that exec runs: its text is the argument in the caller's locals.
    await dc.stepInRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.deepStrictEqual([s.frames[0].name, s.frames[0].line, s.frames[0].source.name],
      ['<module>', 1, '<generated>']);
    assert.strictEqual(await text(s.frames[0]), 'def whisper(word):\n    return word.lower()\n');

    const frames = {};
    for (const name of calls) {
      await dc.continueRequest({ threadId: s.threadId });
      await h.stopped(dc, events, 'breakpoint');
      await dc.stepInRequest({ threadId: s.threadId });
      frames[name] = (await h.stopped(dc, events, 'step')).frames[0];
      assert.strictEqual(frames[name].name, name);
    }
    // One name, two texts: each function shows its own, held in a global
    // or found again.
    assert.strictEqual(await text(frames.shout), 'def shout(word):\n    return word.upper() + "!"\n');
    assert.notStrictEqual(frames.whisper.source.sourceReference,
      frames.shout.source.sourceReference);
    assert.match(await text(frames.whisper), /^def whisper/);
    // A text nobody holds any more: the reason.
    await h.rejects(dc.sourceRequest({ source: frames.gone.source,
      sourceReference: frames.gone.source.sourceReference }),
    /<lost> is code compiled from a string that the program no longer holds/);
    // The program put it in linecache.
    assert.strictEqual(await text(frames.kept), 'def kept(x):\n    return x * 3\n');
    await dc.continueRequest({ threadId: s.threadId });
    await h.stopped(dc, events, 'exception');
  });

  it('formats log messages with conversions and format specs', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const message = 'name={name!r} size={len(text):>4}|{len(text) / 3.0:.2f}|{name!s:*^9}|' +
      '{name != "x"}|{name:d}|{{literal}}';
    await h.launch(dc, events, PROGRAM,
      { breakpoints: { [PROGRAM]: [{ line: line('built'), logMessage: message }] },
        filters: [] });
    await events.next('terminated');
    assert.match(events.text('console'),
      /^name='whisper' size=  43\|14\.33\|\*whisper\*\|True\|\{(ValueError|TypeError): [^}]+\}\|\{literal\}\n/m);
  });

  it('shows an exception as its traceback does', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, PROGRAM);
    const { event, threadId, frames } = await h.stopped(dc, events, 'exception');
    assert.strictEqual(frames[0].line, line('missing'));
    assert.strictEqual(event.body.text, "KeyError: 'missing'");
    const info = (await dc.exceptionInfoRequest({ threadId })).body;
    assert.strictEqual(info.description, "'missing'");
    assert.strictEqual(info.details.message, "'missing'");
    await dc.continueRequest({ threadId });
    await events.next('terminated');
    assert.match(events.text('stderr'), /KeyError: 'missing'\n/);
  });
});
