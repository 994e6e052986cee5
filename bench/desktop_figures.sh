#!/usr/bin/env bash
# Prints the performance figures of VERDAN: the headless benchmarks, then the real program on
# a display of its own (Xvfb): the tick rate of its 1 ms timers, the CPU share and resident
# memory of one idle copy in RX1, and the time from start to a mapped window.
#
#   bash bench/desktop_figures.sh [<bin folder>] [--quick]
#
# <bin folder> defaults to build/bin; --quick leaves out the two-copy scan (about 2 minutes).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/tests/desktop/x_session.sh"
bin="$repo/build/bin"
quick=""
for argument in "$@"; do
  case "$argument" in
    --quick) quick=1 ;;
    *) bin=$(realpath "$argument") ;;
  esac
done
for program in verdan bench_port bench_receiver bench_form_timers bench_startup bench_two_copies; do
  [[ -x "$bin/$program" ]] || fail "$bin/$program is not built"
done
IDLE_SECONDS=10

x_session_begin
cd "$work"

section() { printf '\n== %s\n' "$*"; }
# Name and real time of the benchmarks that match the filter.
google_bench() {
  "$bin/$1" --benchmark_filter="$2" --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 && $1 != "" {gsub(/"/, "", $1); printf "  %-48s %10.1f %s\n", $1, $3, $5}'
}

section "register access on the virtual port (bench_port)"
google_bench bench_port 'BM_ReadRegister|BM_WriteRegister'

section "one PollReceiver on the virtual port (bench_receiver)"
google_bench bench_receiver 'BM_PollReceiver'

section "RX2 loop at delay 0, Qt dispatch after every poll (bench_receiver)"
"$bin/bench_receiver" --benchmark_filter='RunLoopReceiver_Delay0' 2>/dev/null |
  grep -o 'polls_per_s=[0-9.k]*\|us_per_poll=[0-9.]*' | sed 's/^/  /'

x_start_display

section "1 ms timers in the real window under Xvfb (bench_form_timers)"
(cd "$bin" && QT_QPA_PLATFORM=xcb ./bench_form_timers 5) | sed 's/^/  /'

section "one idle copy in RX1 under Xvfb, ${IDLE_SECONDS} s"
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$bin/verdan" >"$work/verdan.log" 2>&1 &
pid=$!
x_track "$pid"
x_wait_window '^VERDAN$' >/dev/null || { cat "$work/verdan.log"; fail "no window VERDAN"; }
sleep 1
cpu_ticks() { read -r line <"/proc/$pid/stat"; set -- ${line##*) }; echo $((${12} + ${13})); }
ticks_per_second=$(getconf CLK_TCK)
before=$(cpu_ticks)
started=$(date +%s%N)
sleep "$IDLE_SECONDS"
after=$(cpu_ticks)
ended=$(date +%s%N)
awk -v t=$((after - before)) -v hz="$ticks_per_second" -v ns=$((ended - started)) \
  'BEGIN {printf "  CPU (utime+stime): %.2f s in %.2f s = %.1f%% of one core\n", t / hz, ns / 1e9, 100 * t / hz / (ns / 1e9)}'
awk '/^VmRSS|^VmHWM/ {printf "  %s %.1f MB\n", $1, $2 / 1024}' "/proc/$pid/status"
x_end_process "$pid"

section "start to mapped window under Xvfb, fresh runtime folder each time (bench_startup)"
"$bin/bench_startup" "$bin/verdan" 9 | sed 's/^/  /'

if [[ -z "$quick" ]]; then
  section "fastest clean burst between two headless copies (bench_two_copies)"
  (cd "$bin" && ./bench_two_copies 2>/dev/null) | sed 's/^/  /'
fi
