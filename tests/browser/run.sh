#!/usr/bin/env bash
# Runs the browser test: installs playwright-core from the committed lock
# file into a scratch folder (once per lock file), then runs browser_test.js
# with node's test runner.
# Usage: run.sh HOST_EXE WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=$1
work=$2
mkdir -p "$work/npm"
if ! cmp -s "$here/package-lock.json" "$work/npm/installed.lock" ||
   [ ! -f "$work/npm/node_modules/playwright-core/package.json" ]; then
  rm -f "$work/npm/installed.lock"
  cp "$here/package.json" "$here/package-lock.json" "$work/npm/"
  (cd "$work/npm" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
  cp "$here/package-lock.json" "$work/npm/installed.lock"
fi
export NODE_PATH="$work/npm/node_modules"
export CORVANE_HOST_EXE="$host"
export CORVANE_BROWSER_WORK="$work/sessions"
exec node --test --test-reporter=spec "$here/browser_test.js"
