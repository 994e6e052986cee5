#!/usr/bin/env bash
# Closing the real program while one of its busy loops runs: the RX2 receiver loop, or a long
# burst of "TX" at the longest step delay. The window is asked to close as a window manager
# would; the process must then end by itself within a few seconds, and the driver
# registration that this run made must be gone. A headless copy of the program logic on the
# same virtual port shows first that the loop really runs: in RX2 it sends a burst and counts
# the window's echoes; during the window's burst it counts the pulses.
# Usage: close_while_busy.sh <verdan executable> <x_close_window> <verdan_peer> RX2|TX [<picture>]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
program=$(realpath "$1")
close_window=$2
peer=$3
busy=$4
picture=${5:-}
[[ "$busy" == RX2 || "$busy" == TX ]] || fail "the busy loop is RX2 or TX, not $busy"

# Places in the window's client area: the control's parent's origin plus a point inside it.
RECEIVER_RX2=(83 168)     # RadioButton2 in GroupBox1 (7,29): 61,131 47x17
RX2_INDICATOR=16x14+66+161 # RadioButton2's round indicator, as a crop of the client area
TX_COUNT=(90 310)          # Edit2 in GroupBox2 (8,266): 58,34 49x21
TX_BUTTON=(181 310)        # SpeedButton2 in GroupBox2 (8,266): 158,34 31x21
TX_DELAY=(300 313)         # TrackBar2 in GroupBox2 (8,266): 227,35 97x25
PEER_BURST=20              # pulses the peer sends to the receiver in RX2

x_session_begin compare
x_start_display
cd "$work"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
registration="$XDG_RUNTIME_DIR/verdan/lptwdmio.service"

"$program" >"$work/program.log" 2>&1 &
pid=$!
x_track "$pid"
window=$(x_wait_window '^VERDAN$') || { cat "$work/program.log"; fail "no window VERDAN"; }
sleep 0.5 # the first paint
[[ -f "$registration" ]] || fail "the program made no driver registration $registration"
xdotool windowfocus --sync "$window"

# Runs the peer to its end and prints its results.
run_peer() {
  local status=0
  "$peer" "$@" >"$work/peer.out" 2>"$work/peer.err" || status=$?
  cat "$work/peer.out"
  return "$status"
}
result() { sed -n "s/^$1=//p" <<<"$2"; }

if [[ "$busy" == RX2 ]]; then
  import -window "$window" -crop "$RX2_INDICATOR" "$work/rx2-before.png"
  x_click "$window" "${RECEIVER_RX2[@]}"
  sleep 0.3
  import -window "$window" -crop "$RX2_INDICATOR" "$work/rx2-after.png"
  differing=$(compare -metric AE "$work/rx2-before.png" "$work/rx2-after.png" null: 2>&1) || true
  [[ "$differing" != 0 ]] || fail "the click did not check RX2"
  # Only the RX2 loop polls now (Timer4 is off): every echo comes from it.
  results=$(run_peer --receive OFF --send "$PEER_BURST" --tx-delay 20 --single-burst --timeout 20) ||
    { cat "$work/peer.err"; fail "the peer's burst did not end"; }
  echo=$(result echo "$results")
  [[ "$echo" == "$PEER_BURST" ]] ||
    fail "the RX2 loop answered $echo of the peer's $PEER_BURST pulses"
  proof="the RX2 loop answered all $PEER_BURST pulses of a burst"
else
  # The longest step delay (End on the slider) and 1000 pulses: a burst of 200 s.
  x_click "$window" "${TX_DELAY[@]}"
  xdotool key End
  x_click "$window" "${TX_COUNT[@]}"
  xdotool key ctrl+a
  xdotool type 1000
  x_click "$window" "${TX_BUTTON[@]}"
  # The peer listens for a while and then ends on its time limit.
  results=$(run_peer --receive RX1 --timeout 1.5) || { cat "$work/peer.err"; fail "the peer failed"; }
  pulses=$(result pulses "$results")
  ((pulses >= 3)) || fail "the peer counted $pulses pulses of the window's burst in 1.5 s"
  proof="the burst runs: the peer counted $pulses pulses in 1.5 s"
fi
[[ -n "$picture" ]] && import -window "$window" "$picture"
x_alive "$pid" || fail "the program ended before its window was closed"

"$close_window" "$window" || fail "could not ask the window to close"
x_wait_exit "$pid" 5 || fail "the program still runs 5 s after its window was asked to close ($proof)"
status=0
wait "$pid" || status=$?
((status == 0)) || { cat "$work/program.log"; fail "the program ended with exit code $status"; }
[[ ! -e "$registration" ]] || fail "the driver registration is still there after the end"
echo "PASS: closed while $busy ran ($proof): the program ended by itself, registration gone"
