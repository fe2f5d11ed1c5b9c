'use strict';
// Launching a program, running it to its end, and requests that fail.
const assert = require('assert');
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
});
