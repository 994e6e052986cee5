#!/usr/bin/env bash
# Where no sound can be played, the two system sounds ring the display's bell in two ways a
# person tells apart: the match beep at the end of a burst rings it once, the warning of a
# further "OFF" twice, a moment apart. The program runs with a sound driver that does not
# exist; a watcher on the test's display notes every ring. The one copy receives its own burst
# in RX1, so the burst matches.
# Usage: bell_without_sound.sh <verdan executable> <x_count_bells>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
program=$(realpath "$1")
count_bells=$2

TX_BUTTON=(181 310)  # SpeedButton2 in GroupBox2 (8,266): 158,34 31x21
OFF_BUTTON=(209 310) # SpeedButton4 in GroupBox2 (8,266): 194,34 31x21

x_session_begin
x_start_display
cd "$work"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb

bells="$work/bells"
"$count_bells" 60 >"$bells" 2>"$work/bells.err" &
x_track $!
for _ in $(seq 50); do
  grep -q '^watching$' "$bells" && break
  sleep 0.1
done
grep -q '^watching$' "$bells" || { cat "$work/bells.err"; fail "the bell watcher did not start"; }

CANBERRA_DRIVER=verdan-no-such-driver "$program" >"$work/program.log" 2>&1 &
pid=$!
x_track "$pid"
window=$(x_wait_window '^VERDAN$') || { cat "$work/program.log"; fail "no window VERDAN"; }
sleep 0.5 # the first paint

rings() { grep -c '^bell ' "$bells" || true; }
# Waits until the bell has rung that many times in all; fails after SECONDS.
wait_rings() {
  local count=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    (($(rings) >= count)) && return 0
    sleep 0.1
  done
  fail "the bell rang $(rings) times, not $count: $3"
}

x_click "$window" "${TX_BUTTON[@]}" # 15 pulses at 70 ms: 2.1 s
wait_rings 1 6 "the burst's match beep"
sleep 0.6
(($(rings) == 1)) || fail "the match beep rang the bell $(rings) times, not once"

x_click "$window" "${OFF_BUTTON[@]}" # taken: no sound
sleep 0.3
(($(rings) == 1)) || fail "the first OFF after the burst rang the bell"
x_click "$window" "${OFF_BUTTON[@]}" # the warning
wait_rings 3 3 "the warning"
sleep 0.6
(($(rings) == 3)) || fail "the warning rang the bell $(($(rings) - 1)) times, not twice"
mapfile -t moments < <(sed -n 's/^bell //p' "$bells")
gap=$((moments[2] - moments[1]))
((gap >= 100 && gap <= 1000)) || fail "the warning's two rings came $gap ms apart"

x_alive "$pid" || fail "the program ended"
echo "PASS: bell once for the match beep, twice ($gap ms apart) for the warning"
