#!/bin/sh
# package-vsix.sh [OUT]: the extension as an installable .vsix (default:
# velkordb-VERSION.vsix beside this script), carrying the version of
# velkordb/version.py, the one place it is written (package.json's is a
# placeholder). Brings vsce with npm ci from package-lock.json when it is
# missing.
set -e
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n "s/^VERSION = '\(.*\)'\$/\1/p" "$here/../../velkordb/version.py")
[ -n "$version" ] || { echo "package-vsix.sh: no VERSION in velkordb/version.py" >&2; exit 1; }
out=${1:-$here/velkordb-$version.vsix}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac
mkdir -p "$(dirname "$out")"
cd "$here"
[ -f node_modules/@vscode/vsce/package.json ] || npm ci --no-audit --no-fund
exec node node_modules/@vscode/vsce/vsce package "$version" --out "$out" \
  --no-update-package-json --no-git-tag-version --no-dependencies \
  --allow-missing-repository --skip-license
