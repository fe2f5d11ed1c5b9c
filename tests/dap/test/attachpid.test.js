'use strict';
// Attaching by process id to a program started under a plain interpreter,
// as VS Code's "Attach using Process Id" does.
const assert = require('assert');
const cp = require('child_process');
const h = require('../helpers');

// Whether gdb may trace a process here: it tries on a child.
function canTrace() {
  if (cp.spawnSync('sh', ['-c', 'command -v gdb']).status !== 0) return false;
  const child = cp.spawn('sleep', ['30']);
  const env = Object.assign({}, process.env);
  delete env.LD_PRELOAD;
  const gdb = cp.spawnSync('gdb', ['-nx', '-batch', '-p', String(child.pid), '-ex', 'detach'],
    { env, encoding: 'utf8' });
  child.kill('SIGKILL');
  return !/not permitted|Permission denied/.test((gdb.stdout || '') + (gdb.stderr || ''));
}

const CAN_TRACE = canTrace();

function attach(dc, events, processId, options) {
  return h.configure(dc, events, () => dc.attachRequest({ processId }), options);
}

async function running(name) {
  const child = h.spawnPython(['-u', h.program(name)], {
    cwd: h.program('.'),
    env: Object.assign({}, process.env, h.programEnv()),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  await h.childOutput(child, /ready\n/);
  return child;
}

describe('attach by process id', function () {
  let client;
  let child;
  before(function () {
    if (!CAN_TRACE) {
      console.log('gdb is missing or may not trace here: attaching by process id is skipped');
      this.skip();
    }
  });
  afterEach(async () => {
    await h.stop(client);
    if (child) child.kill('SIGKILL');
  });

  it('stops at breakpoints, steps, evaluates and leaves the program as it was', async () => {
    child = await running('ticking.py');
    client = await h.newClient();
    const { dc, events } = client;
    const line = h.lineOf('ticking.py', 'tick');
    const set = await attach(dc, events, String(child.pid),
      { breakpoints: { 'ticking.py': [line] } });
    assert.strictEqual(set['ticking.py'].body.breakpoints[0].verified, true);
    let s = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(s.frames[0].line, line);
    assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'n >= 0'), 'True');
    const threads = (await dc.threadsRequest()).body.threads.map((t) => t.name).sort();
    assert.deepStrictEqual(threads, ['MainThread', 'watcher']);
    await dc.nextRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.strictEqual(s.frames[0].line, line + 1);
    await dc.setBreakpointsRequest({ source: { path: h.program('ticking.py') }, breakpoints: [] });
    await dc.continueRequest({ threadId: s.threadId });
    await dc.pauseRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'pause');
    await dc.disconnectRequest({ terminateDebuggee: false });
    child.stdin.end();
    assert.strictEqual(await child.exited, 0, child.stderrText);
    assert.match(child.stdoutText, /ticked True\ntrace None\ncurrent MainThread\nsockets as before True\n/);
  });

  it('stops where an exception is raised with the raised filter', async () => {
    child = await running('ticking.py');
    client = await h.newClient();
    const { dc, events } = client;
    await attach(dc, events, child.pid, { filters: ['raised'] });
    const s = await h.stopped(dc, events, 'exception');
    assert.strictEqual(s.frames[0].line, h.lineOf('ticking.py', 'raise'));
    const info = await dc.exceptionInfoRequest({ threadId: s.threadId });
    assert.match(info.body.exceptionId, /KeyError/);
    await dc.disconnectRequest({ terminateDebuggee: false });
    child.stdin.end();
    assert.strictEqual(await child.exited, 0, child.stderrText);
    assert.match(child.stdoutText, /ticked True\ntrace None\n/);
  });

  it('ends the program on disconnect with terminateDebuggee', async () => {
    child = await running('ticking.py');
    client = await h.newClient();
    const { dc, events } = client;
    await attach(dc, events, child.pid, {});
    await dc.disconnectRequest({ terminateDebuggee: true });
    await child.exited;
    assert.doesNotMatch(child.stdoutText, /ticked/);
  });

  it('says why a process cannot be attached to', async () => {
    client = await h.newClient();
    const { dc } = client;
    await dc.initializeRequest({ adapterID: 'velkordb' });
    await h.rejects(dc.attachRequest({ processId: 999999999 }),
      /Cannot attach to process 999999999: there is no process 999999999/);
    await h.rejects(dc.attachRequest({ processId: '${command:pickProcess}' }),
      /processId must be a process id/);
  });
});
