'use strict';
// Steps, exceptions, threads and pause.
const assert = require('assert');
const h = require('../helpers');

async function step(dc, events, request, threadId) {
  await request({ threadId });
  return h.stopped(dc, events, 'step');
}

describe('running', function () {
  let client;
  afterEach(() => h.stop(client));

  it('steps in, over and out', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'basics.py',
      { breakpoints: { 'basics.py': [h.lineOf('basics.py', 'call')] } });
    const { threadId } = await h.stopped(dc, events, 'breakpoint');
    const where = (s) => [s.frames[0].name, s.frames[0].line];

    let s = await step(dc, events, (a) => dc.stepInRequest(a), threadId);
    // Every thread went on with the step.
    assert.deepStrictEqual((await events.next('continued')).body,
      { threadId, allThreadsContinued: true });
    assert.deepStrictEqual(where(s), ['add', h.lineOf('basics.py', 'add')]);
    assert.strictEqual(s.frames.length, 3);
    s = await step(dc, events, (a) => dc.nextRequest(a), threadId);
    assert.deepStrictEqual(where(s), ['add', h.lineOf('basics.py', 'add-return')]);
    s = await step(dc, events, (a) => dc.stepOutRequest(a), threadId);
    assert.deepStrictEqual(where(s), ['main', h.lineOf('basics.py', 'after-call')]);
    assert.strictEqual((await h.locals(dc, s.frames[0].id)).byName.value.value, '5');
    // Over a call that prints: the output comes, the stop is on the next line.
    s = await step(dc, events, (a) => dc.nextRequest(a), threadId);
    assert.deepStrictEqual(where(s), ['main', h.lineOf('basics.py', 'print-loop')]);
    await events.output(/value 5\n/, 'stdout');
    s = await step(dc, events, (a) => dc.nextRequest(a), threadId);
    assert.strictEqual(s.frames[0].name, 'main');
    assert.match(events.text('stdout'), /loop 45\n/);
    // Out of the program's last frame: it ends.
    await dc.continueRequest({ threadId });
    await events.next('terminated');
  });

  it('stops at the raise point of an exception nothing catches', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'exceptions.py', { filters: ['uncaught'] });
    const { event, threadId, frames } = await h.stopped(dc, events, 'exception');
    assert.match(event.body.text, /KeyError: 'too big: 3'/);
    // Before the stack unwinds: the callers are there and the frame is live.
    assert.deepStrictEqual(frames.map((f) => [f.name, f.line]), [
      ['check', h.lineOf('exceptions.py', 'raise')],
      ['run', h.lineOf('exceptions.py', 'call')],
      ['<module>', frames[2].line],
    ]);
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'n'), '3');
    const info = (await dc.exceptionInfoRequest({ threadId })).body;
    assert.strictEqual(info.exceptionId, 'KeyError');
    assert.strictEqual(info.breakMode, 'unhandled');
    assert.strictEqual(info.description, "'too big: 3'");
    assert.match(info.details.stackTrace, /line \d+, in check/);
    await dc.continueRequest({ threadId });
    // It is not shown again on its way out; the program ends with it.
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(events.pending('stopped'), 0);
    assert.strictEqual(exited.body.exitCode, 1);
    assert.match(events.text('stderr'), /KeyError: 'too big: 3'/);
    assert.doesNotMatch(events.text('stderr'), /velkordb/);
  });

  // The lines the program stops at, for each set of exception filters.
  const filterCases = [
    [[], []],
    [['uncaught'], ['raise']],
    [['raised'], ['caught', 'caught', 'caught', 'caught', 'raise']],
  ];
  for (const [filters, expected] of filterCases) {
    it(`stops at exceptions as the filters ${JSON.stringify(filters)} say`, async () => {
      client = await h.newClient();
      const { dc, events } = client;
      await h.launch(dc, events, 'exceptions.py', { filters });
      const seen = [];
      for (;;) {
        const next = await events.nextOf(['stopped', 'terminated']);
        if (next.event === 'terminated') break;
        assert.strictEqual(next.body.reason, 'exception');
        const frames = (await dc.stackTraceRequest({ threadId: next.body.threadId })).body
          .stackFrames;
        seen.push(frames[0].line);
        await dc.continueRequest({ threadId: next.body.threadId });
      }
      assert.deepStrictEqual(seen, expected.map((m) => h.lineOf('exceptions.py', m)));
    });
  }

  it('lists two threads stopped at one breakpoint', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('threads.py', 'work');
    await h.launch(dc, events, 'threads.py', { breakpoints: { 'threads.py': [line] } });
    const names = {};
    const stops = [];
    for (let n = 0; n < 2; n++) {
      const s = await h.stopped(dc, events, 'breakpoint');
      assert.deepStrictEqual([s.frames[0].name, s.frames[0].line], ['work', line]);
      const threads = (await dc.threadsRequest()).body.threads;
      for (const t of threads) names[t.id] = t.name;
      assert.ok(threads.some((t) => t.id === s.threadId), JSON.stringify(threads));
      if (n === 0) {
        // Both workers are alive; the other one waits and has a stack too.
        assert.deepStrictEqual(threads.map((t) => t.name).sort(),
          ['MainThread', 'alpha', 'beta']);
        const other = threads.find((t) => t.name !== 'MainThread' && t.id !== s.threadId);
        const trace = await dc.stackTraceRequest({ threadId: other.id });
        assert.ok(trace.body.stackFrames.length > 0);
      }
      stops.push(names[s.threadId]);
      await dc.continueRequest({ threadId: s.threadId });
    }
    assert.deepStrictEqual(stops.sort(), ['alpha', 'beta']);
    await events.next('terminated');
    const threadEvents = [];
    while (events.pending('thread')) threadEvents.push((await events.next('thread')).body);
    const workers = Object.keys(names).filter((id) => names[id] !== 'MainThread').map(Number);
    for (const id of workers) {
      assert.ok(threadEvents.some((e) => e.reason === 'started' && e.threadId === id));
      assert.ok(threadEvents.some((e) => e.reason === 'exited' && e.threadId === id));
    }
    assert.match(events.text('stdout'), /done/);
  });

  it('steps a thread that waits while another is stopped', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('threads.py', 'work');
    await h.launch(dc, events, 'threads.py', { breakpoints: { 'threads.py': [line] } });
    const first = await h.stopped(dc, events, 'breakpoint');
    const threads = (await dc.threadsRequest()).body.threads;
    const other = threads.find((t) => t.name !== 'MainThread' && t.id !== first.threadId);
    await dc.setBreakpointsRequest({ source: { path: h.program('threads.py') }, breakpoints: [] });
    await dc.nextRequest({ threadId: other.id });
    const second = await h.stopped(dc, events, 'step');
    assert.strictEqual(second.threadId, other.id);
    await dc.continueRequest({ threadId: other.id });
    await events.next('terminated');
    assert.match(events.text('stdout'), /done/);
  });

  it('pauses a busy loop', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'busy.py');
    await events.output(/spinning/, 'stdout');
    await dc.pauseRequest({ threadId: 1 });
    const { frames } = await h.stopped(dc, events, 'pause');
    assert.strictEqual(frames[0].name, '<module>');
    // Somewhere in the loop: the pause may come while it prints.
    const loop = h.lineOf('busy.py', 'loop');
    assert.ok(frames[0].line >= loop && frames[0].line <= loop + 4, String(frames[0].line));
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'count > 0'), 'True');
  });

  it('pauses when a pause follows a continue at once', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'busy.py', { launch: { stopOnEntry: true } });
    const entry = await h.stopped(dc, events, 'entry');
    const { threadId } = entry;
    // The stopped thread is busy with the evaluate while the continue waits
    // behind it and the pause comes.
    const sent = [
      dc.evaluateRequest({ expression: '__import__("time").sleep(0.5)',
        frameId: entry.frames[0].id, context: 'repl' }),
      dc.continueRequest({ threadId }), dc.pauseRequest({ threadId })];
    await Promise.all(sent);
    const { frames } = await h.stopped(dc, events, 'pause');
    assert.strictEqual(frames[0].name, '<module>');
  });

  it('leaves a forked child out of the session', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'forks.py',
      { breakpoints: { 'forks.py': [h.lineOf('forks.py', 'work')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'who'), "'parent'");
    assert.match(events.text('stdout'), /^child done\n/);
    await dc.continueRequest({ threadId });
    const exited = await events.next('exited');
    assert.strictEqual(exited.body.exitCode, 0);
    assert.strictEqual(events.pending('stopped'), 0);
    assert.match(events.text('stdout'), /parent parent\n/);
  });

  it("logs a log point's lines from the parent only", async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'forks.py',
      { breakpoints: { 'forks.py': [{ line: h.lineOf('forks.py', 'work'), logMessage: 'who={who}' }] } });
    await events.next('terminated');
    assert.strictEqual(events.pending('stopped'), 0);
    assert.strictEqual(events.text('console').split('\n').filter((l) => l.startsWith('who=')).join(),
      'who=parent');
  });
});
