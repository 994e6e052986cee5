#!/usr/bin/env bash
# The program copied alone into a folder without its driver image LPTWDMIO.SYS: the connection
# cannot become ready, so the box "ERROR" must appear; once Return dismisses it the program
# must end by itself within a few seconds.
# Usage: startup_without_driver.sh <verdan executable> [<picture of the box>]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
program=$(realpath "$1")
picture=${2:-}

x_session_begin
x_start_display

mkdir "$work/alone"
cp "$program" "$work/alone/verdan"
[[ ! -e "$work/alone/LPTWDMIO.SYS" ]] || fail "the driver image lies beside the copy"

cd "$work"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$work/alone/verdan" >"$work/program.log" 2>&1 &
pid=$!
x_track "$pid"

box=$(x_wait_window '^ERROR$' 20) || { cat "$work/program.log"; fail "no box ERROR appeared"; }
[[ "$(xdotool getwindowpid "$box")" == "$pid" ]] || fail "the box ERROR belongs to another process"
sleep 1
x_alive "$pid" || fail "the program ended while its box was shown"
if [[ -n "$picture" ]]; then
  import -window "$box" "$picture"
fi

# The text itself ("... код = 2") is not readable from outside; the picture shows it.
IFS=, read -r left top width height <<<"$(x_geometry "$box")"
xdotool mousemove --sync $((left + width / 2)) $((top + height / 2))
xdotool windowfocus --sync "$box"
xdotool key Return

x_wait_exit "$pid" 5 || fail "the program still runs 5 s after the box was dismissed"
status=0
wait "$pid" || status=$?
echo "PASS: box ERROR shown; after Return the program ended by itself with exit code $status"
