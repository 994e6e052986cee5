#!/usr/bin/env bash
# Two copies of the real program on one virtual port, driven by real mouse clicks as a person
# would: "TRX2" in the first copy starts the second, the first switches its receiver off and
# sends the initial burst of 15 pulses, the second receives it in the given mode (RX1 by its
# timer, or RX2 in its loop, where the session's end is seen by ticks dispatched inside the
# loop) and saves its log. The
# log file must hold exactly the one session line, in cp1251 with CR LF, and a second save a
# while later must find no further session (a burst whose echoes went astray is repeated).
# Usage: two_copies.sh <verdan executable> RX1|RX2 [<picture of both windows after the burst>]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
program=$(realpath "$1")
mode=$2
picture=${3:-}
[[ "$mode" == RX1 || "$mode" == RX2 ]] || fail "the receive mode is RX1 or RX2, not $mode"

# Places in the window's client area: the control's parent's origin plus a point inside it.
TRX2_BUTTON=(284 16)          # SpeedButton8 in Panel1: 266,8 37x17
RECEIVER_RX2=(83 168)         # RadioButton2 in GroupBox1 (7,29): 61,131 47x17
RECEIVER_OFF=(134 168)        # RadioButton3 in GroupBox1 (7,29): 114,131 45x17
TX_BUTTON=(181 310)           # SpeedButton2 in GroupBox2 (8,266): 158,34 31x21
SAVE_BUTTON=(311 57)          # SpeedButton5 in GroupBox1 (7,29): 293,17 22x22
FIRST_COPY_CAPTION="VERDAN - Первая копия"
BURST_SECONDS=3.5             # 2 x 15 steps of 70 ms, and a margin
REPEAT_SECONDS=3.5            # a repeat: 300 ms pause, then 2 x 15 steps of 85 ms

x_session_begin iconv cmp
x_start_display

expect_geometry() { # window, expected "left,top,width,height", which copy
  local geometry
  geometry=$(x_geometry "$1")
  [[ "$geometry" == "$2" ]] || fail "the $3 window is at $geometry, not $2"
}

wait_for_file() {
  for _ in $(seq 50); do
    [[ -s "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

cd "$work"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
"$program" >"$work/first.log" 2>&1 &
first_pid=$!
x_track "$first_pid"

first=$(x_wait_window '^VERDAN$') || { cat "$work/first.log"; fail "the first copy shows no window"; }
expect_geometry "$first" "204,103,349,383" "first"
sleep 0.5 # the first paint

x_click "$first" "${TRX2_BUTTON[@]}"

# The second copy runs detached from the first, in the first one's current directory.
if ! second=$(x_wait_window '^VERDAN$'); then
  for pid in $(x_processes_of "$program" "$work"); do x_track "$pid"; done
  fail "TRX2 started no second copy with a window VERDAN"
fi
second_pid=$(xdotool getwindowpid "$second")
x_track "$second_pid"
[[ "$second_pid" != "$first_pid" && "$(readlink "/proc/$second_pid/exe")" == "$program" &&
  "$(readlink "/proc/$second_pid/cwd")" == "$work" ]] ||
  fail "the window VERDAN belongs to process $second_pid, not to a second copy in $work"
caption=$(xdotool getwindowname "$first")
[[ "$caption" == "$FIRST_COPY_CAPTION" ]] || fail "the first copy's caption is \"$caption\""
expect_geometry "$first" "424,103,349,383" "first"
expect_geometry "$second" "204,103,349,383" "second"
sleep 0.5
if xdotool search --name '^ERROR$' >/dev/null 2>&1; then
  fail "a box ERROR is shown: a copy found no ready connection"
fi

# The second copy lies on top and covers the first one's left part; the points used in the
# first lie to the right of it.
if [[ "$mode" == RX2 ]]; then
  x_click "$second" "${RECEIVER_RX2[@]}"
  sleep 0.2
fi
x_click "$first" "${RECEIVER_OFF[@]}"
sleep 0.2
x_click "$first" "${TX_BUTTON[@]}"
sleep "$BURST_SECONDS"

x_click "$second" "${SAVE_BUTTON[@]}"
log="$work/RX_Lod.txt"
wait_for_file "$log" || fail "the second copy wrote no RX_Lod.txt into $work"

{ printf '%s' " Принят код 15" | iconv -f UTF-8 -t CP1251; printf '\r\n'; } >"$work/expected-tail"
check_log() {
  local size expected_size
  size=$(stat -c %s "$log")
  expected_size=$((8 + $(stat -c %s "$work/expected-tail")))
  if ((size != expected_size)) || ! head -c 8 "$log" | grep -qE '^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]$' ||
    ! tail -c +9 "$log" | cmp -s - "$work/expected-tail"; then
    echo "RX_Lod.txt holds:"
    od -c "$log" | head -n 20
    fail "$1"
  fi
}
check_log "RX_Lod.txt is not the one line \"hh:mm:ss Принят код 15\" in cp1251 with CR LF"

[[ -n "$picture" ]] && import -window root -crop 589x403+194+93 "$picture"

cp "$log" "$work/first-save"
sleep "$REPEAT_SECONDS"
x_click "$second" "${SAVE_BUTTON[@]}"
sleep 0.5
check_log "a further session arrived after the burst (was the burst repeated?)"

x_alive "$first_pid" || fail "the first copy ended"
x_alive "$second_pid" || fail "the second copy ended"
echo "PASS: two copies, burst of 15 received in $mode and saved: $(head -c 8 "$log") Принят код 15"
