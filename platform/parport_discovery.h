// Finds the kernel's parallel port at a base address: the kernel lists every port it drives
// under /proc/sys/dev/parport/parportN, with its I/O base in base-addr, and ppdev offers it
// as /dev/parportN. Numbers follow the order in which the kernel found the ports, not their
// addresses, so a port is always looked up by its address.
#pragma once

#include <cstdint>
#include <string>

namespace lptio {

inline constexpr const char* PARPORT_LIST_PATH = "/proc/sys/dev/parport";

// The ppdev device of the port at base (under devices, "/dev" normally), or "" when the
// kernel drives no port there. list is the kernel's list, PARPORT_LIST_PATH normally.
std::string FindParportByBase(std::uint16_t base, const std::string& list = PARPORT_LIST_PATH,
                              const std::string& devices = "/dev");

} // namespace lptio
