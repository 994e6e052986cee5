// Checks of the real-port driver that run inside a Linux guest with emulated parallel ports,
// against the kernel's own parport, parport_pc and ppdev drivers. Each check prints one line
// "GUEST PASS <name>" or "GUEST FAIL <name>: <why>"; figures print as "GUEST FIGURE ...".
//
//   verdan_guest_checks [--uid N] probe | registers | error CODE | figures
//
// The driver image comes from the per-user image in $XDG_CONFIG_HOME/verdan/, which the guest
// script writes before each check. --uid drops root first, for the checks of an ordinary user.
#include "linux_system.h"
#include "lptio.h"
#include "parport_discovery.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace lptio;

namespace {

using TClock = std::chrono::steady_clock;

int gFailures = 0;

void Check(bool passed, const std::string& name, const std::string& why = {}) {
    if (passed) {
        std::printf("GUEST PASS %s\n", name.c_str());
    } else {
        std::printf("GUEST FAIL %s: %s\n", name.c_str(), why.c_str());
        ++gFailures;
    }
    std::fflush(stdout);
}

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "$%02X", value);
    return text;
}

std::uint8_t In(std::uint16_t address) {
    std::uint8_t value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(address));
    return value;
}

void Out(std::uint16_t address, std::uint8_t value) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(address));
}

void Probe() {
    TLinuxSystem system;
    TLptPortConnection connection(system);
    Check(connection.IsReady(), "the connection is ready on the real ports",
          "last error " + std::to_string(system.GetLastError()));
    Check(!connection.Present3BC() && connection.Present378() && connection.Present278(),
          "the probe finds $378 and $278 and not $3BC",
          std::string("found") + (connection.Present3BC() ? " $3BC" : "") +
              (connection.Present378() ? " $378" : "") + (connection.Present278() ? " $278" : ""));
}

// Every write and read of the table through the connection, against the port instructions of
// the same guest on the same register.
void Registers() {
    TLinuxSystem system;
    TLptPortConnection connection(system);
    Check(connection.IsReady(), "connection for the register table", std::to_string(system.GetLastError()));
    if (!connection.IsReady() || ::iopl(3) != 0) {
        Check(false, "port instructions", "no I/O privilege");
        return;
    }
    const struct {
        std::uint8_t Code;
        std::uint16_t Base;
    } bases[] = {{PORT_378, 0x378}, {PORT_278, 0x278}};
    const std::uint8_t values[] = {0x00, 0x55, 0xAA, 0xFF, 0x01, 0x80};
    for (const auto& base : bases) {
        const std::string where = Hex(base.Base).substr(1);
        std::string mismatches;
        for (const std::uint8_t value : values) {
            connection.WriteRegister(base.Code, REG_DATA, value);
            const std::uint8_t read = connection.ReadRegister(base.Code, REG_DATA);
            const std::uint8_t direct = In(base.Base);
            std::printf("GUEST TABLE %s data write %s: connection %s, port instruction %s\n", where.c_str(),
                        Hex(value).c_str(), Hex(read).c_str(), Hex(direct).c_str());
            if (read != value || direct != value)
                mismatches += " " + Hex(value);
            Out(base.Base, static_cast<std::uint8_t>(~value));
            if (connection.ReadRegister(base.Code, REG_DATA) != static_cast<std::uint8_t>(~value))
                mismatches += " out" + Hex(static_cast<std::uint8_t>(~value));
        }
        Check(mismatches.empty(), "data register of " + where + " as the port instructions see it",
              mismatches);

        const std::uint8_t status = connection.ReadRegister(base.Code, REG_STATUS);
        const std::uint8_t statusDirect = In(static_cast<std::uint16_t>(base.Base + 1));
        std::printf("GUEST TABLE %s status: connection %s, port instruction %s\n", where.c_str(),
                    Hex(status).c_str(), Hex(statusDirect).c_str());
        Check(status == statusDirect, "status register of " + where,
              Hex(status) + " vs " + Hex(statusDirect));

        // Control: bits 0-3 as written; the connection reads the kernel's copy (bits 4-7 0), the
        // port instructions the register (bits 6 and 7 read 1, bit 4 the interrupt enable).
        // Bit 5 written must never reach the port, or the data lines would turn to input.
        mismatches.clear();
        for (unsigned value = 0; value <= 0xFF; value += (value < 0x0F ? 1 : 0x11)) {
            connection.WriteRegister(base.Code, REG_CONTROL, static_cast<std::uint8_t>(value));
            const std::uint8_t read = connection.ReadRegister(base.Code, REG_CONTROL);
            const std::uint8_t direct = In(static_cast<std::uint16_t>(base.Base + 2));
            std::printf("GUEST TABLE %s control write %s: connection %s, port instruction %s\n",
                        where.c_str(), Hex(value).c_str(), Hex(read).c_str(), Hex(direct).c_str());
            if (read != (value & 0x0F) || (direct & 0x0F) != (value & 0x0F) || (direct & 0x20) != 0)
                mismatches += " " + Hex(value);
        }
        connection.WriteRegister(base.Code, REG_CONTROL, 0x00);
        Check(mismatches.empty(), "control register of " + where + " (bits 0-3, never bit 5)", mismatches);
        connection.WriteRegister(base.Code, REG_DATA, 0x5A);
        Check(connection.ReadRegister(base.Code, REG_DATA) == 0x5A && In(base.Base) == 0x5A,
              "data lines of " + where + " still drive after control writes");

        mismatches.clear();
        for (std::uint8_t offset = 3; offset < 8; ++offset) {
            connection.WriteRegister(base.Code, offset, 0x00);
            const std::uint8_t read = connection.ReadRegister(base.Code, offset);
            if (read != 0xFF)
                mismatches += " " + std::to_string(offset) + "=" + Hex(read);
        }
        Check(mismatches.empty(), "offsets 3 to 7 of " + where + " read $FF", mismatches);
    }
}

void ExpectError(DWORD expected) {
    TLinuxSystem system;
    TLptPortConnection connection(system);
    const DWORD error = connection.IsReady() ? 0 : system.GetLastError();
    Check(!connection.IsReady() && error == expected,
          "not ready with error " + std::to_string(expected) + " (uid " + std::to_string(::geteuid()) + ")",
          connection.IsReady() ? "the connection is ready" : "error " + std::to_string(error));
}

template <typename F> double NanosecondsPer(int count, F&& step) {
    const TClock::time_point start = TClock::now();
    for (int i = 0; i < count; ++i)
        step();
    return std::chrono::duration<double, std::nano>(TClock::now() - start).count() / count;
}

// ns per ppdev ioctl on a port claimed here (no driver process may hold it), then µs per
// batch of one register through the driver process.
void Figures() {
    const std::string device = FindParportByBase(0x378);
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
        Check(false, "claim " + device + " for the ioctl figure", std::strerror(errno));
    } else {
        unsigned char value = 0;
        const double status = NanosecondsPer(200000, [&] { ::ioctl(fd, PPRSTATUS, &value); });
        const double control = NanosecondsPer(200000, [&] { ::ioctl(fd, PPRCONTROL, &value); });
        const double write = NanosecondsPer(200000, [&] { ::ioctl(fd, PPWDATA, &value); });
        std::printf("GUEST FIGURE ns per ppdev ioctl: PPRSTATUS %.0f, PPRCONTROL %.0f, PPWDATA %.0f\n",
                    status, control, write);
        ::ioctl(fd, PPRELEASE);
    }
    if (fd >= 0)
        ::close(fd);
    TLinuxSystem system;
    TLptPortConnection connection(system);
    if (!connection.IsReady()) {
        Check(false, "connection for the batch figure", std::to_string(system.GetLastError()));
        return;
    }
    const double read = NanosecondsPer(20000, [&] { connection.ReadRegister(PORT_378, REG_CONTROL); });
    const double written = NanosecondsPer(20000, [&] { connection.WriteRegister(PORT_378, REG_DATA, 0); });
    std::printf("GUEST FIGURE us per batch on the real port that the driver process passes on: read %.1f, "
                "write %.1f\n",
                read / 1000, written / 1000);
    // The virtual base beside it ($278 in the image), which the driver process serves itself.
    const double served = NanosecondsPer(5000, [&] { connection.ReadRegister(PORT_278, REG_CONTROL); });
    std::printf("GUEST FIGURE us per batch served by the driver process (request and reply): %.1f\n",
                served / 1000);
    std::fflush(stdout);
}

void DropRoot(uid_t uid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::perror("dropping root");
        std::exit(2);
    }
}

} // namespace

int main(int argc, char** argv) {
    int i = 1;
    if (i + 1 < argc && std::string_view(argv[i]) == "--uid") {
        DropRoot(static_cast<uid_t>(std::atoi(argv[i + 1])));
        i += 2;
    }
    const std::string_view job = i < argc ? argv[i] : "";
    if (job == "probe")
        Probe();
    else if (job == "registers")
        Registers();
    else if (job == "error" && i + 1 < argc)
        ExpectError(static_cast<DWORD>(std::atoi(argv[i + 1])));
    else if (job == "figures")
        Figures();
    else {
        std::fprintf(stderr,
                     "usage: verdan_guest_checks [--uid N] probe | registers | error CODE | figures\n");
        return 2;
    }
    return gFailures == 0 ? 0 : 1;
}
