// Shared by the scenarios: starting the adapter with the protocol test
// client, the configuration sequence, events kept in order of arrival, and
// programs started with --listen.
'use strict';

const assert = require('assert');
const cp = require('child_process');
const fs = require('fs');
const path = require('path');
const { DebugClient } = require('@vscode/debugadapter-testsupport');

const REPO = path.resolve(__dirname, '..', '..');
const PROGRAMS = path.join(__dirname, 'programs');
const PYTHON = process.env.VELKORDB_PYTHON || 'python2.7';
const ADAPTER = path.join(REPO, 'velkordb', 'dap', '__main__.py');
const MAIN = path.join(REPO, 'velkordb', '__main__.py');
// Generous: the suite also runs with the module built for the sanitizers.
const TIMEOUT = 60000;
const EVENTS = ['initialized', 'stopped', 'continued', 'output', 'breakpoint', 'thread',
  'module', 'exited', 'terminated'];

function program(name) {
  return path.resolve(PROGRAMS, name);
}

// The line of a program marked with "# @marker".
function lineOf(name, marker) {
  const lines = fs.readFileSync(program(name), 'utf8').split('\n');
  const index = lines.findIndex((line) => line.includes('# @' + marker));
  assert.ok(index >= 0, `no marker @${marker} in ${name}`);
  return index + 1;
}

// What the debugged program's environment adds: the sanitizer runtime when
// the module was built with it (the interpreter is not instrumented).
function programEnv() {
  const env = {};
  if (process.env.VELKORDB_TEST_PRELOAD) {
    env.LD_PRELOAD = process.env.VELKORDB_TEST_PRELOAD;
  }
  return env;
}

// Every event of interest, kept until a test asks for it, so that none is
// lost between two awaits.
class Events {
  constructor(dc) {
    this.queues = {};
    this.waiting = {};
    this.outputText = '';
    this.outputs = [];
    for (const name of EVENTS) {
      this.queues[name] = [];
      this.waiting[name] = [];
      dc.on(name, (event) => this.arrived(name, event));
    }
  }

  arrived(name, event) {
    if (name === 'output') {
      this.outputs.push(event.body);
      this.outputText += event.body.output;
    }
    const waiter = this.waiting[name].shift();
    if (waiter) {
      waiter(event);
    } else {
      this.queues[name].push(event);
    }
  }

  // The next event of that name, in order of arrival.
  next(name, timeout = TIMEOUT) {
    return this.nextOf([name], timeout);
  }

  // The next event of any of these names (each event is taken once).
  nextOf(names, timeout = TIMEOUT) {
    for (const name of names) {
      const queued = this.queues[name].shift();
      if (queued) return Promise.resolve(queued);
    }
    return new Promise((resolve, reject) => {
      const forget = () => {
        for (const name of names) {
          const i = this.waiting[name].indexOf(done);
          if (i >= 0) this.waiting[name].splice(i, 1);
        }
      };
      const timer = setTimeout(() => {
        forget();
        reject(new Error(`no ${names.join(' or ')} event within ${timeout} ms; output so ` +
          `far:\n${this.outputText}`));
      }, timeout);
      const done = (event) => {
        clearTimeout(timer);
        forget();
        resolve(event);
      };
      for (const name of names) this.waiting[name].push(done);
    });
  }

  pending(name) {
    return this.queues[name].length;
  }

  // Output of one category (all of them when none is given), less the
  // reference counts a debug interpreter prints at its exit.
  text(category) {
    return this.outputs.filter((o) => !category || o.category === category)
      .map((o) => o.output).join('').replace(/^\[\d+ refs\]\n/mg, '');
  }

  // Resolves once the output of a category matches a pattern.
  async output(pattern, category, timeout = TIMEOUT) {
    const deadline = Date.now() + timeout;
    while (!pattern.test(this.text(category))) {
      const left = deadline - Date.now();
      if (left <= 0) {
        throw new Error(`output never matched ${pattern}; it was:\n${this.text()}`);
      }
      await this.next('output', left);
    }
  }
}

async function newClient() {
  const dc = new DebugClient(PYTHON, ADAPTER, 'velkordb', { env: process.env },
    !!process.env.VELKORDB_TEST_STDERR);
  dc.defaultTimeout = TIMEOUT;
  const events = new Events(dc);
  await dc.start();
  return gone({ dc, events });
}

// A client on an adapter listening on a port (velkordb --dap --port 0).
async function newPortClient() {
  const adapter = cp.spawn(PYTHON, [ADAPTER, '--dap', '--port', '0'],
    { env: process.env, stdio: ['ignore', 'ignore', 'pipe'] });
  const port = await announcedPort(adapter, /listening on 127\.0\.0\.1:(\d+)/);
  const dc = new DebugClient(PYTHON, ADAPTER, 'velkordb');
  dc.defaultTimeout = TIMEOUT;
  const events = new Events(dc);
  await dc.start(port);
  return gone({ dc, events, adapter });
}

// client.gone resolves, and client.isGone turns true, once the session's
// adapter has gone: its process ended (on stdio) or it closed the
// connection (on a port), as it does after disconnect.
function gone(client) {
  const proc = client.dc._adapterProcess;
  const socket = client.dc._socket;
  // A request written after the adapter ended (as the test's own
  // disconnect ends it, before its exit is seen) finds the stream closed:
  // that is the end, not a fault of the session.
  const stream = proc ? proc.stdin : socket;
  if (stream) {
    stream.on('error', (e) => {
      if (e.code !== 'EPIPE' && e.code !== 'ECONNRESET') throw e;
    });
  }
  client.isGone = false;
  client.gone = new Promise((resolve) => {
    if (proc) {
      if (proc.exitCode !== null || proc.signalCode !== null) resolve();
      proc.on('exit', () => resolve());
    } else if (socket) {
      if (socket.destroyed) resolve();
      socket.on('close', () => resolve());
    }
  }).then(() => { client.isGone = true; });
  return client;
}

function announcedPort(child, pattern) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('no port announced: ' + text)), TIMEOUT);
    child.stderr.on('data', (data) => {
      text += data.toString();
      const match = pattern.exec(text);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`exited with ${code} before listening: ${text}`)));
  });
}

// Runs the configuration sequence of a launch (or attach) as an editor does:
// initialize, launch, then on "initialized" the breakpoints of each file, the
// exception filters and configurationDone. Returns the setBreakpoints
// responses by file name.
async function configure(dc, events, start, options = {}) {
  await dc.initializeRequest(Object.assign({ adapterID: 'velkordb', linesStartAt1: true,
    columnsStartAt1: true, pathFormat: 'path' }, options.initialize || {}));
  const started = start();
  await events.next('initialized');
  const responses = {};
  for (const [name, breakpoints] of Object.entries(options.breakpoints || {})) {
    responses[name] = await dc.setBreakpointsRequest({
      source: { path: program(name) },
      breakpoints: breakpoints.map((b) => (typeof b === 'number' ? { line: b } : b)),
    });
  }
  await dc.setExceptionBreakpointsRequest({ filters: options.filters || ['uncaught'] });
  await dc.configurationDoneRequest();
  await started;
  return responses;
}

function launch(dc, events, name, options = {}) {
  const args = Object.assign({ program: program(name), python: PYTHON, env: programEnv() },
    options.launch || {});
  return configure(dc, events, () => dc.launchRequest(args), options);
}

// A Python child whose standard output collects in child.stdoutText and
// whose exit status child.exited resolves to.
function spawnPython(argv, options) {
  const child = cp.spawn(PYTHON, argv, options);
  child.stdoutText = '';
  child.stdout.on('data', (data) => { child.stdoutText += data.toString(); });
  child.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return child;
}

// A program started with velkordb --listen 127.0.0.1:0 [--wait-for-client].
async function listening(name, args = [], wait = true) {
  const argv = [MAIN, '--listen', '127.0.0.1:0'];
  if (wait) argv.push('--wait-for-client');
  argv.push(program(name), ...args);
  const child = spawnPython(argv, {
    cwd: PROGRAMS,
    env: Object.assign({}, process.env, programEnv()),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const port = await announcedPort(child, /waiting for a debugger client on 127\.0\.0\.1:(\d+)/);
  return { child, port };
}

// Waits until a child's standard output matches.
async function childOutput(child, pattern, timeout = TIMEOUT) {
  const deadline = Date.now() + timeout;
  while (!pattern.test(child.stdoutText)) {
    if (Date.now() > deadline) {
      throw new Error(`the program's output never matched ${pattern}: ${child.stdoutText}`);
    }
    await new Promise((resolve) => child.stdout.once('data', resolve));
  }
}

// The editor's side of startDebugging, as VS Code answers it: a new
// adapter for each child, which gets initialize, then the configuration back
// as its request, then the breakpoints and filters of `options` (as
// configure takes them) and configurationDone. `options.answer(request)`
// may answer instead: true or false, without starting a session. Child
// sessions answer their own children alike. Returns the Children they are
// kept in.
function followChildren(dc, options = {}, children = new Children()) {
  const dispatch = dc.dispatch.bind(dc);
  dc.dispatch = (body) => {
    const message = JSON.parse(body);
    if (message.type !== 'request' || message.command !== 'startDebugging') {
      return dispatch(body);
    }
    children.requests.push(message.arguments);
    startChild(dc, message, options, children);
    return undefined;
  };
  return children;
}

function respond(dc, request, success, message) {
  const reply = JSON.stringify({ seq: 0, type: 'response', request_seq: request.seq,
    command: request.command, success, message });
  dc.outputStream.write(`Content-Length: ${Buffer.byteLength(reply)}\r\n\r\n${reply}`);
}

async function startChild(dc, request, options, children) {
  const answer = options.answer && options.answer(request.arguments);
  if (answer !== undefined) {
    respond(dc, request, answer, answer ? undefined : 'refused by the test');
    return;
  }
  const child = await newClient();
  child.configuration = request.arguments.configuration;
  children.clients.push(child);
  followChildren(child.dc, options, children);
  const start = () => (request.arguments.request === 'launch'
    ? child.dc.launchRequest(child.configuration) : child.dc.attachRequest(child.configuration));
  try {
    await configure(child.dc, child.events, start, options);
    respond(dc, request, true);
    children.started(child);
  } catch (e) {
    respond(dc, request, false, e.message);
    children.started(null, e);
  }
}

// The child sessions of a session and its children, in order of start.
class Children {
  constructor() {
    this.requests = [];     // the arguments of every startDebugging
    this.clients = [];      // every child client, for stopAll
    this.ready = [];
    this.waiting = [];
  }

  started(child, error) {
    const waiter = this.waiting.shift();
    if (waiter) waiter(child, error);
    else this.ready.push([child, error]);
  }

  // The next child session, once configured.
  next(timeout = TIMEOUT) {
    const queued = this.ready.shift();
    if (queued) return queued[1] ? Promise.reject(queued[1]) : Promise.resolve(queued[0]);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no child session within ${timeout} ms`)),
        timeout);
      this.waiting.push((child, error) => {
        clearTimeout(timer);
        if (error) reject(error);
        else resolve(child);
      });
    });
  }

  async stopAll() {
    await Promise.all(this.clients.map((child) => stop(child)));
  }
}

async function stopped(dc, events, reason) {
  const event = await events.next('stopped');
  if (reason) assert.strictEqual(event.body.reason, reason, JSON.stringify(event.body));
  const trace = await dc.stackTraceRequest({ threadId: event.body.threadId });
  return { event, threadId: event.body.threadId, frames: trace.body.stackFrames };
}

async function evaluate(dc, frameId, expression, context = 'watch') {
  const response = await dc.evaluateRequest({ expression, frameId, context });
  return response.body.result;
}

// The variables under a reference, by name.
async function variables(dc, variablesReference, extra = {}) {
  const response = await dc.variablesRequest(Object.assign({ variablesReference }, extra));
  const byName = {};
  for (const v of response.body.variables) byName[v.name] = v;
  return { list: response.body.variables, byName };
}

async function locals(dc, frameId) {
  const scopes = await dc.scopesRequest({ frameId });
  const scope = scopes.body.scopes.find((s) => s.name === 'Locals');
  assert.ok(scope, 'no Locals scope: ' + JSON.stringify(scopes.body));
  return variables(dc, scope.variablesReference);
}

// Ends a session whatever state it is in.
async function stop(client) {
  if (!client) return;
  if (!client.isGone) {
    try {
      await Promise.race([client.dc.stop(), client.gone,
        new Promise((resolve) => setTimeout(resolve, 10000).unref())]);
    } catch (e) {
      // the adapter may be gone already
    }
  }
  client.dc.stopAdapter();
  if (client.adapter) client.adapter.kill();
}

async function rejects(promise, pattern) {
  let failed = null;
  try {
    await promise;
  } catch (e) {
    failed = e;
  }
  assert.ok(failed, 'the request should have failed');
  if (pattern) assert.match(failed.message, pattern);
  return failed;
}

module.exports = {
  PYTHON, REPO, TIMEOUT, program, lineOf, programEnv, newClient, newPortClient,
  configure, launch, spawnPython, listening, childOutput, followChildren, stopped, evaluate,
  variables, locals, stop, rejects,
};
