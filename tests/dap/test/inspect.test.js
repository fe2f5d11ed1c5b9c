'use strict';
// Evaluation in a frame, changing variables, and source without a file.
const assert = require('assert');
const h = require('../helpers');

describe('inspecting', function () {
  let client;
  afterEach(() => h.stop(client));

  it('evaluates in a frame and sets variables that the program then uses', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'basics.py',
      { breakpoints: { 'basics.py': [h.lineOf('basics.py', 'add')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    const [add, main] = frames;
    // Each frame's own names, for watch, hover and the console alike.
    assert.strictEqual(await h.evaluate(dc, add.id, 'a * 10'), '20');
    assert.strictEqual(await h.evaluate(dc, add.id, 'b', 'hover'), '3');
    assert.strictEqual(await h.evaluate(dc, main.id, 'len(big)', 'repl'), '1000');
    const items = await dc.evaluateRequest({ expression: 'items', frameId: main.id });
    assert.strictEqual(items.body.indexedVariables, 3);
    assert.strictEqual((await h.variables(dc, items.body.variablesReference)).list.length, 3);
    await h.rejects(h.evaluate(dc, add.id, 'nope + 1'), /NameError: name 'nope' is not defined/);
    await h.rejects(h.evaluate(dc, add.id, 'a +'), /SyntaxError/);
    // A statement in the console takes effect in the frame.
    assert.strictEqual(await h.evaluate(dc, add.id, 'b = b * 10', 'repl'), '');
    assert.strictEqual(await h.evaluate(dc, add.id, 'b'), '30');

    const vars = await h.locals(dc, add.id);
    const set = await dc.setVariableRequest({
      variablesReference: (await dc.scopesRequest({ frameId: add.id })).body.scopes[0]
        .variablesReference,
      name: 'a', value: 'a * 50',
    });
    assert.strictEqual(set.body.value, '100');
    assert.strictEqual(vars.byName.a.value, '2');
    assert.strictEqual(await h.evaluate(dc, add.id, 'a'), '100');
    // An attribute of an object in another frame.
    const mainLocals = await h.locals(dc, main.id);
    const pointRef = mainLocals.byName.point.variablesReference;
    assert.strictEqual((await dc.setVariableRequest(
      { variablesReference: pointRef, name: 'x', value: '99' })).body.value, '99');
    await h.rejects(dc.setVariableRequest({ variablesReference: pointRef, name: 'nope',
      value: '1' }), /no item nope/);
    await h.rejects(dc.setVariableRequest({ variablesReference: 123456, name: 'x', value: '1' }),
      /no variable reference/);

    await dc.continueRequest({ threadId });
    await events.next('terminated');
    assert.match(events.text('stdout'), /value 130\n/);
    assert.match(events.text('stdout'), /point 99 4\n/);
  });

  it('serves the source of code that has no file', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'zipped.py',
      { breakpoints: { 'zipped.py': [h.lineOf('zipped.py', 'double')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(frames.map((f) => f.name), ['double', 'call', '<module>']);
    const bundled = frames[1].source;
    assert.strictEqual(bundled.path, undefined);
    assert.ok(bundled.sourceReference > 0, JSON.stringify(bundled));
    const text = await dc.sourceRequest({ source: bundled, sourceReference: bundled.sourceReference });
    assert.strictEqual(text.body.content, 'def call(function):\n    return function(21)\n');
    assert.strictEqual(frames[1].line, 2);
    await h.rejects(dc.sourceRequest({ sourceReference: 9999 }), /no source 9999/);
    await dc.continueRequest({ threadId });
    await events.next('terminated');
    assert.match(events.text('stdout'), /result 42/);
  });
});
