#include "port_bench.h"

#include "private_folder.h"
#include "virtual_port.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace lptio {

namespace {

// A record whose writer has not finished it after this long is counted as lost; a writer
// needs a few nanoseconds between taking a number and finishing the record.
constexpr std::uint64_t UNFINISHED_LIMIT_NS = 20'000'000;
// The shortest stretch of time over which the time-stamp counter is measured against the
// monotonic clock (both are read back to back, some tens of nanoseconds apart).
constexpr std::uint64_t CALIBRATION_NS = 50'000'000;

} // namespace

const TInputPin* FindInputPin(int pin) {
    for (const TInputPin& input : INPUT_PINS)
        if (input.Pin == pin)
            return &input;
    return nullptr;
}

std::unique_ptr<TPortTap> TPortTap::Open() {
    const TFd folder = OpenPrivateFolder(false);
    if (!folder)
        return nullptr;
    std::shared_ptr<TVirtualPort> port = MapVirtualPort(folder.Get());
    if (!port)
        return nullptr;
    return std::unique_ptr<TPortTap>(new TPortTap(std::move(port)));
}

TPortTap::TPortTap(std::shared_ptr<TVirtualPort> port) : FPort(std::move(port)), FMemory(PortMemory(*FPort)) {
    FNext = std::atomic_ref(FMemory.TraceHead).load(std::memory_order_acquire);
    if (FMemory.Clock == TTraceClock::TimeStampCounter) {
        // The port's start and now are the two ends of the measure; a port that has only
        // just started is given the time for a measure that is exact enough.
        std::uint64_t nanoseconds = NowNanoseconds();
        if (nanoseconds - FMemory.StartNanoseconds < CALIBRATION_NS)
            std::this_thread::sleep_for(
                std::chrono::nanoseconds(CALIBRATION_NS - (nanoseconds - FMemory.StartNanoseconds)));
        const std::uint64_t ticks = TraceClockNow(TTraceClock::TimeStampCounter);
        nanoseconds = NowNanoseconds();
        FNanosecondsPerTick = static_cast<long double>(nanoseconds - FMemory.StartNanoseconds) /
                              static_cast<long double>(ticks - FMemory.StartTicks);
    }
}

TPortTap::~TPortTap() = default;

std::uint64_t TPortTap::NowNanoseconds() {
    return TraceClockNow(TTraceClock::Monotonic);
}

std::uint32_t TPortTap::PresentBases() const {
    return FMemory.Present;
}

std::uint8_t TPortTap::Register(unsigned slot, unsigned offset) const {
    return std::atomic_ref(FMemory.Registers[slot % BASE_COUNT][offset & 7u]).load();
}

bool TPortTap::IsCurrent() const {
    const TFd folder = OpenPrivateFolder(false);
    const std::shared_ptr<TVirtualPort> now = folder ? MapVirtualPort(folder.Get()) : nullptr;
    if (!now)
        return false;
    const TPortMemory& memory = PortMemory(*now);
    return memory.StartTicks == FMemory.StartTicks && memory.StartNanoseconds == FMemory.StartNanoseconds;
}

bool TPortTap::InputHigh(unsigned slot, int pin) const {
    const TInputPin* input = FindInputPin(pin);
    if (!input || slot >= BASE_COUNT)
        return false;
    const bool bit = (std::atomic_ref(FMemory.Inputs[slot]).load() & input->Mask) != 0;
    return bit != input->Inverted;
}

bool TPortTap::SetInput(unsigned slot, int pin, bool high) {
    const TInputPin* input = FindInputPin(pin);
    if (!input || slot >= BASE_COUNT || !IsPresent(slot))
        return false;
    std::atomic_ref inputs(FMemory.Inputs[slot]);
    if (high != input->Inverted)
        inputs.fetch_or(input->Mask);
    else
        inputs.fetch_and(static_cast<std::uint8_t>(~input->Mask));
    RefreshStatus(FMemory, slot);
    return true;
}

TPlug TPortTap::Plug(unsigned slot) const {
    return static_cast<TPlug>(std::atomic_ref(FMemory.Plug[slot % BASE_COUNT]).load());
}

bool TPortTap::SetPlug(unsigned slot, TPlug plug) {
    if (slot >= BASE_COUNT || !IsPresent(slot))
        return false;
    std::atomic_ref(FMemory.Plug[slot]).store(static_cast<std::uint8_t>(plug));
    RefreshStatus(FMemory, slot);
    return true;
}

std::uint64_t TPortTap::StampToNanoseconds(std::uint64_t stamp) const {
    const std::uint64_t ticks = stamp & TRACE_STAMP_MASK;
    if (FMemory.Clock == TTraceClock::Monotonic)
        return FMemory.StartTicks + ticks;
    return FMemory.StartNanoseconds +
           static_cast<std::uint64_t>(static_cast<long double>(ticks) * FNanosecondsPerTick);
}

std::uint64_t TPortTap::ReadTrace(std::vector<TTraceEvent>& events) {
    const std::uint64_t head = std::atomic_ref(FMemory.TraceHead).load(std::memory_order_acquire);
    std::uint64_t missed = 0;
    if (head - FNext > TRACE_CAPACITY) {
        missed += head - TRACE_CAPACITY - FNext;
        FNext = head - TRACE_CAPACITY;
    }
    std::uint64_t missedDelivered = 0; // of missed, what FMissedSince already holds
    while (FNext < head) {
        TTraceSlot& record = FMemory.Trace[FNext & (TRACE_CAPACITY - 1)];
        const std::uint64_t word = std::atomic_ref(record.Word).load(std::memory_order_acquire);
        const std::uint64_t stamp = std::atomic_ref(record.Stamp).load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (std::atomic_ref(record.Word).load(std::memory_order_relaxed) != word)
            continue; // a writer is at it right now: look again
        const std::uint64_t number = word >> 16;
        if (number == FNext && (word & TRACE_BUSY) == 0) {
            ++FNext;
            FUnfinishedAt = 0;
            // A stamp left by a writer of an earlier lap spoils the record's time.
            if ((stamp & ~TRACE_STAMP_MASK) != TraceLapTag(number)) {
                ++missed;
                continue;
            }
            const std::uint64_t time = std::max(StampToNanoseconds(stamp), FLastTime);
            FLastTime = time;
            FMissedSince += missed - missedDelivered;
            missedDelivered = missed;
            events.push_back({time, static_cast<std::uint8_t>(word >> 10 & 3),
                              static_cast<std::uint8_t>(word >> 8 & 3),
                              static_cast<std::uint8_t>(word & 0xFF),
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(FMissedSince, UINT32_MAX))});
            FMissedSince = 0;
            continue;
        }
        if (number > FNext) {
            // Overwritten by a writer of a later lap.
            ++missed;
            ++FNext;
            FUnfinishedAt = 0;
            continue;
        }
        // Its writer has taken the number but not finished the record yet.
        const std::uint64_t now = NowNanoseconds();
        if (FUnfinishedAt != FNext + 1) {
            FUnfinishedAt = FNext + 1;
            FUnfinishedSince = now;
            break;
        }
        if (now - FUnfinishedSince < UNFINISHED_LIMIT_NS)
            break;
        ++missed;
        ++FNext;
        FUnfinishedAt = 0;
    }
    FMissedSince += missed - missedDelivered;
    return missed;
}

} // namespace lptio
