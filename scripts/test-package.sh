#!/usr/bin/env bash
# Makes the Debian package from the Linux build (CPack), checks it with lintian and the
# validators of its desktop entry, metadata and manual page, installs it with dpkg into a
# fresh root of its own, starts the installed program under Xvfb from another folder,
# checks its window and its driver image, and removes the package again. dpkg works on that
# root only (under fakeroot for an ordinary user), so the machine itself is not touched.
# Called by scripts/test after the Linux suite, which has built ./build.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source tests/desktop/x_session.sh
build=$PWD/build

x_session_begin cpack dpkg dpkg-deb dpkg-query lintian appstreamcli desktop-file-validate man
as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v fakeroot >/dev/null || fail "fakeroot is not installed"
  as_root=(fakeroot)
fi

# --- the package ---
cmake --build --preset default --target verdan x_close_window verdan_compressed_docs >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(echo "$build"/package/verdan_*_amd64.deb)
[[ -f "$deb" ]] || fail "cpack made no package"
echo "package: $deb, $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for library in libc6 libqt6widgets6; do
  [[ ", $depends" == *", $library "* ]] || fail "the dependencies computed from the binaries lack $library"
done

# lintian dislikes being run as root and says so on its error output; its exit status is not
# 0 when it finds an error.
lintian_status=0
lintian --show-overrides "$deb" >"$work/lintian.log" 2>"$work/lintian.err" || lintian_status=$?
if [[ -s "$work/lintian.log" ]]; then
  echo "lintian (O: a finding overridden by the package, with its reason):"
  sed 's/^/  /' "$work/lintian.log"
else
  echo "lintian: no findings"
fi
grep -v 'running with root privileges' "$work/lintian.err" || true
((lintian_status == 0)) || fail "lintian found errors (exit status $lintian_status)"

# --- the fresh root: a dpkg database that knows the dependencies as installed here ---
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates"
: >"$admin/available"
: >"$admin/status"
for dependency in $(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/[[:space:]]//g' | sort -u); do
  dpkg-query -s "$dependency" >>"$admin/status" 2>/dev/null ||
    fail "the dependency $dependency is not installed on this machine"
  echo >>"$admin/status"
  arch=$(dpkg-query -W -f='${Architecture}' "$dependency")
  : >"$admin/info/$dependency.list"
  : >"$admin/info/$dependency:$arch.list"
done
dpkg_root=("${as_root[@]}" dpkg --root="$root" --force-not-root --log="$work/dpkg.log")
"${dpkg_root[@]}" -i "$deb" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log"; fail "dpkg could not install the package"; }
[[ "$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' verdan)" == "ii " ]] ||
  fail "dpkg does not list the package as installed"

for file in bin/verdan bin/LPTWDMIO.SYS share/applications/verdan.desktop \
  share/icons/hicolor/32x32/apps/verdan.png share/icons/hicolor/scalable/apps/verdan.svg \
  share/metainfo/org.example.verdan.metainfo.xml share/man/man1/verdan.1.gz \
  share/doc/verdan/copyright share/doc/verdan/changelog.gz; do
  [[ -f "$root/usr/$file" ]] || fail "/usr/$file is not installed"
done
[[ -x "$root/usr/bin/verdan" ]] || fail "/usr/bin/verdan is not executable"
cmp -s "$root/usr/bin/LPTWDMIO.SYS" "$build/bin/LPTWDMIO.SYS" ||
  fail "the installed driver image differs from the one the build made"
desktop-file-validate "$root/usr/share/applications/verdan.desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.verdan.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "the AppStream metadata does not validate"; }
man_warnings=$(man --warnings -E UTF-8 -l "$root/usr/share/man/man1/verdan.1.gz" 2>&1 >/dev/null)
[[ -z "$man_warnings" ]] || fail "the manual page has warnings: $man_warnings"

# --- the installed program, started from another folder ---
x_start_display
x_start_installed "$root/usr/bin/verdan"
import -window "$window" "$build/package/installed-window.png"
# The driver it registered and started is the image beside it in the fresh root.
registration="$work/runtime/verdan/lptwdmio.service"
[[ -f "$registration" ]] || fail "the program registered no driver service"
grep -qF "$root/usr/bin/LPTWDMIO.SYS" "$registration" ||
  fail "the registered driver image is not the installed one: $(cat "$registration")"
[[ -e "$work/runtime/verdan/LptAccessAgent.port" ]] || fail "the driver offers no virtual port"

"$build/bin/x_close_window" "$window" || fail "could not ask the window to close"
x_wait_exit "$pid" 5 || fail "the program still runs 5 s after its window was asked to close"
status=0
wait "$pid" || status=$?
((status == 0)) || fail "the program ended with exit code $status"
[[ ! -e "$registration" ]] || fail "the driver service is still registered after the end"
cd "$work"

# --- removal ---
"${dpkg_root[@]}" -r verdan >"$work/dpkg-remove.log" 2>&1 ||
  { cat "$work/dpkg-remove.log"; fail "dpkg could not remove the package"; }
left=$(find "$root" -path "$admin" -prune -o ! -type d -print)
[[ -z "$left" ]] || fail "files left after removal: $left"
echo "PASS: package built, lintian without errors, installed into $root, started from another folder" \
  "(window VERDAN, driver image beside it registered and started), closed, removed"
