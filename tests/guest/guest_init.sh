#!/bin/busybox sh
# The guest's init: loads the kernel's parallel-port drivers, runs the checks (or the figures)
# of the real-port driver and powers the guest off. Every line meant for the host starts with
# "GUEST".
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
chmod 1777 /tmp
echo "GUEST INIT at $(cut -d' ' -f1 /proc/uptime) s"

export PATH=/verdan/bin:/bin HOME=/tmp XDG_CONFIG_HOME=/cfg
SIGNATURE='LPTWDMIO virtual parallel port driver 1'
pass() { echo "GUEST PASS $*"; }
failed() { echo "GUEST FAIL $*"; }

# The per-user driver image that every check below uses: its lines after the signature.
image() {
    printf '%s\n' "$SIGNATURE" "$@" >/cfg/verdan/LPTWDMIO.SYS
    chmod 644 /cfg/verdan/LPTWDMIO.SYS
}

# Waits until the driver process of the runtime folder has ended by itself.
driver_gone() {
    n=0
    while [ -e "$1/verdan/LptAccessAgent.sock" ] && [ $n -lt 100 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    [ -e "$1/verdan/LptAccessAgent.sock" ] && failed "the driver process of $1 did not end by itself"
}

new_runtime() {
    mkdir -m 700 -p "$1"
    export XDG_RUNTIME_DIR="$1"
}

# Waits for a line in a file, up to $3 tenths of a second.
wait_for() {
    n=0
    while ! grep -q "$2" "$1" 2>/dev/null && [ $n -lt "$3" ]; do
        sleep 0.1
        n=$((n + 1))
    done
    grep -q "$2" "$1" 2>/dev/null
}

for module in parport parport_pc ppdev; do
    insmod /modules/$module.ko || failed "insmod $module"
done
for port in /proc/sys/dev/parport/parport*; do
    echo "GUEST NOTE ${port##*/} at base $(cut -f1 "$port/base-addr")"
done

if [ "$(cat /mode)" = checks ]; then
    new_runtime /tmp/run-probe
    image "port 3BC real" "port 378 real" "port 278 real"
    verdan_guest_checks probe
    verdan_guest_checks registers
    driver_gone /tmp/run-probe

    # Two copies on the real port at $378: a receiver in RX1 and a sender of one burst. The
    # kernel leaves control at $0C, the session line (Pin 16) high, so the receiver may log a
    # session of 0 pulses first, when the sender's burst resets the line. The emulator may
    # stall a copy for longer than a pulse on a loaded machine, so the exchange has three
    # tries; a port that does not carry the pulses fails them all.
    new_runtime /tmp/run-copies
    image "port 378 real"
    exchanged=no
    for try in 1 2 3; do
        verdan_peer --receive RX1 --timeout 120 >/tmp/receiver.out 2>&1 &
        receiver=$!
        if wait_for /tmp/receiver.out '^ready$' 300; then
            verdan_peer --receive OFF --send 15 --single-burst --timeout 120 >/tmp/sender.out 2>&1
            wait_for /tmp/receiver.out ' Принят код 15$' 100
        fi
        kill $receiver 2>/dev/null
        wait $receiver
        grep '^log=' /tmp/receiver.out | sed "s/^log=/GUEST NOTE try $try: the receiver logs: /"
        # The sender's echo count is the program's own timing rule (steps that find the echo
        # line high), which the emulator's uneven pace may push off by a few: shown, not judged.
        echo "GUEST NOTE try $try: the sender: $(grep -E '^(sent|echo|step-gap-max-us)=' /tmp/sender.out | tr '\n' ' ')"
        if grep -q '^log=.* Принят код 15$' /tmp/receiver.out; then
            exchanged=yes
            break
        fi
    done
    if [ $exchanged = yes ]; then
        pass "two copies on the real port: the receiver logs Принят код 15"
    else
        failed "two copies on the real port: receiver: $(tr '\n' ' ' </tmp/receiver.out) sender: $(tr '\n' ' ' </tmp/sender.out 2>/dev/null)"
    fi
    driver_gone /tmp/run-copies

    # Start errors: no device node, no port at the address, a node the user may not open, a
    # port that another driver holds.
    new_runtime /tmp/run-errors
    image "port 378 /dev/parport9"
    verdan_guest_checks error 2
    image "port 3BC real"
    verdan_guest_checks error 2
    image "port 378 real"
    unset XDG_RUNTIME_DIR
    verdan_guest_checks --uid 1000 error 5
    new_runtime /tmp/run-errors
    if insmod /modules/lp.ko; then
        verdan_guest_checks error 170
        rmmod lp
    else
        failed "insmod lp"
    fi
    # The port is free again for the next start once the printer driver has gone.
    new_runtime /tmp/run-after
    image "port 3BC real" "port 378 real" "port 278 real"
    verdan_guest_checks probe
else
    new_runtime /tmp/run-figures
    image "port 378 real" "port 278 virtual"
    verdan_guest_checks figures
    driver_gone /tmp/run-figures
    image "port 378 real"
    verdan_peer --receive OFF --send 1000 --tx-delay 0 --single-burst --timeout 300 >/tmp/sender.out 2>&1
    echo "GUEST FIGURE one 1000-pulse burst at delay 0, no receiver: $(grep -E '^(sent|burst-us)=' /tmp/sender.out | tr '\n' ' ')"
    driver_gone /tmp/run-figures
    if [ -x /verdan/bin/bench_two_copies ]; then
        bench_two_copies --budget "${BUDGET:-60}" 2>&1 | sed 's/^/GUEST FIGURE /'
    fi
fi
echo "GUEST DONE at $(cut -d' ' -f1 /proc/uptime) s"
poweroff -f
