#!/usr/bin/env bash
# The real-port driver against the kernel's own parallel-port drivers: boots a small Linux
# guest under QEMU (TCG, or KVM on request) with emulated ISA ports at 0x378 and
# 0x278, loads parport, parport_pc and ppdev of Debian's kernel, and runs inside it, through
# the program's own connection: the port probe, a table of register accesses against the
# port instructions, two headless copies exchanging a burst, and the start errors.
#
#   bash tests/guest/ppdev_guest.sh [BUILD_DIR] [--figures]
#
# --figures measures instead (ppdev ioctl, batches through the driver process, bursts
# between two copies). The guest's console goes to BUILD_DIR/guest/console.log. Needs no root:
# the kernel comes from /boot or, when that is not readable, from Debian's package.
# Environment: VERDAN_GUEST_TIME_LIMIT (seconds; 300, or 900 with --figures),
# VERDAN_GUEST_CPUS (2), VERDAN_GUEST_ACCEL (tcg), VERDAN_GUEST_APPEND (more kernel
# parameters; BUDGET=S sets the figures' burst budget per receive mode, 60 s by default).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
mode=checks
[[ "${2:-}" == --figures ]] && mode=figures
bin=$build/bin
work=$build/guest
[[ $mode == figures ]] && work=$build/guest-figures
limit=${VERDAN_GUEST_TIME_LIMIT:-$([[ $mode == figures ]] && echo 900 || echo 300)}

fail() {
  echo "ppdev guest: FAILED: $*" >&2
  exit 1
}

for program in verdan_guest_checks verdan_peer lptaccessagent LPTWDMIO.SYS; do
  [[ -e $bin/$program ]] || fail "$bin/$program is missing; build first"
done
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is not installed (package qemu-system-x86)"

# The kernel that linux-image-amd64 depends on.
version=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null |
  grep -o 'linux-image-[0-9][^ ,]*' | head -n 1 | sed 's/^linux-image-//') ||
  true
[[ -n $version ]] || fail "linux-image-amd64 is not installed"
kernel=/boot/vmlinuz-$version
modules=/lib/modules/$version
rm -rf "$work"
mkdir -p "$work"
if [[ ! -r $kernel || ! -d $modules ]]; then
  # Debian may keep /boot root-only; the package itself any user may unpack.
  (cd "$work" && apt-get download -qq "linux-image-$version" >/dev/null) ||
    fail "cannot read $kernel nor download linux-image-$version"
  dpkg-deb -x "$work"/linux-image-"$version"_*.deb "$work/package"
  kernel=$work/package/boot/vmlinuz-$version
  modules=$work/package/lib/modules/$version
fi

# The initramfs: busybox, the three modules (and lp, the printer driver that holds a port),
# the programs with their libraries, and the init script.
root=$work/root
mkdir -p "$root"/{bin,modules,proc,sys,dev,tmp,cfg/verdan,verdan/bin}
cp /bin/busybox "$root/bin/busybox"
for module in drivers/parport/parport drivers/parport/parport_pc drivers/char/ppdev drivers/char/lp; do
  file=$(find "$modules/kernel/${module%/*}" -name "${module##*/}.ko*" | head -n 1)
  [[ -n $file ]] || fail "module ${module##*/} not found under $modules"
  case $file in
  *.xz) xz -dc "$file" >"$root/modules/${module##*/}.ko" ;;
  *.zst) zstd -qdc "$file" >"$root/modules/${module##*/}.ko" ;;
  *) cp "$file" "$root/modules/${module##*/}.ko" ;;
  esac
done
programs=(verdan_guest_checks verdan_peer lptaccessagent)
[[ $mode == figures && -x $bin/bench_two_copies ]] && programs+=(bench_two_copies)
for program in "${programs[@]}"; do
  cp "$bin/$program" "$root/verdan/bin/"
  for library in $(ldd "$bin/$program" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$library")"
    cp -nL "$library" "$root$library"
  done
done
cp "$bin/LPTWDMIO.SYS" "$root/verdan/bin/"
chmod 755 "$root/cfg" "$root/cfg/verdan"
cp "$here/guest_init.sh" "$root/init"
chmod 755 "$root/init"
echo "$mode" >"$root/mode"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initramfs.gz")

# TCG by default: a /dev/kvm that opens is no proof that KVM runs a guest (on the machine this
# was written on it hung before the kernel started). VERDAN_GUEST_ACCEL=kvm asks for it.
accel=(-accel "${VERDAN_GUEST_ACCEL:-tcg}")
console=$work/console.log
qemu-system-x86_64 "${accel[@]}" -machine q35 -smp "${VERDAN_GUEST_CPUS:-2}" -m 512 -display none -vga none -nic none \
  -no-reboot -monitor none -serial "file:$console" \
  -kernel "$kernel" -initrd "$work/initramfs.gz" -append "console=ttyS0 quiet panic=-1 ${VERDAN_GUEST_APPEND:-}" \
  -chardev null,id=lpt0 -device isa-parallel,iobase=0x378,irq=7,chardev=lpt0 \
  -chardev null,id=lpt1 -device isa-parallel,iobase=0x278,irq=5,chardev=lpt1 \
  </dev/null >"$work/qemu.log" 2>&1 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT
started=$SECONDS
while kill -0 "$qemu" 2>/dev/null; do
  if ((SECONDS - started > limit)); then
    kill "$qemu"
    wait "$qemu" 2>/dev/null || true
    tail -n 20 "$console" >&2 || true
    fail "the guest did not power off within $limit s (console: $console)"
  fi
  sleep 0.5
done
wait "$qemu" || fail "qemu failed: $(cat "$work/qemu.log")"
trap - EXIT

tr -d '\r' <"$console" | grep -E '^GUEST (PASS|FAIL|FIGURE|TABLE|INIT|NOTE)|^  |^[a-zA-Z0-9-]+ +[0-9]' || true
grep -q '^GUEST DONE' "$console" || fail "the guest did not finish its checks (console: $console)"
passed=$(grep -c '^GUEST PASS' "$console" || true)
failed=$(grep -c '^GUEST FAIL' "$console" || true)
echo "ppdev guest: $passed checks passed and $failed failed in $((SECONDS - started)) s"
((failed == 0)) || fail "$failed checks failed"
[[ $mode == figures ]] || ((passed > 0)) || fail "no check ran"
