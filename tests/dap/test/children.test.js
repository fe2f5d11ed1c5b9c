'use strict';
// Child processes: each Python child in a session of its own, started by
// the client on the adapter's startDebugging request.
const assert = require('assert');
const cp = require('child_process');
const h = require('../helpers');

const VERSION = cp.execFileSync(h.PYTHON,
  ['-c', 'import sys; sys.stdout.write("%d.%d" % sys.version_info[:2])']).toString();
const POOL = VERSION >= '2.6';
// The console's program with a child of each kind (its output, and what
// its children do: [what work() got, exit code]).
const FAMILY = '../../velkordb/programs/family.py';
const FAMILY_OUTPUT = 'forked 2\nfork status 3\nsubprocess 4\nscript status 4\n' +
  'command 10\ncommand status 0\ncrash status 1\n' + (POOL ? 'pool [20, 40]\n' : '') +
  'parent 6\n';
const FAMILY_CHILDREN = [[['1'], 3], [['2'], 4], [['5'], 0], [['exception'], 1]];

const CAN_START = { supportsStartDebuggingRequest: true };
// Children that get sessions wait for them longer than by default: a loaded
// machine may be slow to start the adapters.
const PATIENT = { VELKORDB_CHILD_WAIT: '120' };

function breakAt(name, marker) {
  return { breakpoints: { [name]: [h.lineOf(name, marker)] } };
}

// A child session's stops, each continued, until it exits: the values of
// `expression` at them ('exception' at an exception's), and the exit code.
async function runChild(child, expression) {
  const values = [];
  for (;;) {
    const event = await child.events.nextOf(['stopped', 'exited']);
    if (event.event === 'exited') {
      await child.events.next('terminated');
      return { values, exitCode: event.body.exitCode };
    }
    const trace = await child.dc.stackTraceRequest({ threadId: event.body.threadId });
    values.push(event.body.reason === 'exception' ? 'exception'
      : await h.evaluate(child.dc, trace.body.stackFrames[0].id, expression));
    await child.dc.continueRequest({ threadId: event.body.threadId });
  }
}

// Launches a program whose children the client answers as `options` say;
// returns the parent's client and the Children.
async function launchFamily(name, options) {
  const client = await h.newClient();
  const children = h.followChildren(client.dc, options);
  const launch = Object.assign({}, options.launch || {});
  if (options.programEnv) {
    launch.env = Object.assign(h.programEnv(), options.programEnv);
  }
  await h.launch(client.dc, client.events, name, Object.assign({ launch }, options));
  return { client, children };
}

describe('children', function () {
  let client;
  let children;
  afterEach(async () => {
    if (children) await children.stopAll();
    await h.stop(client);
    client = children = null;
  });

  it('debugs every kind of child in a session of its own', async () => {
    ({ client, children } = await launchFamily(FAMILY,
      Object.assign({ initialize: CAN_START, programEnv: PATIENT }, breakAt(FAMILY, 'work'))));
    const { dc, events } = client;
    // The fork stops at its first line: it waited for its session. The
    // one that raises stops where nothing catches its exception.
    for (const [values, exitCode] of FAMILY_CHILDREN) {
      const child = await children.next();
      assert.deepStrictEqual(await runChild(child, 'n'), { values, exitCode });
      assert.strictEqual(child.configuration.request, 'attach');
      assert.match(child.configuration.name, /^(family\.py|python -c) \(process \d+\)$/);
    }
    if (POOL) {
      const workers = [await children.next(), await children.next()];
      const runs = await Promise.all(workers.map((w) => runChild(w, 'n')));
      assert.deepStrictEqual(runs.map((r) => r.exitCode), [0, 0]);
      assert.deepStrictEqual([].concat(...runs.map((r) => r.values)).sort(), ['10', '20']);
    }
    // The parent's own stop; its session shows its threads only.
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'n'), '3');
    const threads = (await dc.threadsRequest()).body.threads;
    assert.ok(threads.every((t) => !/process/.test(t.name)), JSON.stringify(threads));
    await dc.continueRequest({ threadId });
    assert.strictEqual((await events.next('exited')).body.exitCode, 0);
    assert.strictEqual(events.pending('stopped'), 0);
    // Every process's output, in the parent's session.
    assert.strictEqual(events.text('stdout'), FAMILY_OUTPUT);
    assert.strictEqual(children.requests.length, FAMILY_CHILDREN.length + (POOL ? 2 : 0));
  });

  it('debugs children started through a shell, spawnv, exec and forkpty, and grandchildren', async () => {
    ({ client, children } = await launchFamily('spawns.py',
      Object.assign({ initialize: CAN_START, programEnv: PATIENT }, breakAt('spawns.py', 'work'))));
    const { events } = client;
    for (const [what, exitCode] of [['system', 6], ['popen', 5], ['spawn', 5]]) {
      const child = await children.next();
      assert.deepStrictEqual(await runChild(child, 'what'), { values: [`'${what}'`], exitCode },
        what);
    }
    // A forked child in a session of its own, which ends when it execs:
    // the program it execs gets the next one.
    const forked = await children.next();
    const exec = await children.next();
    assert.deepStrictEqual(await runChild(exec, 'what'), { values: ["'exec'"], exitCode: 4 });
    await forked.events.next('terminated');
    assert.strictEqual(forked.events.pending('stopped'), 0);
    const parent = await children.next();
    const grandchild = await children.next();
    assert.deepStrictEqual(await runChild(grandchild, 'what'),
      { values: ["'grandchild'"], exitCode: 6 });
    assert.deepStrictEqual(await runChild(parent, 'what'), { values: [], exitCode: 6 });
    const pty = await children.next();
    assert.deepStrictEqual(await runChild(pty, 'what'), { values: ["'forkpty'"], exitCode: 7 });
    assert.strictEqual((await events.next('exited')).body.exitCode, 0);
    assert.strictEqual(events.text('stdout'), 'system system\nsystem status 6\n' +
      'popen said popen popen\nspawn spawn\nspawn status 5\nexec exec\nexec status 4\n' +
      'grandchild grandchild\ngrandchild status 6\nforkpty said forkpty 7\n' +
      'env as the program sees it True\n');
  });

  for (const [what, options] of [
    ['a client that cannot start sessions', {}],
    ['subProcess false', { initialize: CAN_START, launch: { subProcess: false } }],
    ['a client that refuses them', { initialize: CAN_START, answer: () => false }],
  ]) {
    it(`runs the children without the debugger for ${what}`, async () => {
      // Were a child to wait for a session, the test would time out.
      ({ client, children } = await launchFamily(FAMILY, Object.assign(
        { programEnv: { VELKORDB_CHILD_WAIT: '300' } }, options, breakAt(FAMILY, 'work'))));
      const { dc, events } = client;
      const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
      assert.strictEqual(await h.evaluate(dc, frames[0].id, 'n'), '3');
      await dc.continueRequest({ threadId });
      assert.strictEqual((await events.next('exited')).body.exitCode, 0);
      assert.strictEqual(events.text('stdout'), FAMILY_OUTPUT);
      assert.strictEqual(children.requests.length,
        options.answer ? FAMILY_CHILDREN.length + (POOL ? 2 : 0) : 0);
    });
  }

  it('lets a child run free when its session does not come', async () => {
    ({ client, children } = await launchFamily('forks.py', Object.assign({
      initialize: CAN_START, answer: () => true, programEnv: { VELKORDB_CHILD_WAIT: '1' },
    }, breakAt('forks.py', 'work'))));
    const { dc, events } = client;
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'who'), "'parent'");
    assert.match(events.text('stdout'), /^child done\n/);
    await dc.continueRequest({ threadId });
    assert.strictEqual((await events.next('exited')).body.exitCode, 0);
    assert.strictEqual(children.requests.length, 1);
  });
});
