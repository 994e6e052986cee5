#!/usr/bin/env bash
# The program takes no command line: started with options that the toolkit would otherwise
# take for itself, it must open its normal window, captioned "VERDAN" at its layout place and
# size, on the test's display, and looking exactly as it does when started without any. Each
# case starts the program, checks the window, takes a picture of it and closes it as a window
# manager would.
# Usage: command_line_ignored.sh <verdan executable> <x_close_window> [<picture folder>]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
program=$(realpath "$1")
close_window=$2
pictures=${3:-}

# One case a line: a name, then the arguments. The first, without any, is the normal window.
CASES=(
  "none"
  "caption-and-geometry -qwindowtitle Hello -qwindowgeometry 500x500+10+20"
  "platform -platform offscreen"
  "style-and-direction -style windows -reverse"
)

x_session_begin compare
x_start_display
pictures=${pictures:-$work}
cd "$work"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb

for case in "${CASES[@]}"; do
  read -r -a arguments <<<"$case"
  name=${arguments[0]}
  arguments=("${arguments[@]:1}")
  "$program" "${arguments[@]}" >"$work/$name.log" 2>&1 &
  pid=$!
  x_track "$pid"
  window=$(x_wait_window '^(VERDAN|Hello)$' 10) ||
    { cat "$work/$name.log"; fail "$name: no window on the display for: ${arguments[*]}"; }
  caption=$(xdotool getwindowname "$window")
  [[ "$caption" == VERDAN ]] || fail "$name: the window is captioned \"$caption\" after: ${arguments[*]}"
  geometry=$(x_geometry "$window")
  [[ "$geometry" == "204,103,349,383" ]] ||
    fail "$name: the window is at $geometry, not 204,103,349,383, after: ${arguments[*]}"
  sleep 0.5 # the first paint
  picture="$pictures/command-line-$name.png"
  import -window "$window" "$picture"
  if [[ "$name" != none ]]; then
    differing=$(compare -metric AE "$pictures/command-line-none.png" "$picture" null: 2>&1) || true
    [[ "$differing" == 0 ]] ||
      fail "$name: $differing pixels differ from the window started without arguments (see $picture)"
  fi
  "$close_window" "$window" || fail "$name: could not ask the window to close"
  x_wait_exit "$pid" 5 || fail "$name: the program still runs 5 s after its window was asked to close"
  status=0
  wait "$pid" || status=$?
  ((status == 0)) || { cat "$work/$name.log"; fail "$name: the program ended with exit code $status"; }
  echo "ok: $name (${arguments[*]:-no arguments}): window VERDAN at $geometry"
done
echo "PASS: command line ignored in $((${#CASES[@]} - 1)) cases"
