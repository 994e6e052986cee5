#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: the program with its
# driver image beside it, a valid desktop entry and its icon. Then starts the installed
# program from another current directory: its connection must be ready (a window "VERDAN"
# and no box "ERROR"), and asking the window to close must end it.
# Usage: installed_program.sh <cmake> <build folder> <x_close_window>
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_session.sh"
cmake=$1
build=$2
close_window=$3

x_session_begin desktop-file-validate
prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

for file in bin/verdan bin/LPTWDMIO.SYS share/applications/verdan.desktop \
  share/icons/hicolor/32x32/apps/verdan.png share/icons/hicolor/scalable/apps/verdan.svg; do
  [[ -f "$prefix/$file" ]] || fail "$file is not installed"
done
[[ -x "$prefix/bin/verdan" ]] || fail "bin/verdan is not executable"

entry="$prefix/share/applications/verdan.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
categories=$(sed -n 's/^Categories=//p' "$entry")
for category in Education Development; do
  [[ ";$categories" == *";$category;"* ]] || fail "the desktop entry lacks the category $category"
done
[[ "$(sed -n 's/^Exec=//p' "$entry")" == verdan ]] || fail "the desktop entry does not start verdan"

# The port bench: its program and its own menu entry.
[[ -x "$prefix/bin/verdan-bench" ]] || fail "bin/verdan-bench is not installed"
bench_entry="$prefix/share/applications/verdan-bench.desktop"
desktop-file-validate "$bench_entry" || fail "the bench's desktop entry does not validate"
[[ "$(sed -n 's/^Exec=//p' "$bench_entry")" == verdan-bench ]] || fail "the bench's desktop entry does not start verdan-bench"
"$prefix/bin/verdan-bench" --version | grep -qx "verdan-bench [0-9.]*" || fail "the installed bench gives no version"
[[ "$(sed -n 's/^Icon=//p' "$entry")" == verdan ]] || fail "the desktop entry does not name the icon"

x_start_display
x_start_installed "$prefix/bin/verdan"
geometry=$(x_geometry "$window")
[[ "$geometry" == "204,103,349,383" ]] || fail "the window is at $geometry, not 204,103,349,383"

"$close_window" "$window" || fail "could not ask the window to close"
x_wait_exit "$pid" 5 || fail "the program still runs 5 s after its window was asked to close"
status=0
wait "$pid" || status=$?
((status == 0)) || fail "the program ended with exit code $status"
echo "PASS: installed into a fresh prefix; started from $work/elsewhere, ready, closed with exit code 0"
