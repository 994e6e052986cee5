# Shared by the scripts that drive the real program on a display of their own (source it).
#
# x_session_begin    makes $work (mode 0700, with $work/runtime for XDG_RUNTIME_DIR) and ends
#                    every process started through it when the script exits, by its pid, also
#                    on failure; $work is removed unless KEEP_WORK is set
# x_start_display    starts Xvfb on a free display (screen $X_SCREEN, 1280x800x24 unless set)
#                    and exports DISPLAY
# x_track PID        has PID ended at the exit as well (a process the script did not start)
# x_wait_window RE [SECONDS]   prints the id of the first visible window whose name matches RE
# x_geometry WIN     prints "left,top,width,height" of the window's client area on the screen
# x_click WIN X Y    a real mouse click at X,Y in the window's client area
# x_alive PID        true while PID runs
# x_wait_exit PID [SECONDS]   true once PID has ended, false if it still runs after SECONDS (5)
# x_processes_of PROGRAM FOLDER   prints the pids of the processes that run the file PROGRAM
#                    (a full path) in the current directory FOLDER
# x_start_installed PROGRAM   starts an installed PROGRAM from $work/elsewhere, with
#                    $work/runtime as XDG_RUNTIME_DIR; fails unless its first window is VERDAN
#                    and no box ERROR follows (the connection is ready); sets pid and window
# fail MESSAGE       prints FAIL and the message and exits with status 1
#
# Without a window manager the window's position is the position of its client area.

fail() {
  echo "FAIL: $*"
  exit 1
}

x_session_pids=()

x_track() {
  x_session_pids+=("$1")
}

# A process that has ended but is not yet reaped (a detached one waits for init) counts as ended.
x_alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  [[ "${stat##*) }" != Z* ]]
}

x_wait_exit() {
  local tenths=$(( ${2:-5} * 10 ))
  for _ in $(seq "$tenths"); do
    x_alive "$1" || return 0
    sleep 0.1
  done
  ! x_alive "$1"
}

x_end_process() {
  local pid=$1
  x_alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 30); do
    x_alive "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

x_session_end() {
  local status=$?
  local i
  # Newest first, so that the display goes last.
  for ((i = ${#x_session_pids[@]} - 1; i >= 0; i--)); do
    x_end_process "${x_session_pids[i]}"
  done
  wait 2>/dev/null || true
  if [[ -n "${KEEP_WORK:-}" ]]; then
    echo "work folder kept: $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}

x_session_begin() {
  local tool
  for tool in Xvfb xdotool xwininfo import convert "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed"
  done
  work=$(mktemp -d)
  chmod 700 "$work"
  mkdir -m 700 "$work/runtime"
  trap x_session_end EXIT
  # A signal ends the script through the exit trap too (a closed pipe would kill it silently).
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 141' PIPE
  trap 'exit 143' TERM
}

x_start_display() {
  # Xvfb picks a free display itself and writes its number to the descriptor.
  Xvfb -displayfd 3 -screen 0 "${X_SCREEN:-1280x800x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  x_track $!
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  [[ -s "$work/display" ]] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
}

x_wait_window() {
  local pattern=$1 seconds=${2:-20} window
  window=$(timeout "$seconds" xdotool search --sync --onlyvisible --name "$pattern" 2>/dev/null |
    head -n1) || true
  [[ -n "$window" ]] || return 1
  echo "$window"
}

x_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x","y","w","h}'
}

x_click() {
  local window=$1 x=$2 y=$3 left top
  IFS=, read -r left top _ _ <<<"$(x_geometry "$window")"
  # --sync waits for the pointer to move, which it never does when it is already there.
  if [[ "$(xdotool getmouselocation)" != "x:$((left + x)) y:$((top + y)) "* ]]; then
    xdotool mousemove --sync $((left + x)) $((top + y))
  fi
  xdotool click 1
}

x_processes_of() {
  local proc pid
  for proc in /proc/[0-9]*; do
    if [[ "$(readlink "$proc/exe" 2>/dev/null)" == "$1" &&
      "$(readlink "$proc/cwd" 2>/dev/null)" == "$2" ]]; then
      pid=${proc#/proc/}
      echo "$pid"
    fi
  done
}

x_start_installed() {
  mkdir -p "$work/elsewhere"
  cd "$work/elsewhere"
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$1" >"$work/program.log" 2>&1 &
  pid=$!
  x_track "$pid"
  window=$(x_wait_window '^(VERDAN|ERROR)$') || { cat "$work/program.log"; fail "no window appeared"; }
  sleep 1 # an error box could follow the main window
  if xdotool search --name '^ERROR$' >/dev/null 2>&1; then
    fail "the installed program shows the box ERROR: its connection is not ready"
  fi
  [[ "$(xdotool getwindowname "$window")" == VERDAN ]] || fail "the first window is not VERDAN"
}
