// What the port bench sees of the virtual port and the little it may change there: it follows
// the registers and the trace of every change, sets the input pins by hand and puts the
// loopback plug in or takes it out. It never starts the port; it attaches to the one that a
// copy of the program has started.
#pragma once

#include "port_memory.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace lptio {

class TVirtualPort;

// One change of a register, as the trace recorded it.
struct TTraceEvent {
    std::uint64_t Time;  // monotonic clock, nanoseconds
    std::uint8_t Slot;   // base: 0 $3BC, 1 $378, 2 $278
    std::uint8_t Offset; // REG_DATA, REG_STATUS or REG_CONTROL
    std::uint8_t Value;  // the register's new value
    // How many changes (of any register) were lost between the one before and this one.
    std::uint32_t MissedBefore;
};

// The input pins that can be set by hand, by connector pin number, and the status bit each
// one drives; Busy (Pin 11, bit 7) reads inverted.
struct TInputPin {
    int Pin;
    std::uint8_t Mask;
    bool Inverted;
};
inline constexpr TInputPin INPUT_PINS[] = {
    {10, 0x40, false}, {11, 0x80, true}, {12, 0x20, false}, {13, 0x10, false}, {15, 0x08, false}};
const TInputPin* FindInputPin(int pin);

class TPortTap {
  public:
    // The user's running virtual port, or nullptr when no copy has started the driver.
    static std::unique_ptr<TPortTap> Open();
    ~TPortTap();
    TPortTap(const TPortTap&) = delete;
    TPortTap& operator=(const TPortTap&) = delete;

    std::uint32_t PresentBases() const;
    bool IsPresent(unsigned slot) const { return (PresentBases() & (1u << slot)) != 0; }
    std::uint8_t Register(unsigned slot, unsigned offset) const;
    // False once the port of the private folder is gone or another one has started there.
    bool IsCurrent() const;

    // The level of an input pin as set by hand (the plug may override it at the connector),
    // and setting it. False for a pin that is not an input or a base that is not present.
    bool InputHigh(unsigned slot, int pin) const;
    bool SetInput(unsigned slot, int pin, bool high);
    TPlug Plug(unsigned slot) const;
    bool SetPlug(unsigned slot, TPlug plug);

    // Appends the changes recorded since the last call (since Open at the first), oldest
    // first, with times that never go backwards. Returns how many changes were lost before
    // they could be read: overwritten in the ring, or left unfinished by their writer.
    std::uint64_t ReadTrace(std::vector<TTraceEvent>& events);

    static std::uint64_t NowNanoseconds();

  private:
    explicit TPortTap(std::shared_ptr<TVirtualPort> port);
    std::uint64_t StampToNanoseconds(std::uint64_t stamp) const;

    std::shared_ptr<TVirtualPort> FPort;
    TPortMemory& FMemory;
    std::uint64_t FNext = 0;         // number of the next record to read
    std::uint64_t FMissedSince = 0;  // lost since the last change delivered
    std::uint64_t FLastTime = 0;     // of the last change delivered
    std::uint64_t FUnfinishedAt = 0; // number of a record found unfinished, plus one
    std::uint64_t FUnfinishedSince = 0;
    long double FNanosecondsPerTick = 1;
};

} // namespace lptio
