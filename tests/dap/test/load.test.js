'use strict';
// Under load, and when the adapter goes away mid-session. 32 threads run one
// line 32,000 times in all past a breakpoint (the console's load program);
// then 32 threads run a line until a file appears while the adapter is
// killed, with the program stopped or running.
const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('../helpers');

const CROWD = path.join('..', '..', 'velkordb', 'programs', 'crowd.py');
const CROWD_ARGS = ['32', '1000', '3'];
const RUNS = 32000;
const HAMMER_OUTPUT = 'started 32 workers\nworkers 32\ndone\n';

function untraced(name, args) {
  const run = cp.spawnSync(h.PYTHON, [h.program(name), ...args], { encoding: 'utf8' });
  return { stdout: run.stdout.replace(/^\[\d+ refs\]\n/mg, ''), status: run.status };
}

// Whether a process still runs (a zombie has ended).
function alive(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch (e) {
    return false;
  }
  return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
}

async function ended(pid) {
  const deadline = Date.now() + h.TIMEOUT;
  while (alive(pid)) {
    assert.ok(Date.now() < deadline, `the program (pid ${pid}) still runs`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function killed(adapter) {
  const exited = new Promise((resolve) => adapter.on('exit', resolve));
  adapter.kill('SIGKILL');
  return exited;
}

describe('load', function () {
  let client;
  let listener;
  let gateDir;
  let pid;
  beforeEach(() => {
    gateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkordb-gate-'));
    pid = null;
  });
  afterEach(async () => {
    await h.stop(client);
    client = null;
    if (listener) listener.child.kill('SIGKILL');
    listener = null;
    if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
    fs.rmSync(gateDir, { recursive: true, force: true });
  });
  const gate = () => path.join(gateDir, 'open');

  // -- many threads past one breakpoint ----------------------------------
  const crowded = [
    // A false condition: the program runs as it does without the debugger.
    [{ condition: 'i < 0' }, []],
    // The last of the line's runs, in whichever worker ran it last.
    [{ hitCondition: String(RUNS) }, ['999']],
    // Every 4000th run, in whichever worker it falls.
    [{ hitCondition: '%4000' }, Array(RUNS / 4000).fill(null)],
  ];
  for (const [breakpoint, stops] of crowded) {
    it(`runs 32 threads past a breakpoint ${JSON.stringify(breakpoint)}`, async () => {
      const expected = untraced(CROWD, CROWD_ARGS);
      assert.strictEqual(expected.status, 3);
      client = await h.newClient();
      const { dc, events } = client;
      const line = h.lineOf(CROWD, 'crowded');
      await h.launch(dc, events, CROWD, { launch: { args: CROWD_ARGS },
        breakpoints: { [CROWD]: [Object.assign({ line }, breakpoint)] } });
      for (const value of stops) {
        const s = await h.stopped(dc, events, 'breakpoint');
        assert.deepStrictEqual([s.frames[0].name, s.frames[0].line], ['work', line]);
        if (value !== null) assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'i'), value);
        await dc.continueRequest({ threadId: s.threadId });
      }
      const exited = await events.next('exited');
      await events.next('terminated');
      assert.strictEqual(events.pending('stopped'), 0);
      assert.strictEqual(exited.body.exitCode, expected.status);
      assert.strictEqual(events.text('stdout'), expected.stdout);
    });
  }

  // -- the adapter goes away ----------------------------------------------
  // Attached to a program started with --listen: the program runs on to
  // its end, unchanged, and a new client can attach meanwhile.
  for (const when of ['stopped', 'running']) {
    it(`leaves an attached program running when the adapter is killed while ${when}`,
      async () => {
        listener = await h.listening('hammer.py', ['32', gate()]);
        client = await h.newPortClient();
        const { dc, events } = client;
        const line = h.lineOf('hammer.py', 'hammered');
        const condition = when === 'stopped' ? 'n == 7 and i == 100' : 'i < 0';
        await h.configure(dc, events, () => dc.attachRequest({ port: listener.port }),
          { breakpoints: { 'hammer.py': [{ line, condition }] } });
        if (when === 'stopped') {
          const s = await h.stopped(dc, events, 'breakpoint');
          assert.strictEqual(await h.evaluate(dc, s.frames[0].id, 'n, i'), '(7, 100)');
        } else {
          await h.childOutput(listener.child, /started 32 workers\n/);
        }
        await killed(client.adapter);
        client = null;
        // Every thread goes on: the main thread starts the last workers.
        // Another editor attaches: the program still runs, every worker
        // with it, and the breakpoint went with the first.
        await h.childOutput(listener.child, /started 32 workers\n/);
        client = await h.newClient();
        await h.configure(client.dc, client.events,
          () => client.dc.attachRequest({ port: listener.port }));
        const threads = (await client.dc.threadsRequest()).body.threads;
        assert.strictEqual(threads.filter((t) => /^worker-/.test(t.name)).length, 32,
          JSON.stringify(threads));
        await client.dc.disconnectRequest({});
        fs.writeFileSync(gate(), '');
        assert.strictEqual(await listener.child.exited, 3);
        assert.strictEqual(listener.child.stdoutText, HAMMER_OUTPUT);
      });
  }

  // Launched by the adapter: nobody can see or stop the program any more,
  // and its output went to the adapter, so it ends, promptly.
  for (const when of ['stopped', 'running']) {
    it(`ends a launched program when the adapter is killed while ${when}`, async () => {
      client = await h.newPortClient();
      const { dc, events } = client;
      const line = h.lineOf('hammer.py', 'hammered');
      await h.launch(dc, events, 'hammer.py', { launch: { args: ['32', gate()] },
        breakpoints: { 'hammer.py': [{ line, condition: 'n == 7 and i == 100' }] } });
      const s = await h.stopped(dc, events, 'breakpoint');
      pid = Number(await h.evaluate(dc, s.frames[0].id, '__import__("os").getpid()'));
      if (when === 'running') {
        await dc.continueRequest({ threadId: s.threadId });
        await events.output(/started 32 workers\n/, 'stdout');
      }
      await killed(client.adapter);
      client = null;
      await ended(pid);
    });
  }
});
