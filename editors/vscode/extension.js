// The velkordb debugger type: starts the debug adapter of the user's
// Python 2 (finder.js) and picks a process to attach to.
'use strict';

const childProcess = require('child_process');
const vscode = require('vscode');
const { findAdapter } = require('./finder');

function configuredPython(session) {
  const python = session.configuration.python ||
    vscode.workspace.getConfiguration('velkordb').get('python');
  return python ? String(python) : '';
}

class AdapterFactory {
  constructor(context) {
    this.context = context;
  }

  createDebugAdapterDescriptor(session, executable) {
    const server = session.configuration.debugServer;
    if (server) {
      return new vscode.DebugAdapterServer(Number(server));
    }
    const found = findAdapter({
      python: configuredPython(session),
      extensionPath: this.context.extensionPath,
      env: process.env,
      cwd: this.context.extensionPath,
    });
    if (found.error) {
      throw new Error(found.error);    // VS Code shows it where the session would start
    }
    return new vscode.DebugAdapterExecutable(found.command, found.args,
      { cwd: this.context.extensionPath });
  }
}

// The processes of this machine, Python's first, for "${command:pickProcess}".
function listProcesses() {
  const result = childProcess.spawnSync('ps', ['-A', '-o', 'pid=,args='], { encoding: 'utf8' });
  if (result.status !== 0) {
    return [];
  }
  const items = [];
  for (const line of result.stdout.split('\n')) {
    const match = /^\s*(\d+)\s+(.*)$/.exec(line);
    if (match && Number(match[1]) !== process.pid) {
      items.push({ label: match[1], description: match[2], python: /python/i.test(match[2]) });
    }
  }
  const pythons = items.filter((item) => item.python);
  return pythons.length ? pythons.concat(items.filter((item) => !item.python)) : items;
}

async function pickProcess() {
  const items = listProcesses();
  if (!items.length) {
    vscode.window.showErrorMessage('velkordb: could not list the processes (ps failed).');
    return undefined;
  }
  const picked = await vscode.window.showQuickPick(items, {
    placeHolder: 'The Python 2 process to attach to', matchOnDescription: true,
  });
  return picked ? picked.label : undefined;
}

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('velkordb', new AdapterFactory(context)),
    vscode.commands.registerCommand('velkordb.pickProcess', pickProcess));
}

function deactivate() {}

module.exports = { activate, deactivate };
