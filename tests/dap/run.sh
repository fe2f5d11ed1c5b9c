#!/bin/sh
# The protocol scenarios for ctest: run.sh --install brings the test client
# (npm ci) when it is missing; run.sh FILES... runs mocha on them (all of
# them by default). Exits 77, which ctest counts as skipped, when node is
# not installed.
here=$(cd "$(dirname "$0")" && pwd)
cd "$here" || exit 1
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed: the debug adapter scenarios are skipped"
  exit 77
fi
if [ "$1" = --install ]; then
  [ -f node_modules/@vscode/debugadapter-testsupport/package.json ] && \
    [ -f node_modules/mocha/package.json ] && exit 0
  exec npm ci --no-audit --no-fund
fi
[ $# -gt 0 ] || set -- test/*.test.js
exec node node_modules/mocha/bin/mocha.js "$@"
