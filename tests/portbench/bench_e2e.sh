#!/usr/bin/env bash
# The port bench against headless copies of the program on a fresh virtual port.
#   bench_e2e.sh <bin folder> vcd_burst|plug|input_pins|bad_input
# vcd_burst   a 1000-pulse burst at step delay 0 between two copies, recorded by
#             verdan-bench --vcd, read by sigrok-cli (1000 falling edges on Pin 14, the session
#             line on Pin 16 high over the burst) and by GTKWave's vcd2fst (no warnings)
# plug        one copy receives its own burst of 15 through the self-loop plug, and nothing
#             with the plug out
# input_pins  input pins set by the bench, seen by the receiver in "ВХОДЫ" at pin level
#             (Busy, Pin 11, through the port's inversion)
# bad_input   an unwritable VCD path and unknown options
set -euo pipefail
bin=$(realpath "$1")
case_name=$2
bench="$bin/verdan-bench"
peer="$bin/verdan_peer"

fail() {
  echo "FAIL: $*"
  exit 1
}

work=$(mktemp -d)
chmod 700 "$work"
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
pids=()
cleanup() {
  local status=$? pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

wait_for_line() { # file, line, seconds
  for _ in $(seq $(($3 * 20))); do
    grep -qx "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# A copy that starts the driver and ends at once; the virtual port stays.
start_port() {
  "$peer" --receive OFF --timeout 0.1 >/dev/null
}

case "$case_name" in
vcd_burst)
  for tool in sigrok-cli vcd2fst fst2vcd; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  "$peer" --receive RX1 --timeout 60 >"$work/receiver.log" &
  pids+=($!)
  wait_for_line "$work/receiver.log" ready 10 || fail "the receiver did not start"
  "$bench" --vcd "$work/burst.vcd" --seconds 4 >"$work/bench.log" &
  bench_pid=$!
  pids+=($bench_pid)
  wait_for_line "$work/bench.log" 'recording $378 for 4 s' 10 || fail "the bench did not start recording"
  "$peer" --receive OFF --send 1000 --tx-delay 0 --single-burst --timeout 30 >"$work/sender.log"
  grep -qx sent=1000 "$work/sender.log" || fail "the sender did not send 1000 pulses: $(cat "$work/sender.log")"
  wait "$bench_pid" || fail "verdan-bench failed: $(cat "$work/bench.log")"
  grep -qx lost=0 "$work/bench.log" || fail "the bench lost changes: $(cat "$work/bench.log")"

  # sigrok-cli: compress shortens the idle stretches so that 4 s at 1 ns stay small; the edge
  # counter gives each edge with its sample number.
  edges() { # channel, rising|falling
    sigrok-cli -i "$work/burst.vcd" -I vcd:compress=1000 -P "counter:data=$1:data_edge=$2" \
      -A counter=edge_counts --protocol-decoder-samplenum 2>"$work/sigrok.err" |
      sed -n 's/^[0-9]*-\([0-9]*\) counter-1: [0-9]*$/\1/p'
  }
  mapfile -t falls < <(edges pin14_nAutoFd falling)
  [[ ${#falls[@]} -eq 1000 ]] || fail "sigrok-cli finds ${#falls[@]} falling edges on Pin 14, not 1000"
  mapfile -t session_rises < <(edges pin16_nInit rising)
  mapfile -t session_falls < <(edges pin16_nInit falling)
  [[ ${#session_rises[@]} -eq 1 && ${#session_falls[@]} -eq 1 ]] ||
    fail "Pin 16 rises ${#session_rises[@]} and falls ${#session_falls[@]} times, not once each"
  # The first step drops Pin 14 and then raises the session; the last one ends it.
  ((session_rises[0] >= falls[0] && session_rises[0] < falls[1])) ||
    fail "the session line rises at sample ${session_rises[0]}, not within the burst's first step"
  ((session_falls[0] > falls[999])) ||
    fail "the session line falls at sample ${session_falls[0]}, before Pin 14's last falling edge"

  # GTKWave's converter: no message at all, and the same 1000 falling edges after a round trip.
  vcd2fst "$work/burst.vcd" "$work/burst.fst" >"$work/vcd2fst.log" 2>&1 || fail "vcd2fst failed: $(cat "$work/vcd2fst.log")"
  [[ ! -s "$work/vcd2fst.log" ]] || fail "vcd2fst warns: $(cat "$work/vcd2fst.log")"
  pin14=$(grep -m1 ' pin14_nAutoFd ' "$work/burst.vcd" | cut -d' ' -f4)
  round_trip=$(fst2vcd "$work/burst.fst" | grep -cxF "0$pin14")
  [[ "$round_trip" -eq 1000 ]] || fail "after vcd2fst and fst2vcd Pin 14 falls $round_trip times"
  echo "PASS: bench VCD of a 1000-pulse burst read by sigrok-cli and vcd2fst"
  ;;

plug)
  start_port
  receive_own_burst() {
    "$peer" --receive RX1 --rx-register ВХОДЫ --rx-bit 128 --rx-invert 1 --send 15 --single-burst \
      --sessions 1 --timeout 20 >"$work/copy.log"
    sed -n 's/^log=[0-9:]* //p' "$work/copy.log"
  }
  "$bench" --plug self
  got=$(receive_own_burst)
  [[ "$got" == "Принят код 15" ]] || fail "with the self-loop plug in the copy logged '$got'"
  "$bench" --plug out
  got=$(receive_own_burst)
  [[ "$got" == "Принят код 0" ]] || fail "with the plug out the copy logged '$got'"
  echo "PASS: bench plug, one copy counts its own burst through it"
  ;;

input_pins)
  start_port
  # The pin low from the start, then high, low, high, low: two rising edges at the pin. A
  # receiver that read the bit without the port's inversion would find its signal true at
  # the start and count three.
  for setting in "11 128" "10 64"; do
    read -r pin bit <<<"$setting"
    "$bench" --pin "$pin=low"
    "$peer" --receive RX1 --rx-register ВХОДЫ --rx-bit "$bit" --rx-invert 0 --timeout 2 >"$work/copy.log" &
    copy=$!
    pids+=($copy)
    wait_for_line "$work/copy.log" ready 10 || fail "the copy did not start"
    for level in high low high low; do
      sleep 0.2
      "$bench" --pin "$pin=$level"
    done
    wait "$copy"
    grep -qx pulses=2 "$work/copy.log" ||
      fail "Pin $pin low, then high, low, high, low: the receiver (ВХОДЫ, bit $bit) counted $(grep pulses= "$work/copy.log")"
    "$bench" --pin "$pin=high"
  done
  echo "PASS: bench input pins seen by the receiver at their level, Pin 11 through the inversion"
  ;;

bad_input)
  start_port
  expect_error() { # expected text, arguments...
    local expected=$1 status=0
    shift
    "$bench" "$@" >"$work/out.log" 2>"$work/err.log" || status=$?
    ((status != 0)) || fail "verdan-bench $* succeeded"
    grep -qF "$expected" "$work/err.log" || fail "verdan-bench $*: '$(cat "$work/err.log")' does not say '$expected'"
  }
  expect_error "Unknown option 'frobnicate'" --frobnicate
  expect_error "Unknown option 'x'" --vcd "$work/a.vcd" --seconds 1 -x
  expect_error "the folder $work/missing does not exist" --vcd "$work/missing/a.vcd" --seconds 0.2
  mkdir "$work/folder"
  expect_error "Cannot write the VCD file $work/folder: it is a folder" --vcd "$work/folder" --seconds 0.2
  if ((EUID != 0)); then
    mkdir -m 500 "$work/locked"
    expect_error "the folder $work/locked is not writable" --vcd "$work/locked/a.vcd" --seconds 0.2
  else
    echo "note: the read-only folder case is left out as root, who may write anywhere"
  fi
  [[ -z "$(find "$work" -name '*.vcd' -o -name '*.vcd.*')" ]] || fail "a partial file was left: $(find "$work" -name '*.vcd*')"
  expect_error "Invalid value 'soon' for --seconds" --vcd "$work/a.vcd" --seconds soon
  expect_error "Invalid --pin '14=low'" --pin 14=low
  expect_error "Unknown plug 'loop'" --plug loop
  expect_error "Unknown base '3bd'" --base 3bd --plug out
  # Without a running port the bench says so and creates none.
  export XDG_RUNTIME_DIR="$work/empty"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  expect_error "The virtual port is not running" --vcd "$work/a.vcd" --seconds 0.2
  [[ ! -e "$XDG_RUNTIME_DIR/verdan/LptAccessAgent.port" ]] || fail "the bench created a port"
  echo "PASS: bench bad input named in clear errors, no file left"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
