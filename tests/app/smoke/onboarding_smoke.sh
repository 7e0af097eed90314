#!/usr/bin/env bash
# The real corvane_app on a virtual X display, driven from outside with
# xdotool: it starts, shows the onboarding, which a mouse click on its button
# dismisses; started again with the same preferences folder it shows no
# onboarding. Run under xvfb-run; screenshots go to the artefacts folder.
#   onboarding_smoke.sh <corvane_app> <artefacts folder>
set -euo pipefail
app=$1
out=$2
mkdir -p "$out"
config=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$config"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND

fail() { echo "onboarding smoke: $*" >&2; exit 1; }

# Starts the app and waits for its window; sets pid and wid. The search is
# asked again until it answers: while the previous run's window is being
# torn down, xdotool can meet it half gone (BadWindow) and give up.
start() {
  "$app" >"$out/smoke-run$1.log" 2>&1 &
  pid=$!
  wid=
  for _ in $(seq 60); do
    wid=$(xdotool search --onlyvisible --name '^CORVANE$' 2>/dev/null | head -n 1) || true
    [ -n "$wid" ] && return
    sleep 0.5
  done
  fail "no window (run $1): $(cat "$out/smoke-run$1.log")"
}

stop() {
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

shot() { import -window "$wid" "$out/$1.png"; }

# The largest patch of the primary colour (#006782): the filled button of a
# dialog. Prints "width height x y" of its bounding box, or nothing.
button() {
  convert "$out/$1.png" -alpha off -fuzz 4% -fill black +opaque '#006782' -fill white -opaque '#006782' \
    -define connected-components:verbose=true -connected-components 8 null: 2>/dev/null |
    awk '$NF ~ /srgb\(255,255,255\)|gray\(255\)|white/ { split($2, g, /[x+]/); if ($4 > best) { best = $4; box = g[1] " " g[2] " " g[3] " " g[4] } }
         END { if (best > 1500) print box }'
}

# Luminance 0…255 of the window's pixel at (x, y).
lum() { convert "$out/$1.png" -crop "1x1+$2+$3" -format '%[fx:int(255*luminance)]' info:; }

start 1
# The dialog fades and grows in: the button is clicked once two shots in a
# row find it in the same place, not while it still moves.
box= last=
for _ in $(seq 150); do
  shot smoke-onboarding
  box=$(button smoke-onboarding)
  [ -n "$box" ] && [ "$box" = "$last" ] && break
  last=$box
  sleep 0.2
done
[ -n "$box" ] && [ "$box" = "$last" ] || fail "the onboarding's button never showed still"
read -r w h x y <<<"$box"
dimmed=$(lum smoke-onboarding 400 20)
xdotool mousemove --window "$wid" $((x + w / 2)) $((y + h / 2)) click 1
for _ in $(seq 200); do
  grep -q '^onboarding_done=true' "$config/Corvane/Corvane.conf" 2>/dev/null && break
  sleep 0.1
done
grep -q '^onboarding_done=true' "$config/Corvane/Corvane.conf" || fail "the click did not acknowledge the onboarding"
stop

start 2
sleep 2
shot smoke-restart
# The page has filled buttons of its own: the dialog shows as the scrim.
plain=$(lum smoke-restart 400 20)
[ "$plain" -gt $((dimmed + 40)) ] || fail "the onboarding came back after a restart ($dimmed, then $plain)"
stop
echo "onboarding smoke: dismissed with a click (dimmed $dimmed), gone after a restart ($plain)"
