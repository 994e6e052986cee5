// The layout of the virtual port's shared-memory file and the operations on it that every
// process of the user performs: the registers of the three bases, the input pins and the
// loopback plug that the port bench sets, and the trace of every register change.
//
// The trace is a ring of records that any number of processes append to at once, each with a
// single atomic increment of the head; writers never wait for a reader or for each other. A
// record is two 64-bit words written like a sequence lock, so that a reader can tell a whole
// record from one that was being written or has already been overwritten (see port_bench.h).
#pragma once

#include "lptio.h"
#include "port_backend.h"

#include <atomic>
#include <cstdint>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define VERDAN_PORT_HAS_TSC 1
#endif

namespace lptio {

inline constexpr std::uint32_t TRACE_CAPACITY = 1u << 17;
inline constexpr unsigned TRACE_LAP_SHIFT = 17; // log2 of TRACE_CAPACITY

// How the trace stamps its records: the monotonic clock in nanoseconds, or the processor's
// time-stamp counter where the kernel itself keeps time with it (it is then the same on every
// core and costs a fraction of a clock call; readers map it to the monotonic clock).
enum class TTraceClock : std::uint32_t { Monotonic = 0, TimeStampCounter = 1 };

// What a loopback plug wires. Tester: the common port tester layout, Pins 2-15, 3-13, 4-12,
// 5-10 and 6-11. SelfLoop: the pulse line, Pin 14, to Busy on Pin 11, so that one copy can
// receive its own burst.
enum class TPlug : std::uint8_t { Out = 0, Tester = 1, SelfLoop = 2 };

// One record. Word: bits 0-7 the new value, 8-9 the register offset, 10-11 the base slot,
// bit 12 set while the record is being written, bits 16-63 the record's number. Stamp: bits
// 0-55 the clock since the port started, bits 56-63 the low bits of the number's lap of the
// ring, so that a stamp left by a writer of an earlier lap is told apart.
struct TTraceSlot {
    std::uint64_t Stamp;
    std::uint64_t Word;
};

inline constexpr std::uint64_t TRACE_BUSY = 1u << 12;
inline constexpr std::uint64_t TRACE_STAMP_MASK = (std::uint64_t{1} << 56) - 1;

constexpr std::uint64_t TraceWord(std::uint64_t number, unsigned slot, unsigned offset, std::uint8_t value) {
    return number << 16 | slot << 10 | offset << 8 | value;
}
constexpr std::uint64_t TraceLapTag(std::uint64_t number) {
    return ((number >> TRACE_LAP_SHIFT) & 0xFF) << 56;
}

struct TPortMemory {
    char Magic[16];
    std::uint32_t Size;
    // Bit 0: $3BC, bit 1: $378, bit 2: $278.
    std::uint32_t Present;
    TTraceClock Clock;
    std::uint32_t TraceCapacity;
    // The clock (in its own units) and the monotonic clock in nanoseconds at the port's start.
    std::uint64_t StartTicks;
    std::uint64_t StartNanoseconds;
    std::uint8_t Registers[BASE_COUNT][8];
    // Per base: the status byte that the input pins give as they are set by hand (what status
    // reads with the plug out), and the plug (a TPlug).
    std::uint8_t Inputs[BASE_COUNT];
    std::uint8_t Plug[BASE_COUNT];
    // The number of the next trace record; a line of its own, because every writer changes it.
    alignas(64) std::uint64_t TraceHead;
    alignas(64) TTraceSlot Trace[TRACE_CAPACITY];
};
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

// The status pins: Pin 15 bit 3 (nError), Pin 13 bit 4 (Select), Pin 12 bit 5 (PaperOut),
// Pin 10 bit 6 (nAck), Pin 11 bit 7 (Busy, which the port inverts). Bits 0-2 read 1.
inline constexpr std::uint8_t STATUS_IDLE = 0x7F;

// The status byte with the plug's wiring applied to the hand-set inputs.
constexpr std::uint8_t LoopedStatus(std::uint8_t inputs, std::uint8_t data, std::uint8_t control,
                                    TPlug plug) {
    switch (plug) {
    case TPlug::Tester:
        // D0-D3 (Pins 2-5) drive status bits 3-6 at their level; D4 (Pin 6) drives Busy.
        return static_cast<std::uint8_t>((inputs & 0x07) | (data & 0x0F) << 3 | (~data & 0x10) << 3);
    case TPlug::SelfLoop:
        // Pin 14 is high while control bit 1 is 0; Pin 11 follows it, and status bit 7 reads
        // Pin 11 inverted, so the bit equals control bit 1.
        return static_cast<std::uint8_t>((inputs & 0x7F) | (control & 0x02) << 6);
    case TPlug::Out:
        break;
    }
    return inputs;
}

inline std::uint64_t TraceClockNow(TTraceClock clock) {
#ifdef VERDAN_PORT_HAS_TSC
    if (clock == TTraceClock::TimeStampCounter)
        return __rdtsc();
#endif
    (void)clock;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Appends one record: the register (slot, offset) now holds value.
inline void TraceChange(TPortMemory& memory, unsigned slot, unsigned offset, std::uint8_t value) {
    const std::uint64_t number = std::atomic_ref(memory.TraceHead).fetch_add(1, std::memory_order_relaxed);
    TTraceSlot& record = memory.Trace[number & (TRACE_CAPACITY - 1)];
    std::atomic_ref(record.Word).store(number << 16 | TRACE_BUSY, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const std::uint64_t ticks = TraceClockNow(memory.Clock) - memory.StartTicks;
    std::atomic_ref(record.Stamp)
        .store((ticks & TRACE_STAMP_MASK) | TraceLapTag(number), std::memory_order_relaxed);
    std::atomic_ref(record.Word).store(TraceWord(number, slot, offset, value), std::memory_order_release);
}

// Brings the status register of a base in line with its inputs, plug and outputs. Another
// process may change any of them meanwhile; each change is followed by its own refresh, and a
// refresh repeats until what it stored still matches, so the last one leaves status right.
inline void RefreshStatus(TPortMemory& memory, unsigned slot) {
    std::uint8_t* registers = memory.Registers[slot];
    std::atomic_ref status(registers[REG_STATUS]);
    for (;;) {
        const std::uint8_t wanted = LoopedStatus(
            std::atomic_ref(memory.Inputs[slot]).load(), std::atomic_ref(registers[REG_DATA]).load(),
            std::atomic_ref(registers[REG_CONTROL]).load(),
            static_cast<TPlug>(std::atomic_ref(memory.Plug[slot]).load()));
        std::uint8_t current = status.load();
        if (current == wanted)
            return;
        if (status.compare_exchange_strong(current, wanted))
            TraceChange(memory, slot, REG_STATUS, wanted);
    }
}

// A write of a copy to a latch (data or control) of a present base: the register takes the
// value; a change is traced, and with a plug in the status follows.
inline void WriteLatch(TPortMemory& memory, unsigned slot, unsigned offset, std::uint8_t value) {
    const std::uint8_t old = std::atomic_ref(memory.Registers[slot][offset]).exchange(value);
    if (old == value)
        return;
    TraceChange(memory, slot, offset, value);
    if (std::atomic_ref(memory.Plug[slot]).load() != static_cast<std::uint8_t>(TPlug::Out))
        RefreshStatus(memory, slot);
}

} // namespace lptio
