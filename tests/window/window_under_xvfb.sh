#!/usr/bin/env bash
# Starts its own Xvfb, runs the program on it, checks that the window "VERDAN" opens at its
# place and size, and takes a picture of it (and one with a hint shown) for a person to look at.
# Usage: window_under_xvfb.sh <verdan executable> <window picture> [<picture with a hint>]
set -euo pipefail
program=$1
picture=$2
hint_picture=${3:-}

for tool in Xvfb xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

work=$(mktemp -d)
chmod 700 "$work"
xvfb_pid=""
program_pid=""
cleanup() {
  [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
program_pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^VERDAN$' | head -n1) || true
[[ -n "$window" ]] || { echo "FAIL: no window VERDAN"; cat "$work/program.log"; exit 1; }

info=$(xwininfo -id "$window")
geometry="$(awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x","y","w","h}' <<<"$info")"
[[ "$geometry" == "204,103,349,383" ]] || { echo "FAIL: window at $geometry, not 204,103,349,383"; exit 1; }

sleep 1 # let the first paint finish
import -window "$window" "$picture"
colours=$(convert "$picture" -format %k info:)
(( colours > 16 )) || { echo "FAIL: the picture holds only $colours colours"; exit 1; }

if [[ -n "$hint_picture" ]]; then
  # Focus makes the window active (FormActivate: lime hints); then rest the mouse on ComboBox1.
  xdotool windowfocus --sync "$window"
  xdotool mousemove --sync $((204 + 30)) $((103 + 15))
  sleep 2.5
  import -window root -crop 420x440+194+93 "$hint_picture"
fi

kill -0 "$program_pid" || { echo "FAIL: the program ended early"; cat "$work/program.log"; exit 1; }
echo "PASS: window VERDAN at $geometry, picture in $picture"
