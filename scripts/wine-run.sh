#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own, without display or network, and
# creates that prefix on first use. The emulator of the Windows cross build.
# Usage: wine-run.sh PREFIX PROGRAM.exe [ARGUMENT...]
#        wine-run.sh PREFIX --init     only create the prefix
set -euo pipefail
wine=/usr/lib/wine/wine64
prefix=$1
shift
[[ -x "$wine" ]] || { echo "wine-run.sh: $wine is missing (Debian package wine64)" >&2; exit 1; }

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko download prompt, no window of any kind.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# Several programs may start at once on a fresh prefix; only one creates it.
if [[ ! -f "$prefix/system.reg" ]]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f "$prefix/system.reg" ]]; then
      "$wine" wineboot --init >/dev/null 2>&1
      # Until the boot's own server has written the registry and gone.
      WINEPREFIX=$prefix /usr/lib/wine/wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
[[ "${1:-}" == --init ]] && exit 0

# The first program of a server starts Wine's own background processes (services and the
# like), which inherit its output and outlive it. Whoever reads the output through a pipe
# (CTest) would wait for them, so the output goes to files and is passed on at the end.
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
status=0
"$wine" "$@" </dev/null >"$output" 2>"$errors" || status=$?
cat "$output"
cat "$errors" >&2
exit "$status"
