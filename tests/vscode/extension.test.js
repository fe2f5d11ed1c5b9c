// Which debug adapter the VS Code extension starts: the interpreter of the
// python setting, a velkordb on PATH, a python on PATH that imports
// velkordb, a checkout's launcher; and the message when there is none.
// Fake interpreters are shell scripts; the extension's registrations run
// against a stand-in for the editor's API; the last test runs the command
// found for the real interpreter and talks to it.
'use strict';

const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');

const REPO = path.resolve(__dirname, '..', '..');
const { findAdapter, RUN_ADAPTER } = require(path.join(REPO, 'editors', 'vscode', 'finder.js'));

const HAS_VELKORDB = '#!/bin/sh\nprintf 0.1.0\n';
const LACKS_VELKORDB = '#!/bin/sh\necho "ImportError: No module named velkordb.version" >&2\nexit 1\n';

// The scratch folders go when the tests end, passed or not.
const scratches = [];
process.on('exit', () => {
  for (const folder of scratches) fs.rmSync(folder, { recursive: true, force: true });
});

function scratch() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velkordb-finder-'));
  scratches.push(folder);
  return folder;
}

function executable(folder, name, text) {
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, name);
  fs.writeFileSync(file, text, { mode: 0o755 });
  return file;
}

function find(bin, options) {
  return findAdapter(Object.assign({ env: { PATH: bin }, cwd: os.tmpdir() }, options));
}

test('the python setting: its velkordb, or a message naming it', () => {
  const root = scratch();
  const bin = path.join(root, 'bin');
  const good = executable(bin, 'python2.6', HAS_VELKORDB);
  const bad = executable(bin, 'python2.5', LACKS_VELKORDB);
  executable(bin, 'velkordb', '#!/bin/sh\n');
  assert.deepStrictEqual(find(bin, { python: good }),
    { command: good, args: ['-c', RUN_ADAPTER, '--dap'] });
  assert.deepStrictEqual(find(bin, { python: 'python2.6' }),
    { command: good, args: ['-c', RUN_ADAPTER, '--dap'] });
  // The program's interpreter needs velkordb itself: no fallback to another.
  const missing = find(bin, { python: bad }).error;
  assert.match(missing, new RegExp(`velkordb is not installed for ${bad}\\.`));
  assert.match(missing, /pip install velkordb-VERSION\.tar\.gz.*setup\.py install/);
  assert.match(find(bin, { python: path.join(root, 'nowhere', 'python') }).error,
    /The Python interpreter .*nowhere\/python was not found\./);
});

test('without a setting: velkordb on PATH, then python2.7, python2, python that import it', () => {
  const root = scratch();
  const first = path.join(root, 'first');
  const second = path.join(root, 'second');
  const pathBoth = first + path.delimiter + second;
  executable(first, 'python2.7', LACKS_VELKORDB);
  const python2 = executable(second, 'python2', HAS_VELKORDB);
  executable(second, 'python', HAS_VELKORDB);
  assert.deepStrictEqual(find(pathBoth, {}), { command: python2, args: ['-c', RUN_ADAPTER, '--dap'] });
  const command = executable(second, 'velkordb', '#!/bin/sh\n');
  assert.deepStrictEqual(find(pathBoth, {}), { command, args: ['--dap'] });
  const none = find(path.join(root, 'empty'), {}).error;
  assert.match(none, /^velkordb was not found: no velkordb command on PATH, and no python2\.7, python2, python on PATH that imports it\./);
  assert.match(none, /"velkordb\.python"/);
});

test('an extension linked from a checkout runs that checkout\'s launcher', () => {
  const root = scratch();
  const checkout = path.join(root, 'checkout');
  fs.mkdirSync(path.join(checkout, 'editors', 'vscode'), { recursive: true });
  const launcher = executable(path.join(checkout, 'bin'), 'velkordb', '#!/bin/sh\n');
  const link = path.join(root, 'extensions', 'velkordb');
  fs.mkdirSync(path.dirname(link));
  fs.symlinkSync(path.join(checkout, 'editors', 'vscode'), link);
  assert.deepStrictEqual(find(path.join(root, 'empty'), { extensionPath: link }),
    { command: launcher, args: ['--dap'] });
  assert.deepStrictEqual(find(path.join(root, 'empty'), { extensionPath: link, python: '/x/python' }),
    { command: launcher, args: ['--dap', '--python', '/x/python'] });
  // An installed extension's folder has no launcher beside it.
  const installed = path.join(root, 'installed', 'velkordb-0.1.0');
  fs.mkdirSync(installed, { recursive: true });
  assert.match(find(path.join(root, 'empty'), { extensionPath: installed }).error, /not found/);
});

test('the extension registers the adapter factory and the process picker', async () => {
  // A stand-in for the editor's API: what extension.js calls of it.
  const registered = {};
  const disposable = { dispose() {} };
  const fake = {
    debug: {
      registerDebugAdapterDescriptorFactory(type, factory) {
        registered[type] = factory;
        return disposable;
      },
    },
    commands: {
      registerCommand(name, callback) {
        registered[name] = callback;
        return disposable;
      },
    },
    workspace: { getConfiguration: () => ({ get: () => '' }) },
    window: { showQuickPick: async (items) => items[0], showErrorMessage() {} },
    DebugAdapterExecutable: class {
      constructor(command, args, options) {
        Object.assign(this, { command, args, options });
      }
    },
    DebugAdapterServer: class {
      constructor(port) {
        this.port = port;
      }
    },
  };
  const Module = require('module');
  const resolve = Module._resolveFilename;
  Module._resolveFilename = function (request, ...rest) {
    return request === 'vscode' ? 'vscode' : resolve.call(this, request, ...rest);
  };
  require.cache.vscode = { id: 'vscode', filename: 'vscode', loaded: true, exports: fake };
  try {
    const extension = require(path.join(REPO, 'editors', 'vscode', 'extension.js'));
    const context = { extensionPath: path.join(REPO, 'editors', 'vscode'), subscriptions: [] };
    extension.activate(context);
    assert.strictEqual(context.subscriptions.length, 2);
    // This extension folder is a checkout's: its launcher, told the interpreter.
    const found = registered.velkordb.createDebugAdapterDescriptor(
      { configuration: { python: '/usr/bin/python2.7' } });
    assert.deepStrictEqual([found.command, found.args],
      [path.join(REPO, 'bin', 'velkordb'), ['--dap', '--python', '/usr/bin/python2.7']]);
    const server = registered.velkordb.createDebugAdapterDescriptor(
      { configuration: { debugServer: 4711 } });
    assert.strictEqual(server.port, 4711);
    assert.match(await registered['velkordb.pickProcess'](), /^\d+$/);
  } finally {
    Module._resolveFilename = resolve;
    delete require.cache.vscode;
  }
});

test('the command found for a real interpreter speaks the protocol', async () => {
  const python = process.env.VELKORDB_PYTHON;
  if (!python) {
    return;
  }
  const env = Object.assign({}, process.env, { PYTHONPATH: REPO });
  const found = findAdapter({ python, env, cwd: os.tmpdir() });
  assert.ok(!found.error, found.error);
  const adapter = cp.spawn(found.command, found.args, { env, cwd: os.tmpdir() });
  const body = JSON.stringify({ seq: 1, type: 'request', command: 'initialize',
    arguments: { adapterID: 'velkordb', linesStartAt1: true } });
  adapter.stdin.write(`Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  let text = '';
  await new Promise((resolve, reject) => {
    adapter.stdout.on('data', (data) => {
      text += data;
      if (/"command":\s*"initialize"/.test(text)) {
        resolve();
      }
    });
    adapter.on('exit', (code) => reject(new Error(`adapter exited (${code}): ${text}`)));
  });
  adapter.kill();
  assert.match(text, /"success":\s*true/);
});
