'use strict';
// Programs started with velkordb --listen, attached to; their standard input
// stays theirs.
const assert = require('assert');
const h = require('../helpers');

function attach(dc, events, port, options) {
  return h.configure(dc, events, () => dc.attachRequest({ port }), options);
}

describe('attach', function () {
  let client;
  let listener;
  afterEach(async () => {
    await h.stop(client);
    if (listener) listener.child.kill();
  });

  it('attaches to a program waiting with --listen', async () => {
    listener = await h.listening('basics.py');
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('basics.py', 'add');
    const set = await attach(dc, events, listener.port, { breakpoints: { 'basics.py': [line] } });
    assert.strictEqual(set['basics.py'].body.breakpoints[0].line, line);
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(frames.map((f) => f.name), ['add', 'main', '<module>']);
    assert.strictEqual(frames[0].source.path, h.program('basics.py'));
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'a + b'), '5');
    await dc.continueRequest({ threadId });
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(exited.body.exitCode, 0);
    assert.strictEqual(await listener.child.exited, 0);
    assert.match(listener.child.stdoutText, /value 5\nloop 45\n/);
  });

  it('leaves the program running when the client disconnects', async () => {
    listener = await h.listening('echo.py');
    client = await h.newClient();
    const { dc, events } = client;
    await attach(dc, events, listener.port,
      { breakpoints: { 'echo.py': [h.lineOf('echo.py', 'got')] } });
    listener.child.stdin.write('one\n');
    const { threadId } = await h.stopped(dc, events, 'breakpoint');
    await dc.disconnectRequest({});
    await h.childOutput(listener.child, /got one\n/);
    // Its breakpoints went with the client.
    listener.child.stdin.end('two\n');
    assert.strictEqual(await listener.child.exited, 0);
    assert.match(listener.child.stdoutText, /got one\ngot two\nbye\n/);
    assert.ok(threadId);
  });

  it('keeps the standard input the program reads while stopped and running', async () => {
    listener = await h.listening('echo.py');
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('echo.py', 'got');
    await attach(dc, events, listener.port, { breakpoints: { 'echo.py': [line] } });
    const stdin = listener.child.stdin;
    stdin.write('one\n');
    let s = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'line'), "'one\\n'");
    // Typed while the program is stopped: it is there for its next read.
    stdin.write('two\n');
    assert.ok((await dc.threadsRequest()).body.threads.length >= 1);
    await dc.continueRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'line'), "'two\\n'");
    await dc.setBreakpointsRequest({ source: { path: h.program('echo.py') }, breakpoints: [] });
    await dc.continueRequest({ threadId: s.threadId });
    await h.childOutput(listener.child, /got two\n/);
    // While it waits for input, the debugger still answers.
    const threads = (await dc.threadsRequest()).body.threads;
    assert.deepStrictEqual(threads.map((t) => t.name), ['MainThread']);
    await dc.setBreakpointsRequest({ source: { path: h.program('echo.py') },
      breakpoints: [{ line, condition: "line == 'four\\n'" }] });
    stdin.write('three\n');
    await h.childOutput(listener.child, /got three\n/);
    stdin.write('four\n');
    s = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'line'), "'four\\n'");
    await dc.continueRequest({ threadId: s.threadId });
    stdin.end();
    await events.next('terminated');
    assert.strictEqual(await listener.child.exited, 0);
    assert.strictEqual(listener.child.stdoutText,
      'got one\ngot two\ngot three\ngot four\nbye\n');
  });

  it('attaches to a program that called velkordb.listen()', async () => {
    const child = h.spawnPython([h.program('inline.py')], {
      env: Object.assign({}, process.env, h.programEnv(), { PYTHONPATH: h.REPO }),
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    const exited = child.exited;
    listener = { child };
    await h.childOutput(child, /listening on 127\.0\.0\.1:\d+/);
    const port = Number(/:(\d+)/.exec(child.stdoutText)[1]);
    client = await h.newClient();
    const { dc, events } = client;
    await attach(dc, events, port, { breakpoints: { 'inline.py': [h.lineOf('inline.py', 'square')] } });
    child.stdin.end('go\n');
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    // The debugger's own frames do not show.
    assert.deepStrictEqual(frames.map((f) => f.name), ['work', '<module>']);
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'n'), '7');
    await dc.continueRequest({ threadId });
    // set_trace() stops for the same client, in the engine listen() made.
    const traced = await h.stopped(dc, events, 'entry');
    assert.strictEqual(traced.frames[0].line, h.lineOf('inline.py', 'traced'));
    assert.strictEqual(await h.evaluate(dc, traced.frames[0].id,
      '__import__("velkordb.engine").engine.current() is ' +
      '__import__("velkordb.dap.server").dap.server._server.engine'), 'True');
    await dc.continueRequest({ threadId: traced.threadId });
    await events.next('terminated');
    assert.strictEqual(await exited, 0);
    assert.match(child.stdoutText, /square 49\ntraced\n/);
  });

  it('reports a program that is not listening', async () => {
    client = await h.newClient();
    const { dc } = client;
    await dc.initializeRequest();
    // A port nothing listens on: one just given back by the system.
    const server = require('net').createServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = server.address().port;
    await new Promise((resolve) => server.close(resolve));
    await h.rejects(dc.attachRequest({ port }), /Cannot connect to 127\.0\.0\.1:\d+/);
    await h.rejects(dc.attachRequest({}), /needs the 'port'/);
  });
});
