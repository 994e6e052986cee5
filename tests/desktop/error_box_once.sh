#!/usr/bin/env bash
# One error box for one fault, and the receiver goes on under it. A headless copy of the
# program logic on the same virtual port sends a burst to the real program, whose receiver
# (RX1) has a count field that holds no number:
#   session  the session count Edit4 fails at every poll of the session; the box opens at the
#            session's start and stays open, and every pulse is still counted and answered
#            under it: the sender counts all its echoes;
#   pulse    the pulse count Edit3 fails at every pulse; the box is dismissed in the middle of
#            the burst, and the pulses after that bring no further box.
# Every box ever shown is noted by its window.
# Usage: error_box_once.sh <verdan executable> <verdan_peer> session|pulse [<picture>]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
program=$(realpath "$1")
peer=$2
field=$3
picture=${4:-}

EDIT3=(70 202)  # Edit3 in GroupBox1 (7,29): 32,163 62x21
EDIT4=(120 202) # Edit4 in GroupBox1 (7,29): 98,163 44x21
case "$field" in
session) click=("${EDIT4[@]}") pulses=20 step=20 ;;
pulse) click=("${EDIT3[@]}") pulses=30 step=50 ;;
*) fail "the failing field is session or pulse, not $field" ;;
esac

x_session_begin
x_start_display
cd "$work"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb

"$program" >"$work/program.log" 2>&1 &
pid=$!
x_track "$pid"
window=$(x_wait_window '^VERDAN$') || { cat "$work/program.log"; fail "no window VERDAN"; }
sleep 0.5 # the first paint
xdotool windowfocus --sync "$window"
x_click "$window" "${click[@]}"
xdotool key ctrl+a
xdotool type x

# The error report is captioned with the application title, as the main window is.
seen="$work/boxes"
: >"$seen"
(
  while :; do
    xdotool search --onlyvisible --name '^VERDAN$' 2>/dev/null | grep -vx "$window" >>"$seen" || true
    sleep 0.05
  done
) &
x_track $!
boxes() { sort -u "$seen" | grep -c . || true; }
wait_box() {
  for _ in $(seq 50); do
    (($(boxes) > 0)) && return 0
    sleep 0.1
  done
  fail "no error box appeared"
}

"$peer" --receive OFF --send "$pulses" --tx-delay "$step" --single-burst --timeout 30 >"$work/peer.out" \
  2>"$work/peer.err" &
peer_pid=$!
x_track "$peer_pid"
wait_box
box=$(sort -u "$seen" | head -n1)
if [[ "$field" == pulse ]]; then
  sleep 0.3
  x_alive "$peer_pid" || fail "the burst ended before the box could be dismissed"
  xdotool windowfocus --sync "$box"
  xdotool key Return
fi
wait "$peer_pid" || { cat "$work/peer.err"; fail "the peer's burst did not end"; }
sleep 0.5
[[ -n "$picture" ]] && import -window root -crop 700x500+100+50 "$picture"
echo=$(sed -n 's/^echo=//p' "$work/peer.out")
if [[ "$field" == session ]]; then
  [[ "$echo" == "$pulses" ]] || fail "under the open box $echo of $pulses pulses were answered"
  xdotool windowfocus --sync "$box"
  xdotool key Return
  sleep 0.5
fi
(($(boxes) == 1)) || fail "$(boxes) error boxes were shown for one fault"
x_alive "$pid" || fail "the program ended"
echo "PASS: one error box for the failing $field count; $echo of $pulses pulses answered"
