// The 17 signal pins of the 25-pin parallel-port connector, each with the register bit that
// carries it and whether the port inverts it, and the levels that a set of registers gives.
#pragma once

#include "lptio.h"

#include <array>
#include <cstdint>

namespace verdan::bench {

struct TPinInfo {
    int Number;
    const char* Name;
    std::uint8_t Offset; // REG_DATA, REG_STATUS or REG_CONTROL
    std::uint8_t Mask;
    bool Inverted; // the pin is high while the bit is 0
    bool Input;    // a status pin, which the bench may set by hand
};

inline constexpr std::array<TPinInfo, 17> PINS = {{
    {1, "nStrobe", lptio::REG_CONTROL, 0x01, true, false},
    {2, "D0", lptio::REG_DATA, 0x01, false, false},
    {3, "D1", lptio::REG_DATA, 0x02, false, false},
    {4, "D2", lptio::REG_DATA, 0x04, false, false},
    {5, "D3", lptio::REG_DATA, 0x08, false, false},
    {6, "D4", lptio::REG_DATA, 0x10, false, false},
    {7, "D5", lptio::REG_DATA, 0x20, false, false},
    {8, "D6", lptio::REG_DATA, 0x40, false, false},
    {9, "D7", lptio::REG_DATA, 0x80, false, false},
    {10, "nAck", lptio::REG_STATUS, 0x40, false, true},
    {11, "Busy", lptio::REG_STATUS, 0x80, true, true},
    {12, "PaperOut", lptio::REG_STATUS, 0x20, false, true},
    {13, "Select", lptio::REG_STATUS, 0x10, false, true},
    {14, "nAutoFd", lptio::REG_CONTROL, 0x02, true, false},
    {15, "nError", lptio::REG_STATUS, 0x08, false, true},
    {16, "nInit", lptio::REG_CONTROL, 0x04, false, false},
    {17, "nSelectIn", lptio::REG_CONTROL, 0x08, true, false},
}};

// Data, status and control of one base, by register offset.
using TRegisters = std::array<std::uint8_t, 3>;

constexpr bool PinLevel(const TPinInfo& pin, std::uint8_t registerValue) {
    return ((registerValue & pin.Mask) != 0) != pin.Inverted;
}
constexpr bool PinLevel(const TPinInfo& pin, const TRegisters& registers) {
    return PinLevel(pin, registers[pin.Offset]);
}

// The index in PINS of a connector pin number, or -1.
constexpr int PinIndex(int number) {
    for (std::size_t i = 0; i < PINS.size(); ++i)
        if (PINS[i].Number == number)
            return static_cast<int>(i);
    return -1;
}

// The I/O address of a base slot (0 $3BC, 1 $378, 2 $278).
constexpr unsigned BaseAddress(unsigned slot) {
    return slot == 0 ? 0x3BC : slot == 1 ? 0x378 : 0x278;
}

} // namespace verdan::bench
