'use strict';
// The adapter on a port, and requests it must refuse without dying.
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('../helpers');

// Every message the client reads, including those no request waits for.
function recordMessages(dc) {
  const messages = [];
  const dispatch = dc.dispatch.bind(dc);
  dc.dispatch = (body) => {
    messages.push(JSON.parse(body));
    dispatch(body);
  };
  return messages;
}

function sendRaw(dc, text) {
  dc.outputStream.write(`Content-Length: ${Buffer.byteLength(text, 'utf8')}\r\n\r\n${text}`);
}

describe('protocol', function () {
  let client;
  afterEach(() => h.stop(client));

  it('serves a session on a port', async () => {
    client = await h.newPortClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'hello.py', { launch: { args: ['over', 'tcp'] } });
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(exited.body.exitCode, 3);
    assert.match(events.text('stdout'), /^hello over tcp\n/);
  });

  it('declares what it supports', async () => {
    client = await h.newClient();
    const caps = (await client.dc.initializeRequest()).body;
    for (const name of ['supportsConfigurationDoneRequest', 'supportsConditionalBreakpoints',
      'supportsHitConditionalBreakpoints', 'supportsLogPoints', 'supportsSetVariable',
      'supportsExceptionInfoRequest', 'supportsModulesRequest', 'supportsLoadedSourcesRequest',
      'supportsTerminateRequest', 'supportsEvaluateForHovers']) {
      assert.strictEqual(caps[name], true, name);
    }
    assert.strictEqual(caps.supportsStepBack, false);
    assert.deepStrictEqual(caps.exceptionBreakpointFilters.map((f) => [f.filter, f.default]),
      [['raised', false], ['uncaught', true]]);
  });

  it('refuses bad launch requests and stays alive', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await dc.initializeRequest();
    await h.rejects(dc.threadsRequest(), /No program is being debugged/);
    await h.rejects(dc.launchRequest({}), /'program' is missing/);
    await h.rejects(dc.launchRequest({ program: h.program('nothing.py') }), /does not exist/);
    await h.rejects(dc.launchRequest({ program: 42 }), /'program' must be a string/);
    await h.rejects(dc.launchRequest({ program: h.program('hello.py'), args: [1] }),
      /'args' must be a string/);
    await h.rejects(dc.launchRequest({ program: h.program('hello.py'), python: '/no/python' }),
      /interpreter \/no\/python \(python\) was not found/);
    await h.rejects(dc.launchRequest({ program: 'hello.py', cwd: '/no/such/folder' }),
      /does not exist/);
    await h.rejects(dc.customRequest('fooBar'), /No program is being debugged/);
    // A process that ends before it connects; a launch after it works.
    await h.rejects(dc.launchRequest({ program: h.program('hello.py'), python: '/bin/false' }),
      /ended before the debugger could reach it \(exit status 1\)/);
    await h.launch(dc, events, 'hello.py');
    assert.strictEqual((await events.next('exited')).body.exitCode, 3);
  });

  it('answers malformed and unknown requests with errors', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const messages = recordMessages(dc);
    await h.launch(dc, events, 'basics.py',
      { breakpoints: { 'basics.py': [h.lineOf('basics.py', 'add')] } });
    const { threadId, frames } = await h.stopped(dc, events, 'breakpoint');

    sendRaw(dc, '{"seq": 900, "type": "request", "command": ');
    sendRaw(dc, '{"seq": 901, "type": "request", "command": "threads", "arguments": [1]}');
    sendRaw(dc, '[1, 2]');
    sendRaw(dc, '{"seq": 902, "type": "request", "command": "no such thing"}');
    sendRaw(dc, '{"seq": 903, "type": "request", "command": "evaluate", ' +
      '"arguments": {"expression": "\\u00e9t\\u00e9 = 1", "frameId": ' + frames[0].id + '}}');
    await h.rejects(dc.customRequest('fooBar'), /Unknown request: fooBar/);
    // Answered in the stopped thread after those before it.
    await dc.threadsRequest();
    const failures = messages.filter((m) => m.type === 'response' && !m.success);
    const bySeq = {};
    for (const m of failures) bySeq[m.request_seq] = (bySeq[m.request_seq] || []).concat(m.message);
    assert.strictEqual(bySeq[0].length, 2);
    assert.match(bySeq[0][0], /not JSON/);
    assert.match(bySeq[0][1], /not a JSON object/);
    assert.match(bySeq[901][0], /must be an object/);
    assert.match(bySeq[902][0], /no valid command/);
    assert.match(bySeq[903][0], /SyntaxError/);

    await h.rejects(dc.stackTraceRequest({ threadId: 99 }), /no thread 99/);
    await h.rejects(dc.stackTraceRequest({}), /'threadId' is missing/);
    await h.rejects(dc.variablesRequest({ variablesReference: 4242 }), /no variable reference/);
    await h.rejects(dc.scopesRequest({ frameId: 4242 }), /no frame 4242/);
    await h.rejects(dc.exceptionInfoRequest({ threadId }), /not stopped at an exception/);
    await h.rejects(dc.setExceptionBreakpointsRequest({ filters: ['sometimes'] }),
      /Unknown exception filter/);
    await h.rejects(dc.launchRequest({ program: h.program('hello.py') }), /already debugging/);
    // Still serving.
    assert.strictEqual(await h.evaluate(dc, frames[0].id, 'a'), '2');
    await dc.continueRequest({ threadId });
    await events.next('terminated');
    await h.rejects(dc.threadsRequest(), /has ended/);
  });

  it('refuses what needs a stopped program while it runs', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await h.launch(dc, events, 'busy.py');
    await events.output(/spinning/, 'stdout');
    await h.rejects(dc.evaluateRequest({ expression: 'count' }), /running/);
    await h.rejects(dc.stackTraceRequest({ threadId: 1 }), /running/);
    await h.rejects(dc.continueRequest({ threadId: 1 }), /running/);
    assert.deepStrictEqual((await dc.threadsRequest()).body.threads.map((t) => t.name),
      ['MainThread']);
    await dc.terminateRequest({});
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(typeof exited.body.exitCode, 'number');
  });

  it('reports a program that does not compile', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velkordb-'));
    const broken = path.join(folder, 'broken.py');
    fs.writeFileSync(broken, 'print "before"\ndef (\n');
    await h.launch(dc, events, 'broken.py', { launch: { program: broken } });
    const exited = await events.next('exited');
    await events.next('terminated');
    assert.strictEqual(exited.body.exitCode, 1);
    assert.match(events.text('stderr'), /SyntaxError/);
    assert.doesNotMatch(events.text('stdout'), /before/);
    fs.rmSync(folder, { recursive: true });
  });
});
