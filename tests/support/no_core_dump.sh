#!/usr/bin/env bash
# Starts a shipped program with core dumps allowed and checks that it takes
# them away from itself at start: its core size limit must read 0 (soft and
# hard) while it runs. Its standard input stays open, so host mode waits;
# HOME and the XDG folders are scratch ones, so nothing of the user's is
# read or written.
#   no_core_dump.sh <program> [arguments...]
# Exit code 77 (skipped) when even the hard limit is already 0 here, so
# that the program's own setting cannot be told apart.
set -euo pipefail

ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"
[ "$(ulimit -c)" != 0 ] || { echo "SKIPPED: core dumps are off for this shell already"; exit 77; }

scratch=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  exec 3>&- || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkfifo "$scratch/in"
mkdir -p "$scratch/home"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config XDG_CACHE_HOME=$scratch/home/.cache \
  XDG_DATA_HOME=$scratch/home/.local/share
"$@" <"$scratch/in" >"$scratch/out" 2>&1 &
pid=$!
exec 3>"$scratch/in"

limit=
for _ in $(seq 100); do
  limit=$(awk '/^Max core file size/ { print $5, $6 }' "/proc/$pid/limits" 2>/dev/null || true)
  [ "$limit" = "0 0" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "no core dump: $* ended at start: $(cat "$scratch/out")" >&2; exit 1; }
  sleep 0.1
done
[ "$limit" = "0 0" ] || { echo "no core dump: $* runs with a core size limit of '$limit'" >&2; exit 1; }
echo "no core dump: $* runs with a core size limit of 0"
