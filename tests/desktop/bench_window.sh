#!/usr/bin/env bash
# The port bench's window beside two copies of the real program: "TRX2" starts the second
# copy, the first sends the initial burst of 15 pulses, the second receives it, and the bench
# shows the traces; a click on the lower half of Pin 11's row sets Busy low on the port,
# which a headless bench recording at the same time sees. Before any copy runs, the bench
# says that the port is not running and waits for it.
# Usage: bench_window.sh <verdan> <verdan-bench> [<picture of the screen after the burst>]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
program=$(realpath "$1")
bench=$(realpath "$2")
picture=${3:-}

TRX2_BUTTON=(284 16)
RECEIVER_OFF=(134 168)
TX_BUTTON=(181 310)
BURST_SECONDS=3.5
# In the bench's window of 1100x560: the button in the middle of the page without a port, and
# the lower half of Pin 11's row (row 11 of 24 px under the two tool bars, 59 px).
WAIT_BUTTON=(549 315)
PIN11_LOW=(600 317)
ZOOM_OUT=(268 14) # the span goes from 2 s to 5 s, which holds the burst

x_session_begin
X_SCREEN=1920x1080x24 x_start_display
cd "$work"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb

"$bench" >"$work/bench.log" 2>&1 &
x_track $!
bench_window=$(x_wait_window '^VERDAN port bench$') || { cat "$work/bench.log"; fail "the bench shows no window"; }
xdotool windowmove --sync "$bench_window" 790 60
xdotool windowsize --sync "$bench_window" 1100 560
sleep 0.5
import -window "$bench_window" "$work/not-running.png"
[[ -e "$work/runtime/verdan/LptAccessAgent.port" ]] && fail "the bench created the port"
x_click "$bench_window" "${WAIT_BUTTON[@]}"

"$program" >"$work/first.log" 2>&1 &
x_track $!
first=$(x_wait_window '^VERDAN$') || fail "the first copy shows no window"
sleep 0.5
x_click "$first" "${TRX2_BUTTON[@]}"
for _ in $(seq 50); do
  [[ "$(xdotool getwindowname "$first")" == "VERDAN - Первая копия" ]] && break
  sleep 0.1
done
second=$(x_wait_window '^VERDAN$') || fail "TRX2 started no second copy"
x_track "$(xdotool getwindowpid "$second")"
sleep 0.5

"$bench" --vcd "$work/burst.vcd" --seconds 6 >"$work/recorder.log" 2>&1 &
recorder=$!
x_track $recorder
for _ in $(seq 50); do grep -q '^recording' "$work/recorder.log" && break; sleep 0.1; done
x_click "$bench_window" "${ZOOM_OUT[@]}"
x_click "$first" "${RECEIVER_OFF[@]}"
sleep 0.2
x_click "$first" "${TX_BUTTON[@]}"
sleep "$BURST_SECONDS"

x_click "$bench_window" "${PIN11_LOW[@]}"
sleep 1
[[ -n "$picture" ]] && import -window root -crop 1710x580+190+50 "$picture"
wait "$recorder" || fail "the recording bench failed: $(cat "$work/recorder.log")"

falls=$(awk '/ pin14_nAutoFd /{id=$4} /^#/{next} id && $0=="0"id{n++} END{print n+0}' "$work/burst.vcd")
[[ "$falls" -eq 15 ]] || fail "the recording shows $falls falling edges on Pin 14, not 15"
busy=$(awk '/ pin11_Busy /{id=$4} id && $0=="0"id{n++} END{print n+0}' "$work/burst.vcd")
[[ "$busy" -eq 1 ]] || fail "the click on Pin 11's row did not set Busy low (seen $busy times)"
echo "PASS: bench window beside two copies, 15 pulses on Pin 14, Pin 11 set by a click"
