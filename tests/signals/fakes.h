// Shared fakes of the signals tests: plain-value settings, a port that behaves like the
// hardware (data and control latch, status reads what the test puts there), and an event
// loop whose dispatch runs whatever the test scripts.
#pragma once

#include "event_loop.h"
#include "line_signals.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace verdan::testing {

struct FakeSettings : ILineSettings {
    std::string Port = "$378";
    std::string Register = "КОНТРОЛЯ";
    std::string ReceiveBit = "2";
    bool ReceiveInvert = true;
    std::string ControlBit = "4";
    bool ControlInvert = false;

    std::string PortText() const override { return Port; }
    std::string ReceiveRegisterText() const override { return Register; }
    std::string ReceiveBitText() const override { return ReceiveBit; }
    bool ReceiveInverted() const override { return ReceiveInvert; }
    std::string ControlBitText() const override { return ControlBit; }
    bool ControlInverted() const override { return ControlInvert; }
};

// Registers of the three bases, addressed by port code | offset; every access is traced.
struct FakePort : IRegisterPort {
    std::array<std::uint8_t, 256> Registers{};
    std::vector<std::string> Trace; // "R 22", "W 22 06" (register name byte, value in hex)
    // Called before every read; lets a test change the port between two accesses.
    std::function<void(std::uint8_t code)> BeforeRead;

    std::uint8_t& At(std::uint8_t port, std::uint8_t offset) { return Registers[port | offset]; }

    std::uint8_t ReadRegister(std::uint8_t port, std::uint8_t offset) override {
        const auto code = static_cast<std::uint8_t>(port | offset);
        if (BeforeRead)
            BeforeRead(code);
        Trace.push_back("R " + Hex(code));
        return Registers[code];
    }
    bool WriteRegister(std::uint8_t port, std::uint8_t offset, std::uint8_t value) override {
        const auto code = static_cast<std::uint8_t>(port | offset);
        Trace.push_back("W " + Hex(code) + " " + Hex(value));
        Registers[code] = value;
        return true;
    }

    static std::string Hex(std::uint8_t value) {
        static constexpr char digits[] = "0123456789ABCDEF";
        return {digits[value >> 4], digits[value & 15]};
    }
};

// Sleeps are recorded, never slept; each dispatch runs the next scripted action (or the
// standing one).
struct FakeEventLoop : IEventLoop {
    std::vector<std::uint32_t> Sleeps;
    int Dispatches = 0;
    std::vector<std::function<void()>> Script; // one action per dispatch, in order
    std::function<void()> EveryDispatch;       // after the script ran out

    void Sleep(std::uint32_t milliseconds) override { Sleeps.push_back(milliseconds); }
    void ProcessMessages() override {
        const int index = Dispatches++;
        if (index < static_cast<int>(Script.size())) {
            if (Script[index])
                Script[index]();
        } else if (EveryDispatch) {
            EveryDispatch();
        }
    }
};

} // namespace verdan::testing
