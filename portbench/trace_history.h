// What the bench keeps of the port's trace: every change it has read since it began to
// follow the port, with the registers of every base at the beginning, so that the level of
// any pin at any time it holds can be told. It keeps a bounded number of changes; the oldest
// ones go first, folded into the state at the beginning.
#pragma once

#include "pins.h"
#include "port_bench.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace verdan::bench {

using TPortState = std::array<TRegisters, lptio::BASE_COUNT>;

// What a run of SPAN consecutive changes did, for drawing many of them at once: per register,
// the OR and the AND of the values it took (0 and $FF when it took none), and the registers
// after the run.
struct TRunSummary {
    static constexpr std::size_t SPAN = 256;
    TPortState Or{};
    TPortState And{};
    TPortState After{};
    bool Lost = false; // a change of the run came after lost ones
};

class TTraceHistory {
  public:
    static constexpr std::size_t DEFAULT_LIMIT = 4'000'000;
    static constexpr std::size_t BLOCK = 4096;

    explicit TTraceHistory(std::size_t limit = DEFAULT_LIMIT);

    // Starts afresh at `time` with the registers as they are then.
    void Begin(std::uint64_t time, const TPortState& state);
    // Changes as the trace delivers them: in order, none before the beginning.
    void Append(const std::vector<lptio::TTraceEvent>& events);

    std::uint64_t BeginTime() const { return m_beginTime; }
    std::uint64_t LastTime() const { return m_events.empty() ? m_beginTime : m_events.back().Time; }
    std::size_t Size() const { return m_events.size(); }
    const lptio::TTraceEvent& operator[](std::size_t index) const { return m_events[index]; }
    // For a walk over many changes (a deque's iterator is cheaper than its indexing).
    using TIterator = std::deque<lptio::TTraceEvent>::const_iterator;
    TIterator At(std::size_t index) const { return m_events.begin() + static_cast<std::ptrdiff_t>(index); }
    // The changes lost so far, in all.
    std::uint64_t Missed() const { return m_missed; }

    // The index of the first change after `time` (Size() when none).
    std::size_t FirstAfter(std::uint64_t time) const;
    // The registers of every base just after the change before `index` (at the beginning
    // for 0).
    TPortState StateBefore(std::size_t index) const;
    TPortState StateAt(std::uint64_t time) const { return StateBefore(FirstAfter(time)); }
    // The summary of the changes from index to index + TRunSummary::SPAN, index a multiple of
    // the span; nullptr while that run is not complete.
    const TRunSummary* Summary(std::size_t index) const {
        const std::size_t run = index / TRunSummary::SPAN;
        return index % TRunSummary::SPAN == 0 && run < m_summaries.size() ? &m_summaries[run] : nullptr;
    }

  private:
    std::size_t m_limit;
    std::uint64_t m_beginTime = 0;
    std::uint64_t m_missed = 0;
    std::deque<lptio::TTraceEvent> m_events;
    // The state before each block of BLOCK changes, so that StateBefore scans one block at most.
    std::deque<TPortState> m_checkpoints;
    std::deque<TRunSummary> m_summaries;
    TRunSummary m_open;    // of the run being filled
    TPortState m_latest{}; // after the last change
};

// Applies one change to a state.
inline void Apply(TPortState& state, const lptio::TTraceEvent& event) {
    state[event.Slot % lptio::BASE_COUNT][event.Offset % 3] = event.Value;
}

} // namespace verdan::bench
