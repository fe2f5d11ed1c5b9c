'use strict';
// Under Stackless, the tasklets a thread does not run are threads of their
// own, whose stacks are theirs; they cannot step. Skipped elsewhere.
const assert = require('assert');
const cp = require('child_process');
const path = require('path');
const h = require('../helpers');

const TASKLETS = path.join('..', '..', 'velkordb', 'programs', 'tasklets.py');
const STACKLESS = cp.spawnSync(h.PYTHON, ['-c', "import sys; print 'Stackless' in sys.version"],
  { encoding: 'utf8' }).stdout.trim() === 'True';

describe('tasklets', function () {
  let client;
  before(function () {
    if (!STACKLESS) this.skip();
  });
  afterEach(() => h.stop(client));

  it('shows the tasklets a thread does not run as threads', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, TASKLETS,
      { breakpoints: { [TASKLETS]: [h.lineOf(TASKLETS, 'stop')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(frames.map((f) => f.name), ['stopper']);
    const threads = (await dc.threadsRequest()).body.threads;
    assert.deepStrictEqual(threads.map((t) => t.name), ['MainThread',
      'MainThread: tasklet 1.1 (waiting)', 'MainThread: tasklet 1.2 (blocked)',
      'MainThread: tasklet 1.3 (runnable)']);
    const stacks = [];
    for (const t of threads.slice(1)) {
      const trace = await dc.stackTraceRequest({ threadId: t.id });
      stacks.push(trace.body.stackFrames.map((f) => [f.name, f.line]));
    }
    assert.deepStrictEqual(stacks, [[['<module>', h.lineOf(TASKLETS, 'main')]],
      [['consumer', h.lineOf(TASKLETS, 'blocked')]],
      [['worker', h.lineOf(TASKLETS, 'runnable')]]]);
    const worker = (await dc.stackTraceRequest({ threadId: threads[3].id })).body.stackFrames[0];
    assert.strictEqual(await h.evaluate(dc, worker.id, 'name, count'), "('w', 1)");
    await h.rejects(dc.nextRequest({ threadId: threads[2].id }),
      /Tasklet 1\.2 is blocked: only the tasklet its thread runs can step/);
    await dc.continueRequest({ threadId });
    await events.next('terminated');
    assert.match(events.text('stdout'), /\['stopper', 'sent', 'w'\]/);
  });
});
