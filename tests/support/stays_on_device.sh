#!/usr/bin/env bash
# Runs a shipped program as a new user would, with a scratch HOME holding its
# own XDG folders, under strace: afterwards nothing may exist in HOME but
# what the program keeps by design (the app's settings), and none of its
# processes may have made an Internet socket (AF_INET, AF_INET6). The
# telemetry opt-out is taken out of the environment: the programs must set
# it themselves.
#   stays_on_device.sh host <nm-client> <corvane-host> <pdf to scan>
#       the host opens a scan of the PDF's first page (made here with
#       pdftoppm) and reads it with OCR
#   stays_on_device.sh selftest <corvane_app>
#       the app's --autodiagnosi= run, whose checks read a scan with OCR
#   stays_on_device.sh idle <corvane_app> [seconds]
#       the app started with default preferences (statistics and update
#       checks off) on the offscreen platform, left idle, then stopped
# Exit code 77 (skipped) only when strace is missing, or for the OCR runs
# when the OCR models are not beside the program.
set -euo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "stays on device: $*" >&2; exit 1; }

command -v strace >/dev/null || skip "strace is not installed (scripts/install-deps.sh installs it)"
mode=$1
shift

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
xdg_dirs=(.config .cache .local .local/share .local/state)
for d in "${xdg_dirs[@]}"; do mkdir -p "$home/$d"; done
mkdir -m 700 "$scratch/run"
trace=$scratch/trace

# Runs the command traced, in the scratch environment.
traced() {
  env -u ORT_DISABLE_TELEMETRY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$scratch/run" \
    strace -f -qq --seccomp-bpf -e trace=socket,connect -e signal=none -o "$trace" -- "$@"
}

models_beside() { [ -e "$(dirname "$1")/models/ocr/text-detection.onnx" ] || skip "no OCR models beside $1"; }

allowed=()
case $mode in
  host)
    client=$1 host=$2 pdf=$3
    models_beside "$host"
    mkdir "$scratch/in"
    pdftoppm -png -r 200 -f 1 -l 1 -singlefile "$pdf" "$scratch/in/scansione"
    set +e
    traced "$client" --host "$host" "$scratch/in/scansione.png" >"$scratch/out" 2>&1
    code=$?
    set -e
    [ "$code" = 0 ] || fail "nm-client ended with $code: $(cat "$scratch/out")"
    grep -q '^nota: Testo riconosciuto con OCR sul dispositivo' "$scratch/out" ||
      fail "the page was not read with OCR: $(cat "$scratch/out")"
    ;;
  selftest)
    app=$1
    models_beside "$app"
    set +e
    traced env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$app" "--autodiagnosi=$scratch/result.txt" \
      >"$scratch/out" 2>&1
    code=$?
    set -e
    [ -e "$scratch/result.txt" ] || fail "no self-test result (exit code $code): $(cat "$scratch/out")"
    grep -q '^OK  *OCR ' "$scratch/result.txt" || fail "the self-test did not read its scan: $(cat "$scratch/result.txt")"
    [ "$code" = 0 ] || fail "the self-test failed ($code): $(cat "$scratch/result.txt")"
    ;;
  idle)
    app=$1 seconds=${2:-10}
    # Its preferences, once written, are the one thing it may leave.
    allowed=(.config/Corvane .config/Corvane/Corvane.conf)
    set +e
    traced timeout -s TERM "$seconds" env QT_QPA_PLATFORM=offscreen "$app" >"$scratch/out" 2>&1
    code=$?
    set -e
    # timeout answers 124 when it had to stop the app, as it should.
    [ "$code" = 124 ] || fail "the app ended by itself with $code: $(cat "$scratch/out")"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

inet=$(grep -E 'socket\((AF|PF)_INET6?,|sa_family=AF_INET6?[,}]' "$trace" || true)
[ -z "$inet" ] || fail "Internet sockets were made:"$'\n'"$inet"

left=$(cd "$home" && find . -mindepth 1 | sed 's|^\./||' | sort)
for keep in "${xdg_dirs[@]}" "${allowed[@]}"; do
  left=$(grep -vxF -- "$keep" <<<"$left" || true)
done
[ -z "$left" ] || fail "left in HOME:"$'\n'"$left"
echo "stays on device ($mode): no Internet socket in $(grep -c 'socket(' "$trace") sockets made, nothing left in HOME"
