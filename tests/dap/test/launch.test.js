'use strict';
// Launching a program, running it to its end, and requests that fail.
const assert = require('assert');
const h = require('../helpers');

describe('launch', function () {
  let client;
  afterEach(() => h.stop(client));

  it('runs a program to its end with its arguments, output and exit status', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'hello.py', { launch: { args: ['a', 'b c'] } });
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(exited.body.exitCode, 3);
    assert.strictEqual(events.text('stdout'), 'hello a b c\n');
    assert.strictEqual(events.text('stderr'), 'to stderr\n');
    assert.strictEqual(events.pending('stopped'), 0);
  });
});
