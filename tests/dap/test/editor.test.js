'use strict';
// What the editor offers at a stop: completion in the debug console, Set
// Value on a watch expression, Step Into Target, Jump to Cursor and Restart
// Frame.
const assert = require('assert');
const h = require('../helpers');

const PROGRAM = 'editing.py';
const line = (marker) => h.lineOf(PROGRAM, marker);

async function complete(dc, frameId, text, column = text.length + 1) {
  const response = await dc.completionsRequest({ frameId, text, column });
  return response.body.targets;
}

describe('editor requests', function () {
  let client;
  afterEach(() => h.stop(client));

  it('are advertised', async () => {
    client = await h.newClient();
    const caps = (await client.dc.initializeRequest()).body;
    for (const name of ['supportsCompletionsRequest', 'supportsSetExpression',
      'supportsGotoTargetsRequest', 'supportsStepInTargetsRequest', 'supportsRestartFrame']) {
      assert.strictEqual(caps[name], true, name);
    }
    assert.deepStrictEqual(caps.completionTriggerCharacters, ['.', '[']);
  });

  it('completes names, attributes and keys, and sets the value of expressions', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, PROGRAM, { breakpoints: { [PROGRAM]: [line('calls')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    const main = frames[0].id;
    const labels = (targets) => targets.map((t) => t.label);

    // Names of the frame's scopes and the builtins, and keywords.
    let targets = await complete(dc, main, 'x = bask');
    assert.deepStrictEqual(targets.map((t) => [t.label, t.type, t.start, t.length]),
      [['basket', 'variable', 5, 4]]);
    assert.deepStrictEqual(labels(await complete(dc, main, 'pri')), ['prices', 'print']);
    assert.ok(labels(await complete(dc, main, 'le')).includes('len'));
    assert.ok(labels(await complete(dc, main, 'Bask')).includes('Basket'));
    // Attributes after a dot, kinds read without running them; private names
    // only when asked for.
    targets = await complete(dc, main, 'basket.');
    assert.deepStrictEqual(targets.map((t) => [t.label, t.type]),
      [['items', 'field'], ['owner', 'field'], ['size', 'property'], ['total', 'method']]);
    assert.ok(labels(await complete(dc, main, 'basket.__')).includes('__init__'));
    assert.deepStrictEqual(labels(await complete(dc, main, 'len(basket.ow')), ['owner']);
    // Keys after a bracket, completed with the closing bracket.
    targets = await complete(dc, main, 'prices[');
    assert.deepStrictEqual(targets.map((t) => [t.label, t.text]),
      [["'apple'", "'apple']"], ["'pear'", "'pear']"], ['7', '7]']]);
    targets = await complete(dc, main, 'prices["p');
    assert.deepStrictEqual(targets.map((t) => [t.label, t.start, t.length]), [['"pear"', 8, 2]]);
    // The cursor need not be at the end; nothing to complete is no error.
    assert.deepStrictEqual(labels(await complete(dc, main, 'basket.ow + 1', 10)), ['owner']);
    assert.deepStrictEqual(await complete(dc, main, 'nothing.'), []);
    assert.deepStrictEqual(await complete(dc, main, '12'), []);

    // Set Value on a watch expression: any expression that can be assigned.
    let set = await dc.send('setExpression',
      { expression: 'basket.owner', value: "'bo' + 'b'", frameId: main });
    assert.strictEqual(set.body.value, "'bob'");
    set = await dc.send('setExpression', { expression: "prices['apple']", value: '10',
      frameId: main });
    assert.strictEqual(set.body.value, '10');
    set = await dc.send('setExpression', { expression: 'basket.items', value: '[4, 5]',
      frameId: main });
    assert.strictEqual(set.body.indexedVariables, 2);
    await h.rejects(dc.send('setExpression', { expression: 'basket.total()', value: '1',
      frameId: main }), /basket\.total\(\) cannot be assigned to/);
    await h.rejects(dc.send('setExpression', { expression: 'basket.owner', value: 'nope',
      frameId: main }), /NameError: name 'nope' is not defined/);
    assert.strictEqual(await h.evaluate(dc, main, 'basket.owner'), "'bob'");

    await dc.continueRequest({ threadId });
    await events.next('terminated');
    assert.match(events.text('stdout'), /basket bob 10\n/);
  });

  it('steps into the call chosen among those of a line', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, PROGRAM, { breakpoints: { [PROGRAM]: [line('calls')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    const targets = (await dc.stepInTargetsRequest({ frameId: frames[0].id })).body.targets;
    // In the order they run.
    assert.deepStrictEqual(targets.map((t) => [t.label, t.line]),
      [['double', line('calls')], ['square', line('calls')], ['combine', line('calls')]]);
    // Only the frame where the program stopped.
    await h.rejects(dc.stepInTargetsRequest({ frameId: frames[1].id }), /where the program stopped/);

    await dc.stepInRequest({ threadId, targetId: targets[1].id });
    let s = await h.stopped(dc, events, 'step');
    assert.deepStrictEqual([s.frames[0].name, s.frames[0].line], ['square', line('square')]);
    assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'x'), '3');
    // double ran on the way.
    assert.deepStrictEqual(s.frames.map((f) => f.name), ['square', 'main', '<module>']);
    // Targets of a stop are gone once the program has moved.
    await h.rejects(dc.stepInRequest({ threadId, targetId: targets[2].id }),
      /no step-in target/);
    await dc.continueRequest({ threadId });
    await events.next('terminated');
    assert.match(events.text('stdout'), /result 13\n/);
  });

  it('jumps to the line of the cursor with the rules of the console', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, PROGRAM, { breakpoints: { [PROGRAM]: [line('jump-from')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    const source = { path: h.program(PROGRAM) };
    const targets = (await dc.gotoTargetsRequest({ source, line: line('jump-to') })).body.targets;
    assert.deepStrictEqual(targets.map((t) => t.line), [line('jump-to')]);
    // Not out of the function, nor into another file.
    await h.rejects(dc.gotoTargetsRequest({ source, line: line('double') }),
      /Line \d+ is outside main\(\)/);
    await h.rejects(dc.gotoTargetsRequest({ source: { path: h.program('basics.py') }, line: 3 }),
      /within main\(\), where it stopped/);
    await h.rejects(dc.gotoRequest({ threadId: threadId + 100, targetId: targets[0].id }),
      /is not the one that stopped/);

    await dc.gotoRequest({ threadId, targetId: targets[0].id });
    const s = await h.stopped(dc, events, 'goto');
    assert.deepStrictEqual([s.frames[0].name, s.frames[0].line], ['main', line('jump-to')]);
    assert.strictEqual(s.frames.length, frames.length);
    await dc.nextRequest({ threadId });
    await h.stopped(dc, events, 'step');
    await events.output(/log \[\]\n/, 'stdout');
    await dc.continueRequest({ threadId });
    await events.next('terminated');
  });

  it('restarts a frame where that is safe, and says why not elsewhere', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, PROGRAM,
      { breakpoints: { [PROGRAM]: [line('count-loop'), line('reassign')] } });
    let s = await h.stopped(dc, events, 'breakpoint');
    // The frame that stopped can restart; its callers cannot.
    assert.deepStrictEqual(s.frames.map((f) => [f.name, f.canRestart]),
      [['count', true], ['main', false], ['<module>', false]]);
    await h.rejects(dc.restartFrameRequest({ frameId: s.frames[1].id }),
      /main\(\) cannot restart: only the frame where the program stopped/);
    assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'i'), '0');

    await dc.restartFrameRequest({ frameId: s.frames[0].id });
    const restarted = await h.stopped(dc, events, 'restart');
    assert.deepStrictEqual([restarted.frames[0].name, restarted.frames[0].line],
      ['count', line('count-first')]);
    // As the call began: its argument, and no other local yet.
    const names = (await h.locals(dc, restarted.frames[0].id)).list.map((v) => v.name);
    assert.deepStrictEqual(names, ['n']);
    // Running on, the loop starts again.
    await dc.continueRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'i'), '0');
    await dc.setBreakpointsRequest({ source: { path: h.program(PROGRAM) },
      breakpoints: [{ line: line('reassign') }] });
    await dc.continueRequest({ threadId: s.threadId });

    s = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(s.frames[0].canRestart, false);
    await h.rejects(dc.restartFrameRequest({ frameId: s.frames[0].id }),
      /reassign\(\) cannot restart: it assigns to its argument n/);
    await dc.continueRequest({ threadId: s.threadId });
    await events.next('terminated');
    assert.match(events.text('stdout'), /count 3\nreassign 2\n/);
  });
});
