/*
 * Keeps the port's changes in time order, with register states at block boundaries, so that the
 * state before a change comes from replaying at most one block. Append adds checkpoints and run
 * summaries as changes come in, then drops the oldest blocks. The lookups rely on the three queues
 * staying in step; Begin empties and reseeds them together.
 */
#include "trace_history.h"

#include <algorithm>

namespace verdan::bench {

// At least two blocks, so that after Append drops one, more than a block of changes and its
// checkpoint remain.
TTraceHistory::TTraceHistory(std::size_t limit) : m_limit(std::max(limit, 2 * BLOCK)) {}

void TTraceHistory::Begin(std::uint64_t time, const TPortState& state) {
    m_beginTime = time;
    m_missed = 0;
    m_events.clear();
    m_checkpoints.assign(1, state);
    m_summaries.clear();
    m_open = {};
    m_latest = state;
}

void TTraceHistory::Append(const std::vector<lptio::TTraceEvent>& events) {
    if (m_checkpoints.empty())
        m_checkpoints.assign(1, TPortState{});
    for (const lptio::TTraceEvent& event : events) {
        // The newest block is full: replaying it onto its own checkpoint gives the next one, which
        // must be taken before the new change goes in.
        if (m_events.size() == m_checkpoints.size() * BLOCK) {
            TPortState state = m_checkpoints.back();
            for (std::size_t i = m_events.size() - BLOCK; i < m_events.size(); ++i)
                Apply(state, m_events[i]);
            m_checkpoints.push_back(state);
        }
        if (m_events.size() % TRunSummary::SPAN == 0) {
            m_open = {};
            for (TRegisters& registers : m_open.And)
                registers.fill(0xFF);
            m_open.After = m_latest;
        }
        m_events.push_back(event);
        m_missed += event.MissedBefore;
        const std::size_t slot = event.Slot % lptio::BASE_COUNT, offset = event.Offset % 3;
        m_open.Or[slot][offset] |= event.Value;
        m_open.And[slot][offset] &= event.Value;
        m_open.After[slot][offset] = event.Value;
        m_latest[slot][offset] = event.Value;
        m_open.Lost = m_open.Lost || event.MissedBefore > 0;
        if (m_events.size() % TRunSummary::SPAN == 0)
            m_summaries.push_back(m_open);
    }
    // The oldest whole blocks go; the history then begins where the next block does.
    while (m_events.size() > m_limit) {
        m_beginTime = m_events[BLOCK - 1].Time;
        m_events.erase(m_events.begin(), m_events.begin() + BLOCK);
        m_checkpoints.pop_front();
        // 4096 / 256 = 16 summaries cover one block, so a run's number still matches its change
        // index.
        m_summaries.erase(m_summaries.begin(), m_summaries.begin() + BLOCK / TRunSummary::SPAN);
    }
}

std::size_t TTraceHistory::FirstAfter(std::uint64_t time) const {
    // Needs times that never decrease; a change exactly at `time` counts as already happened.
    return static_cast<std::size_t>(
        std::upper_bound(m_events.begin(), m_events.end(), time,
                         [](std::uint64_t t, const lptio::TTraceEvent& event) { return t < event.Time; }) -
        m_events.begin());
}

TPortState TTraceHistory::StateBefore(std::size_t index) const {
    if (m_checkpoints.empty())
        return TPortState{};
    index = std::min(index, m_events.size());
    // With exactly 4096 changes there is still one checkpoint, so index 4096 replays the whole of
    // block 0.
    const std::size_t block = std::min(index / BLOCK, m_checkpoints.size() - 1);
    TPortState state = m_checkpoints[block];
    for (std::size_t i = block * BLOCK; i < index; ++i)
        Apply(state, m_events[i]);
    return state;
}

} // namespace verdan::bench
