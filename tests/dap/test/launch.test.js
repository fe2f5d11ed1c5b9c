'use strict';
// Launching a program, running it to its end, and requests that fail.
const assert = require('assert');
const cp = require('child_process');
const h = require('../helpers');

describe('launch', function () {
  let client;
  afterEach(() => h.stop(client));

  it('runs a program to its end with its arguments, folder, environment and exit status',
    async () => {
      client = await h.newClient();
      const { dc, events } = client;
      const env = Object.assign(h.programEnv(), { VELKORDB_TEST_VALUE: 'forty two' });
      await h.launch(dc, events, 'hello.py',
        { launch: { args: ['a', 'b c'], cwd: h.REPO, env } });
      const exited = await events.next('exited');
      await events.next('terminated');
      assert.strictEqual(exited.body.exitCode, 3);
      assert.strictEqual(events.text('stdout'),
        `hello a b c\ncwd ${h.REPO}\nvalue forty two\n`);
      assert.strictEqual(events.text('stderr'), 'to stderr\n');
      assert.strictEqual(events.pending('stopped'), 0);
    });

  it('runs in the program\'s folder by default and stops on entry when asked', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'hello.py', { launch: { stopOnEntry: true } });
    const { threadId, frames } = await h.stopped(dc, events, 'entry');
    // The first line event: where the doc string ends, as the compiler numbers it.
    assert.deepStrictEqual([frames.length, frames[0].name, frames[0].line], [1, '<module>', 2]);
    assert.strictEqual(events.text('stdout'), '');
    await dc.continueRequest({ threadId });
    await events.next('terminated');
    assert.match(events.text('stdout'), new RegExp(`cwd ${h.program('')}\n`));
  });

  it('runs a program without debugging when asked', async () => {
    // Breakpoints, stop on entry, exception filters and pause do nothing.
    client = await h.newClient();
    const { dc, events } = client;
    const responses = await h.launch(dc, events, 'exceptions.py', {
      launch: { noDebug: true, stopOnEntry: true },
      breakpoints: { 'exceptions.py': [h.lineOf('exceptions.py', 'caught')] },
      filters: ['raised'],
    });
    assert.deepStrictEqual(responses['exceptions.py'].body.breakpoints,
      [{ verified: false, message: 'The program runs without debugging.' }]);
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(exited.body.exitCode, 1);
    assert.match(events.text('stderr'), /KeyError: 'too big: 3'\n$/);
    assert.strictEqual(events.pending('stopped'), 0);
  });

  it('refuses to pause a program run without debugging', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'busy.py', { launch: { noDebug: true } });
    await events.output(/spinning/, 'stdout');
    await h.rejects(dc.pauseRequest({ threadId: 1 }), /without debugging/);
    await dc.terminateRequest({});
    await events.next('terminated');
    assert.strictEqual(events.pending('stopped'), 0);
  });

  it('starts the program in the editor\'s terminal, where it reads its input', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    // The editor's side of runInTerminal: start the command, answer with its pid.
    let terminal = null;
    const dispatch = dc.dispatch.bind(dc);
    dc.dispatch = (body) => {
      const message = JSON.parse(body);
      if (message.type !== 'request') return dispatch(body);
      assert.strictEqual(message.command, 'runInTerminal');
      assert.strictEqual(message.arguments.kind, 'integrated');
      const a = message.arguments;
      terminal = cp.spawn(a.args[0], a.args.slice(1), {
        cwd: a.cwd, env: Object.assign({}, process.env, a.env), stdio: ['pipe', 'pipe', 'inherit'],
      });
      terminal.stdoutText = '';
      terminal.stdout.on('data', (data) => { terminal.stdoutText += data.toString(); });
      terminal.exited = new Promise((resolve) => terminal.on('exit', resolve));
      const reply = JSON.stringify({ seq: 0, type: 'response', request_seq: message.seq,
        command: 'runInTerminal', success: true, body: { processId: terminal.pid } });
      dc.outputStream.write(`Content-Length: ${Buffer.byteLength(reply)}\r\n\r\n${reply}`);
      return undefined;
    };
    const line = h.lineOf('echo.py', 'got');
    await h.configure(dc, events, () => dc.launchRequest({
      program: h.program('echo.py'), python: h.PYTHON, env: h.programEnv(),
      console: 'integratedTerminal',
    }), { breakpoints: { 'echo.py': [line] }, initialize: { supportsRunInTerminalRequest: true } });
    terminal.stdin.write('one\n');
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'line'), "'one\\n'");
    await dc.continueRequest({ threadId });
    terminal.stdin.end('two\n');
    await h.stopped(dc, events, 'breakpoint').then((s) => dc.continueRequest({ threadId: s.threadId }));
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(exited.body.exitCode, 0);
    assert.strictEqual(await terminal.exited, 0);
    assert.strictEqual(terminal.stdoutText, 'got one\ngot two\nbye\n');
    // Its output went to the terminal, not to the client.
    assert.strictEqual(events.text('stdout'), '');
  });

  it('refuses a terminal to an editor that has none', async () => {
    client = await h.newClient();
    const { dc } = client;
    await dc.initializeRequest();
    await h.rejects(dc.launchRequest({ program: h.program('echo.py'),
      console: 'integratedTerminal' }), /cannot run programs in a terminal/);
    await h.rejects(dc.launchRequest({ program: h.program('echo.py'), console: 'printer' }),
      /is not one of/);
  });
});
