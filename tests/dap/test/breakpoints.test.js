'use strict';
// Breakpoints: where they stop, what they show, conditions, hit counts, log
// points, and breakpoints in modules the program imports later.
const assert = require('assert');
const h = require('../helpers');

describe('breakpoints', function () {
  let client;
  afterEach(() => h.stop(client));

  it('stop where set and show the stack, scopes and variables', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('basics.py', 'call');
    const set = await h.launch(dc, events, 'basics.py', { breakpoints: { 'basics.py': [line] } });
    const bp = set['basics.py'].body.breakpoints[0];
    assert.strictEqual(bp.line, line);
    const { event, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(event.body.hitBreakpointIds, [bp.id]);
    // The program's own frames only, innermost first, with its file names.
    assert.deepStrictEqual(frames.map((f) => [f.name, f.line]),
      [['main', line], ['<module>', h.lineOf('basics.py', 'main-call')]]);
    assert.strictEqual(frames[0].source.path, h.program('basics.py'));

    const scopes = (await dc.scopesRequest({ frameId: frames[0].id })).body.scopes;
    assert.deepStrictEqual(scopes.map((s) => s.name), ['Locals', 'Globals']);
    const top = await h.variables(dc, scopes[0].variablesReference);
    assert.deepStrictEqual(top.list.map((v) => v.name), ['big', 'items', 'mapping', 'point']);
    assert.strictEqual(top.byName.items.value, "[1, 'two', (3,)]");
    assert.strictEqual(top.byName.items.type, 'list');
    assert.strictEqual(top.byName.items.indexedVariables, 3);

    const items = await h.variables(dc, top.byName.items.variablesReference);
    assert.deepStrictEqual(items.list.map((v) => [v.name, v.value, v.evaluateName]),
      [['[0]', '1', 'items[0]'], ['[1]', "'two'", 'items[1]'], ['[2]', '(3,)', 'items[2]']]);
    const tuple = await h.variables(dc, items.byName['[2]'].variablesReference);
    assert.deepStrictEqual(tuple.list.map((v) => v.value), ['3']);

    const mapping = await h.variables(dc, top.byName.mapping.variablesReference);
    assert.deepStrictEqual(mapping.list.map((v) => [v.name, v.value]),
      [["'one'", '1'], ["'two'", '[2, 2]']]);
    assert.strictEqual(await h.evaluate(dc, frames[0].id, mapping.byName["'two'"].evaluateName),
      '[2, 2]');

    const point = await h.variables(dc, top.byName.point.variablesReference);
    assert.deepStrictEqual(point.list.map((v) => [v.name, v.value, v.evaluateName]),
      [['x', '3', 'point.x'], ['y', '4', 'point.y']]);

    // A long list is read a page at a time.
    assert.strictEqual(top.byName.big.indexedVariables, 1000);
    const page = await h.variables(dc, top.byName.big.variablesReference,
      { filter: 'indexed', start: 990, count: 5 });
    assert.deepStrictEqual(page.list.map((v) => [v.name, v.value]),
      [['[990]', '990'], ['[991]', '991'], ['[992]', '992'], ['[993]', '993'], ['[994]', '994']]);

    const globals = await h.variables(dc, scopes[1].variablesReference);
    assert.ok(globals.byName.add && globals.byName.Point, Object.keys(globals.byName).join());
    await dc.continueRequest({ threadId: event.body.threadId });
    await events.next('terminated');
  });

  // Which iterations of the loop stop (i at each stop), for each setting.
  const cases = [
    [{ condition: 'i == 7' }, [7]],
    [{ hitCondition: '3' }, [2]],
    [{ hitCondition: '==3' }, [2]],
    [{ hitCondition: '%4' }, [3, 7]],
    [{ hitCondition: '>=9' }, [8, 9]],
    [{ hitCondition: '<3' }, [0, 1]],
    [{ condition: 'i % 2', hitCondition: '2' }, [3]],
    [{ condition: 'i > 100' }, []],
  ];
  for (const [setting, expected] of cases) {
    it(`stop as ${JSON.stringify(setting)} says`, async () => {
      client = await h.newClient();
      const { dc, events } = client;
      const line = h.lineOf('basics.py', 'loop');
      const set = await h.launch(dc, events, 'basics.py',
        { breakpoints: { 'basics.py': [Object.assign({ line }, setting)] } });
      assert.strictEqual(set['basics.py'].body.breakpoints[0].line, line);
      const seen = [];
      for (;;) {
        const next = await events.nextOf(['stopped', 'terminated']);
        if (next.event === 'terminated') break;
        const frames = (await dc.stackTraceRequest({ threadId: next.body.threadId })).body
          .stackFrames;
        assert.strictEqual(frames[0].line, line);
        seen.push(Number(await h.evaluate(dc, frames[0].id, 'i')));
        await dc.continueRequest({ threadId: next.body.threadId });
      }
      assert.deepStrictEqual(seen, expected);
      assert.match(events.text('stdout'), /loop 45/);
    });
  }

  it('refuse settings that cannot work, with a reason', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const set = await h.launch(dc, events, 'basics.py', {
      breakpoints: {
        'basics.py': [
          { line: 3 },                                        // blank
          { line: h.lineOf('basics.py', 'loop'), condition: 'i ==' },
          { line: h.lineOf('basics.py', 'loop'), hitCondition: 'often' },
          { line: 10000 },
        ],
        'no-such-file.py': [1],
      },
    });
    const [blank, condition, hits, eof] = set['basics.py'].body.breakpoints;
    for (const bp of [blank, condition, hits, eof]) assert.strictEqual(bp.verified, false);
    assert.match(blank.message, /blank or a comment/);
    assert.match(condition.message, /condition does not compile/);
    assert.match(hits.message, /hit condition/);
    assert.match(eof.message, /past the end/);
    assert.match(set['no-such-file.py'].body.breakpoints[0].message, /no file/);
    await events.next('terminated');
    assert.strictEqual(events.pending('stopped'), 0);
  });

  it('stop where a condition raises, saying so', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('basics.py', 'loop');
    await h.launch(dc, events, 'basics.py',
      { breakpoints: { 'basics.py': [{ line, condition: '1 / (2 - i) == 5' }] } });
    const { event, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.match(event.body.text,
      /The condition 1 \/ \(2 - i\) == 5 of breakpoint \d+ raised ZeroDivisionError/);
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'i'), '2');
    assert.match(events.text('console'), /raised ZeroDivisionError/);
  });

  it('log values without stopping at a log point', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('basics.py', 'loop');
    await h.launch(dc, events, 'basics.py', {
      breakpoints: { 'basics.py': [{ line, logMessage: 'i={i} total={total} {{x}} {nope}' }] },
    });
    await events.next('terminated');
    assert.strictEqual(events.pending('stopped'), 0);
    const logged = events.text('console').split('\n').filter((l) => l.startsWith('i='));
    assert.strictEqual(logged.length, 10);
    assert.strictEqual(logged[0], "i=0 total=0 {x} {NameError: name 'nope' is not defined}");
    assert.strictEqual(logged[9], "i=9 total=36 {x} {NameError: name 'nope' is not defined}");
    assert.match(events.text('stdout'), /loop 45/);
    // The program's output and the log lines in the order they were made.
    const all = events.text();
    assert.ok(all.indexOf('value 5\n') >= 0 && all.indexOf('value 5\n') < all.indexOf('i=0 '), all);
  });

  it('log only the hits that the condition and the hit condition let through', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('basics.py', 'loop');
    await h.launch(dc, events, 'basics.py', {
      breakpoints: {
        'basics.py': [{ line, condition: 'i > 0', hitCondition: '%3', logMessage: 'i={i} \u00e9' }],
      },
    });
    await events.next('terminated');
    assert.strictEqual(events.pending('stopped'), 0);
    const logged = events.outputs.filter((o) => o.category === 'console' && o.output.startsWith('i='));
    assert.deepStrictEqual(logged.map((o) => o.output), ['i=3 \u00e9\n', 'i=6 \u00e9\n', 'i=9 \u00e9\n']);
    for (const o of logged) {
      assert.strictEqual(o.line, line);
      assert.strictEqual(o.source.name, 'basics.py');
    }
  });

  it('in a module imported later are verified by a breakpoint event when it loads',
    async () => {
      client = await h.newClient();
      const { dc, events } = client;
      const line = h.lineOf('laterlib.py', 'compute');
      const set = await h.launch(dc, events, 'later.py',
        { breakpoints: { 'laterlib.py': [line] } });
      const pending = set['laterlib.py'].body.breakpoints[0];
      assert.strictEqual(pending.verified, false);
      assert.strictEqual(pending.line, line);
      let changed;
      do {
        changed = await events.next('breakpoint');
      } while (changed.body.breakpoint.id !== pending.id);
      assert.strictEqual(changed.body.reason, 'changed');
      assert.strictEqual(changed.body.breakpoint.verified, true);
      assert.strictEqual(changed.body.breakpoint.line, line);
      const { event, frames } = await h.stopped(dc, events, 'breakpoint');
      assert.deepStrictEqual(frames.map((f) => f.name), ['compute', 'use', '<module>']);
      assert.match(events.text('stdout'), /^before the import\n/);

      // The module tracking knows it now, and said so.
      let loaded;
      do {
        loaded = await events.next('module');
      } while (loaded.body.module.name !== 'laterlib');
      assert.strictEqual(loaded.body.reason, 'new');
      assert.strictEqual(loaded.body.module.path, h.program('laterlib.py'));
      const modules = (await dc.modulesRequest({})).body.modules;
      const laterlib = modules.find((m) => m.name === 'laterlib');
      assert.ok(laterlib, modules.map((m) => m.name).join());
      assert.strictEqual(laterlib.path, h.program('laterlib.py'));
      const sources = (await dc.customRequest('loadedSources')).body.sources;
      const paths = sources.map((s) => s.path);
      assert.ok(paths.includes(h.program('laterlib.py')) && paths.includes(h.program('later.py')));
      await dc.continueRequest({ threadId: event.body.threadId });
      await events.next('terminated');
      assert.match(events.text('stdout'), /result 42/);
    });

  it('on functions stop at their first line', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await dc.initializeRequest();
    const started = dc.launchRequest({ program: h.program('later.py'), python: h.PYTHON,
      env: h.programEnv() });
    await events.next('initialized');
    const set = (await dc.setFunctionBreakpointsRequest({ breakpoints: [
      { name: 'use' }, { name: 'laterlib.compute', condition: 'x == 21' }, { name: 'nothing' },
    ] })).body.breakpoints;
    assert.deepStrictEqual(set.map((b) => [b.verified, b.line]), [
      [false, h.lineOf('later.py', 'use')], [false, h.lineOf('laterlib.py', 'compute')],
      [false, undefined]]);
    assert.match(set[2].message, /no function nothing/);
    await dc.configurationDoneRequest();
    await started;
    let s = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual([s.frames[0].name, s.frames[0].line], ['use', h.lineOf('later.py', 'use')]);
    await dc.continueRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(s.frames.map((f) => f.name), ['compute', 'use', '<module>']);
    await dc.continueRequest({ threadId: s.threadId });
    await events.next('terminated');
  });
});
