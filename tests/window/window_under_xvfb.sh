#!/usr/bin/env bash
# Starts its own Xvfb, runs the program on it, checks that the window "VERDAN" opens at its
# place and size, and takes a picture of it (and one with a hint shown) for a person to look at.
# Usage: window_under_xvfb.sh <verdan executable> <window picture> [<picture with a hint>]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/x_session.sh"
program=$1
picture=$2
hint_picture=${3:-}

x_session_begin
x_start_display

XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$program" >"$work/program.log" 2>&1 &
program_pid=$!
x_track "$program_pid"

window=$(x_wait_window '^VERDAN$') || { cat "$work/program.log"; fail "no window VERDAN"; }

geometry=$(x_geometry "$window")
[[ "$geometry" == "204,103,349,383" ]] || fail "window at $geometry, not 204,103,349,383"

sleep 1 # let the first paint finish
import -window "$window" "$picture"
colours=$(convert "$picture" -format %k info:)
((colours > 16)) || fail "the picture holds only $colours colours"

if [[ -n "$hint_picture" ]]; then
  # Focus makes the window active (FormActivate: lime hints); then rest the mouse on ComboBox1.
  xdotool windowfocus --sync "$window"
  xdotool mousemove --sync $((204 + 30)) $((103 + 15))
  sleep 2.5
  import -window root -crop 420x440+194+93 "$hint_picture"
fi

x_alive "$program_pid" || { cat "$work/program.log"; fail "the program ended early"; }
echo "PASS: window VERDAN at $geometry, picture in $picture"
