'use strict';
// Answers stay small and quick however big the program's data: a stack of
// 2,000 calls, a 1,000,000-item list, a 200,000-entry dict, a 5 MB string,
// 300 levels of nesting, reprs that raise, run long or write megabytes.
// What is asserted is what the server does (how many reprs it made, how
// big its answers are), not how fast a loaded machine runs it. Also: the
// debugger's own modules never show, and the adapter ends after disconnect.
const assert = require('assert');
const path = require('path');
const h = require('../helpers');

const MB = 1000000;
const MAX_REPR = 1000;
const MAX_CHILDREN = 300;

// The length of the longest message of each command the client read.
function recordSizes(dc) {
  const sizes = {};
  const dispatch = dc.dispatch.bind(dc);
  dc.dispatch = (body) => {
    const message = JSON.parse(body);
    const name = message.command || message.event;
    sizes[name] = Math.max(sizes[name] || 0, Buffer.byteLength(body, 'utf8'));
    dispatch(body);
  };
  return sizes;
}

async function startLarge() {
  const client = await h.newClient();
  const { dc, events } = client;
  client.sizes = recordSizes(dc);
  await h.launch(dc, events, 'large.py',
    { breakpoints: { 'large.py': [h.lineOf('large.py', 'stop')] } });
  const event = await events.next('stopped');
  client.threadId = event.body.threadId;
  const trace = await dc.stackTraceRequest({ threadId: client.threadId, levels: 1 });
  client.frameId = trace.body.stackFrames[0].id;
  client.locals = await h.locals(dc, client.frameId);
  return client;
}

async function calls(dc, frameId, kind) {
  return Number(await h.evaluate(dc, frameId, `${kind}.calls`));
}

describe('scale', function () {
  let client;
  afterEach(() => h.stop(client));

  it('pages and caps big containers, and shows no more of them than it must', async () => {
    client = await startLarge();
    const { dc, frameId, locals } = client;
    const { biglist, bigdict } = locals.byName;
    assert.strictEqual(biglist.indexedVariables, 1000000);
    assert.ok(biglist.value.length <= MAX_REPR + 3, biglist.value.length);
    // A client that does not page gets the first children and a last
    // entry that says how many more there are and how to see them.
    let children = (await h.variables(dc, biglist.variablesReference)).list;
    assert.strictEqual(children.length, MAX_CHILDREN + 1);
    assert.strictEqual(children[MAX_CHILDREN - 1].name, `[${MAX_CHILDREN - 1}]`);
    const more = children[MAX_CHILDREN];
    assert.match(more.value, /^999,700 more not shown: ask for them with start and count, or evaluate biglist\[300:600\]$/);
    assert.strictEqual(more.variablesReference, 0);
    // A page, as VS Code asks for one.
    children = (await h.variables(dc, biglist.variablesReference,
      { filter: 'indexed', start: 500000, count: 100 })).list;
    assert.deepStrictEqual([children.length, children[0].name, children[99].name,
      children[99].evaluateName], [100, '[500000]', '[500099]', 'biglist[500099]']);

    // A big dict pages as indexed children, which VS Code asks for in pages.
    assert.strictEqual(bigdict.indexedVariables, 200000);
    assert.strictEqual(bigdict.namedVariables, undefined);
    children = (await h.variables(dc, bigdict.variablesReference,
      { filter: 'indexed', start: 150000, count: 100 })).list;
    assert.deepStrictEqual([children.length, children[0].name, children[0].evaluateName],
      [100, '150000', 'bigdict[150000]']);
    children = (await h.variables(dc, bigdict.variablesReference)).list;
    assert.strictEqual(children.length, MAX_CHILDREN + 1);
    assert.match(children[MAX_CHILDREN].value, /^199,700 more not shown/);
    assert.strictEqual((await h.variables(dc, bigdict.variablesReference,
      { filter: 'named' })).list.length, 0);

    // The list and the dict hold one Counted 1,200,000 times: every
    // answer so far made a few hundred reprs of it at most.
    assert.ok(await calls(dc, frameId, 'Counted') < 2000);
    assert.ok(client.sizes.variables < MB, client.sizes.variables);
  });

  it('cuts text short, says which reprs failed, and keeps to a time budget', async () => {
    client = await startLarge();
    const { dc, frameId, locals } = client;
    const { bigstr, raising, wordy, slow } = locals.byName;
    for (const variable of [bigstr, wordy]) {
      assert.ok(variable.value.length <= MAX_REPR + 3, variable.value.length);
    }
    assert.strictEqual(raising.value, '<repr of Raising raised ValueError: no repr today>');
    for (const context of ['hover', 'watch', 'repl']) {
      const text = await h.evaluate(dc, frameId, 'bigstr', context);
      assert.strictEqual(text, `'${'x'.repeat(MAX_REPR - 1)}...`);
    }
    // The clipboard gets more, up to its limit.
    const copied = await h.evaluate(dc, frameId, 'bigstr', 'clipboard');
    assert.strictEqual(copied.length, 400003);
    assert.ok(client.sizes.evaluate < MB, client.sizes.evaluate);

    // Twenty reprs of half a second: the request gives up on the rest
    // once its time is spent, and says so.
    const before = await calls(dc, frameId, 'Slow');
    const started = Date.now();
    const children = (await h.variables(dc, slow.variablesReference)).list;
    const took = Date.now() - started;
    assert.strictEqual(children.length, 20);
    const made = (await calls(dc, frameId, 'Slow')) - before;
    assert.ok(made >= 1 && made <= 3, `${made} reprs made`);
    assert.strictEqual(children[19].value, '<not shown: this request ran out of time>');
    assert.ok(took < 5000, `${took} ms`);
  });

  it('goes 300 levels deep and pages a stack of 2,000 calls', async () => {
    client = await startLarge();
    const { dc, frameId, threadId, locals } = client;
    let variable = locals.byName.nested;
    for (let level = 0; level < 300; level++) {
      const children = (await h.variables(dc, variable.variablesReference)).list;
      assert.strictEqual(children.length, 1, JSON.stringify(children));
      variable = children[0];
    }
    assert.strictEqual(variable.value, "'bottom'");
    assert.strictEqual(variable.evaluateName, 'nested' + '[0]'.repeat(300));
    assert.strictEqual(await h.evaluate(dc, frameId, variable.evaluateName), "'bottom'");

    const all = await dc.stackTraceRequest({ threadId });
    assert.strictEqual(all.body.totalFrames, 2003);
    assert.strictEqual(all.body.stackFrames.length, 1000);
    const last = await dc.stackTraceRequest({ threadId, startFrame: 1990, levels: 100 });
    assert.deepStrictEqual(last.body.stackFrames.map((f) => f.name).slice(-3),
      ['deep', 'deep', '<module>']);
    assert.ok(client.sizes.stackTrace < MB, client.sizes.stackTrace);
  });

  it('shows none of its own modules, and ends after disconnect', async () => {
    client = await startLarge();
    const { dc, events } = client;
    const modules = (await dc.modulesRequest({})).body.modules.map((m) => m.path);
    const sources = (await dc.customRequest('loadedSources')).body.sources.map((s) => s.path);
    const announced = [];
    while (events.pending('module')) announced.push((await events.next('module')).body.module.path);
    const names = (list) => list.map((p) => path.basename(p));
    for (const list of [modules, sources]) {
      assert.ok(list.includes(h.program('large.py')), JSON.stringify(list));
      // Queue is the program's own, and the debugger's too.
      assert.ok(names(list).includes('Queue.py'), JSON.stringify(list));
      for (const p of list) {
        assert.ok(!p.startsWith(path.join(h.REPO, 'velkordb')), p);
        assert.ok(!/tvelkor.*\.so$/.test(p), p);
      }
      // Only the debugger uses these.
      for (const own of ['socket.py', 'socket.pyc']) {
        assert.ok(!names(list).includes(own), own);
      }
    }
    for (const p of announced) assert.ok(modules.includes(p), p);

    // Disconnecting ends the program and then the adapter, whose input
    // stays open.
    await dc.disconnectRequest({});
    await client.gone;
  });
});
