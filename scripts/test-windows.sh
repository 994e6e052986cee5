#!/usr/bin/env bash
# Cross-builds the port, the system interfaces, the signals and their tests for 64-bit
# Windows (mingw-w64) and runs the tests under Wine, in a Wine prefix of their own inside
# the build folder: no display, no network. Called by scripts/test after the Linux suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=$PWD/build-windows
prefix=$build/wine-prefix

cmake --preset windows >/dev/null
# The prefix exists before the first test program starts (test discovery included).
bash scripts/wine-run.sh "$prefix" --init

# One Wine server for the whole run: without it every program start waits for a server of
# its own to come up and, at the end, to linger and go.
WINEPREFIX=$prefix /usr/lib/wine/wineserver --foreground --persistent &
server=$!
# A server that is merely killed leaves Wine's own processes of the prefix (services, device
# hosts) running for good, so the server is first asked to end them and itself; it is then
# waited for by its pid, and killed by it if it does not go.
end_server() {
  kill -0 "$server" 2>/dev/null || return 0
  WINEPREFIX=$prefix /usr/lib/wine/wineserver --kill 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap end_server EXIT
sleep 0.2
# It ends at once when a server of this prefix runs already (another run in this folder).
kill -0 "$server" 2>/dev/null ||
  echo "note: a Wine server of $prefix was running already; the tests use that one"

cmake --build --preset windows
echo "not built for Windows: the POSIX tests of the log file save and of the program search, and everything with a window"
ctest --preset windows
