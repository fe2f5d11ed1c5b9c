// Finds the velkordb debug adapter of the user's Python 2 interpreter. No
// VS Code API here, so that the tests run it under plain node.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

// Run with python -c: 2.4 cannot run a package's module with -m, and 2.5
// and 2.6 need it named as velkordb.__main__.
const RUN_ADAPTER = 'import sys; from velkordb.__main__ import main; sys.exit(main())';
const PROBE = 'import sys, velkordb.version; sys.stdout.write(velkordb.version.VERSION)';
const PYTHON_NAMES = ['python2.7', 'python2', 'python'];
const PROBE_TIMEOUT_MS = 15000;

const INSTALL_HELP = 'Install velkordb into the Python 2 interpreter that runs your program: ' +
  '"python -m pip install velkordb-VERSION.tar.gz" (2.7), or "python setup.py install" in ' +
  "velkordb's sources (2.4 to 2.7). Then name that interpreter in the launch " +
  'configuration\'s "python" or in the "velkordb.python" setting, or put its velkordb ' +
  'command on PATH.';

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch (e) {
    return false;
  }
}

// `name` as an executable: itself when it names a folder, else the first
// one of that name on `searchPath`.
function which(name, searchPath) {
  if (name.includes(path.sep)) {
    return isExecutable(name) ? name : null;
  }
  for (const folder of (searchPath || '').split(path.delimiter)) {
    if (folder) {
      const candidate = path.join(folder, name);
      if (isExecutable(candidate)) {
        return candidate;
      }
    }
  }
  return null;
}

// The version of velkordb that `python` imports, or null.
function velkordbVersion(python, options) {
  const result = childProcess.spawnSync(python, ['-c', PROBE], {
    cwd: options.cwd, env: options.env, encoding: 'utf8', timeout: PROBE_TIMEOUT_MS,
  });
  if (result.status !== 0 || !result.stdout) {
    return null;
  }
  return result.stdout.trim();
}

function pythonAdapter(python) {
  return { command: python, args: ['-c', RUN_ADAPTER, '--dap'] };
}

// The adapter to start, as { command, args }, or { error } with a text
// for the user. options: python (the launch configuration's or the
// setting's interpreter), extensionPath, env (PATH is searched), cwd.
function findAdapter(options) {
  const env = options.env || process.env;
  const probeOptions = { cwd: options.cwd, env };
  // Linked from a checkout into the extensions folder: that checkout's
  // launcher, which finds its Python 2 as the checkout's build does.
  if (options.extensionPath) {
    const launcher = path.join(fs.realpathSync(options.extensionPath), '..', '..', 'bin',
      'velkordb');
    if (isExecutable(launcher)) {
      const args = ['--dap'];
      if (options.python) {
        args.push('--python', options.python);
      }
      return { command: path.normalize(launcher), args };
    }
  }
  if (options.python) {
    const python = which(options.python, env.PATH);
    if (!python) {
      return { error: `The Python interpreter ${options.python} was not found. ${INSTALL_HELP}` };
    }
    if (!velkordbVersion(python, probeOptions)) {
      return { error: `velkordb is not installed for ${python}. ${INSTALL_HELP}` };
    }
    return pythonAdapter(python);
  }
  const command = which('velkordb', env.PATH);
  if (command) {
    return { command, args: ['--dap'] };
  }
  for (const name of PYTHON_NAMES) {
    const python = which(name, env.PATH);
    if (python && velkordbVersion(python, probeOptions)) {
      return pythonAdapter(python);
    }
  }
  return {
    error: 'velkordb was not found: no velkordb command on PATH, and no ' +
      `${PYTHON_NAMES.join(', ')} on PATH that imports it. ${INSTALL_HELP}`,
  };
}

module.exports = { findAdapter, INSTALL_HELP, RUN_ADAPTER };
