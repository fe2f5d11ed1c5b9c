'use strict';
// Just my code, and programs whose files sit at other paths than the
// editor's (path mappings).
const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('../helpers');

const PROGRAM = 'library.py';
const line = (marker) => h.lineOf(PROGRAM, marker);
const where = (s) => [s.frames[0].name, s.frames[0].line];

// The file of a standard library module of the interpreter under test, and
// the line of a text in it.
function libraryLine(module, text) {
  const file = cp.execFileSync(h.PYTHON, ['-c',
    `import sys, ${module}; sys.stdout.write(${module}.__file__)`]).toString()
    .replace(/\.py[co]$/, '.py');
  const index = fs.readFileSync(file, 'utf8').split('\n').findIndex((l) => l.includes(text));
  assert.ok(index >= 0, `no ${text} in ${file}`);
  return { file, line: index + 1 };
}

async function run(dc, events, options = {}) {
  return h.launch(dc, events, PROGRAM, Object.assign({ filters: ['uncaught'] }, options));
}

describe('just my code', function () {
  let client;
  afterEach(() => h.stop(client));

  it('steps and stops in the user\'s code only', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await run(dc, events, { breakpoints: { [PROGRAM]: [line('wrap')] } });
    let s = await h.stopped(dc, events, 'breakpoint');
    // Into a library function: over it, to the next line of the user's.
    await dc.stepInRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.deepStrictEqual(where(s), ['main', line('after-wrap')]);
    await dc.nextRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.deepStrictEqual(where(s), ['main', line('sub')]);
    // Into a library function that calls back: the callback, with the
    // library's frames shown but set aside.
    await dc.stepInRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.deepStrictEqual(where(s), ['upper', line('callback')]);
    const library = s.frames.find((f) => f.name === 'sub');
    assert.ok(library, JSON.stringify(s.frames));
    assert.strictEqual(library.presentationHint, 'subtle');
    assert.strictEqual(library.source.presentationHint, 'deemphasize');
    assert.strictEqual(s.frames[0].presentationHint, undefined);
    // Out of the callback: the library goes on to the next call back.
    await dc.stepOutRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.deepStrictEqual(where(s), ['upper', line('callback')]);
    // An exception raised and caught inside the library does not stop, even
    // with "raised"; one that nothing catches stops where the user's code
    // called the library.
    await dc.setExceptionBreakpointsRequest({ filters: ['raised'] });
    await dc.setBreakpointsRequest({ source: { path: h.program(PROGRAM) },
      breakpoints: [{ line: line('split') }] });
    await dc.continueRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(where(s), ['main', line('split')]);
    await events.output(/exists False\n/, 'stdout');
    await dc.setExceptionBreakpointsRequest({ filters: ['uncaught'] });
    await dc.continueRequest({ threadId: s.threadId });
    const { event, threadId, frames } = await h.stopped(dc, events, 'exception');
    assert.strictEqual(event.body.text, 'ValueError: No closing quotation');
    const own = frames.filter((f) => f.presentationHint !== 'subtle');
    assert.deepStrictEqual([own[0].name, own[0].line], ['main', line('split')]);
    const info = (await dc.exceptionInfoRequest({ threadId })).body;
    assert.match(info.details.stackTrace, /shlex\.py", line \d+, in read_token/);
    await dc.continueRequest({ threadId });
    await events.next('terminated');
  });

  it('stops at breakpoints set in the library, and steps there', async () => {
    const fill = libraryLine('textwrap', 'return w.fill(text)');
    client = await h.newClient();
    const { dc, events } = client;
    // Set before the program runs: it calls fill at once.
    await run(dc, events, { breakpoints: { [fill.file]: [fill.line] } });
    let s = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(where(s), ['fill', fill.line]);
    await dc.stepInRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.strictEqual(s.frames[0].source.path, fill.file);
    assert.strictEqual(s.frames[0].name, 'fill');
    assert.notStrictEqual(s.frames[0].line, fill.line);
    await dc.disconnectRequest({ terminateDebuggee: true });
  });

  it('is off with justMyCode false: the library steps and stops at its raise', async () => {
    client = await h.newClient();
    const { dc, events } = client;
    await run(dc, events, { breakpoints: { [PROGRAM]: [line('wrap')] },
      launch: { justMyCode: false } });
    let s = await h.stopped(dc, events, 'breakpoint');
    await dc.stepInRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'step');
    assert.strictEqual(s.frames[0].name, 'fill');
    assert.match(s.frames[0].source.path, /textwrap\.py$/);
    assert.strictEqual(s.frames[0].presentationHint, undefined);
    await dc.setBreakpointsRequest({ source: { path: h.program(PROGRAM) }, breakpoints: [] });
    await dc.continueRequest({ threadId: s.threadId });
    s = await h.stopped(dc, events, 'exception');
    assert.match(s.frames[0].source.path, /shlex\.py$/);
    await dc.continueRequest({ threadId: s.threadId });
    await events.next('terminated');
  });
});

describe('path mappings', function () {
  let client;
  let listener;
  let remote;
  afterEach(async () => {
    await h.stop(client);
    if (listener) listener.child.kill();
    if (remote) fs.rmSync(remote, { recursive: true, force: true });
  });

  it('apply to breakpoints, frames, sources and loaded sources', async () => {
    // The program runs from a copy in another folder: the editor's files
    // are the originals.
    remote = fs.mkdtempSync(path.join(os.tmpdir(), 'velkordb-remote-'));
    remote = fs.realpathSync(remote);
    fs.copyFileSync(h.program('basics.py'), path.join(remote, 'basics.py'));
    listener = await h.listening(path.join(remote, 'basics.py'));
    client = await h.newClient();
    const { dc, events } = client;
    const local = h.program('basics.py');
    const mappings = [{ localRoot: path.dirname(local), remoteRoot: remote }];
    const set = await h.configure(dc, events,
      () => dc.attachRequest({ port: listener.port, pathMappings: mappings }),
      { breakpoints: { 'basics.py': [h.lineOf('basics.py', 'add')] } });
    const bp = set['basics.py'].body.breakpoints[0];
    assert.strictEqual(bp.source.path, local);
    const s = await h.stopped(dc, events, 'breakpoint');
    assert.deepStrictEqual(s.frames.map((f) => f.source.path), [local, local, local]);
    const loaded = (await dc.send('loadedSources', {})).body.sources.map((x) => x.path);
    assert.ok(loaded.includes(local), loaded.join('\n'));
    assert.ok(!loaded.some((p) => p.startsWith(remote)), loaded.join('\n'));
    const modules = (await dc.modulesRequest({})).body.modules.map((m) => m.path);
    assert.ok(modules.includes(local), modules.join('\n'));
    const text = await dc.sourceRequest({ source: { path: local }, sourceReference: 0 });
    assert.strictEqual(text.body.content, fs.readFileSync(local, 'utf8'));
    await dc.continueRequest({ threadId: s.threadId });
    await events.next('terminated');
  });

  it('must be pairs of folders', async () => {
    listener = await h.listening('basics.py');
    client = await h.newClient();
    const { dc } = client;
    await dc.initializeRequest({ adapterID: 'velkordb', linesStartAt1: true,
      columnsStartAt1: true, pathFormat: 'path' });
    await h.rejects(dc.attachRequest({ port: listener.port, pathMappings: [{ localRoot: '/a' }] }),
      /Each item of 'pathMappings' needs a 'localRoot' and a 'remoteRoot'/);
  });
});
