#!/usr/bin/env bash
# CPU share of the port bench's window (verdan-bench) on a display of its own: while idle
# beside a receiving copy, and while a burst with step delay 0 runs between two headless
# copies (verdan_peer). Prints the share of one core for each.
# Usage: bench_portbench_cpu.sh <bin folder> [idle seconds, 10]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../tests/desktop/x_session.sh"
bin=$(realpath "$1")
idle_seconds=${2:-10}
pulses=2000000 # about 8 s at step 0

x_session_begin
x_start_display
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
ticks=$(getconf CLK_TCK)

cpu_ticks() { # utime + stime of a process
  local stat
  stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo $((fields[11] + fields[12]))
}
share() { # ticks, seconds
  awk -v t="$1" -v s="$2" -v hz="$ticks" 'BEGIN{printf "%.2f %%", 100 * t / hz / s}'
}

"$bin/verdan_peer" --receive RX1 --timeout 600 >"$work/receiver.log" &
x_track $!
for _ in $(seq 100); do grep -qx ready "$work/receiver.log" && break; sleep 0.1; done
"$bin/verdan-bench" >"$work/bench.log" 2>&1 &
bench=$!
x_track $bench
x_wait_window '^VERDAN port bench$' >/dev/null || fail "the bench shows no window"
sleep 2

before=$(cpu_ticks $bench)
start=$(date +%s.%N)
sleep "$idle_seconds"
idle=$(($(cpu_ticks $bench) - before))
idle_time=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN{print b - a}')

before=$(cpu_ticks $bench)
start=$(date +%s.%N)
"$bin/verdan_peer" --receive OFF --send $pulses --tx-delay 0 --single-burst --timeout 120 >"$work/sender.log"
busy=$(($(cpu_ticks $bench) - before))
busy_time=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN{print b - a}')
sleep 0.5
echo "verdan-bench window, 2 s span, beside a copy in RX1"
echo "  idle for $idle_seconds s:                            $(share $idle "$idle_time") of one core"
printf '  during a %d-pulse burst at step 0 (%.1f s):  %s of one core\n' $pulses "$busy_time" \
  "$(share $busy "$busy_time")"
