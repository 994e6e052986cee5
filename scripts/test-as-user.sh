#!/usr/bin/env bash
# Runs the whole suite once more as an ordinary user, since most people run the tests as
# themselves and some faults show only there (what root may do that a user may not).
# Needs root: it makes a throwaway account, copies the working tree into a folder of that
# account and runs scripts/test there, with a home and a temporary folder of its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [[ $(id -u) -ne 0 ]]; then
  echo "test-as-user: skipped: needs root to make the throwaway account (you are already an ordinary user)"
  exit 0
fi
user=verdan-test
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi
work=$(mktemp -d /tmp/verdan-as-user.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/home" "$work/tmp"
# The tree as it is, uncommitted changes included, without build folders.
git ls-files --cached --others --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$work/src"
chown -R "$user:$user" "$work"
chmod 0755 "$work"
echo "=== the whole suite again, as the ordinary user $user ($(id -u "$user")) ==="
setpriv --reuid="$user" --regid="$user" --clear-groups \
  env -u XDG_RUNTIME_DIR -u DISPLAY -u XAUTHORITY HOME="$work/home" TMPDIR="$work/tmp" USER="$user" LOGNAME="$user" \
  bash -c 'cd "$1" && bash scripts/test' _ "$work/src"
echo "=== the suite passed as the ordinary user $user ==="
