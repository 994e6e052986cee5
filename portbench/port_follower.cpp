#include "port_follower.h"

namespace verdan::bench {

TEdgeCount CountEdges(const TTraceHistory& history, unsigned slot, const TPinInfo& pin, std::uint64_t from,
                      std::uint64_t to) {
    TEdgeCount count;
    std::size_t index = history.FirstAfter(from);
    bool level = PinLevel(pin, history.StateBefore(index)[slot]);
    const TTraceHistory::TIterator end = history.At(history.FirstAfter(to));
    for (TTraceHistory::TIterator at = history.At(index); at != end; ++at) {
        const lptio::TTraceEvent& event = *at;
        if (event.Slot != slot || event.Offset != pin.Offset)
            continue;
        const bool now = PinLevel(pin, event.Value);
        if (now != level)
            ++(now ? count.Rising : count.Falling);
        level = now;
    }
    return count;
}

bool TPortFollower::Attach() {
    m_tap = lptio::TPortTap::Open();
    if (!m_tap)
        return false;
    // The trace is followed from the moment of opening; the registers read after it are the
    // state at the beginning (a change in between is also delivered, which does no harm).
    TPortState state{};
    for (unsigned slot = 0; slot < lptio::BASE_COUNT; ++slot)
        for (unsigned offset = 0; offset < 3; ++offset)
            state[slot][offset] = m_tap->Register(slot, offset);
    m_history.Begin(lptio::TPortTap::NowNanoseconds(), state);
    m_missed = 0;
    return true;
}

std::size_t TPortFollower::Poll() {
    if (!m_tap)
        return 0;
    m_buffer.clear();
    m_missed += m_tap->ReadTrace(m_buffer);
    m_history.Append(m_buffer);
    return m_buffer.size();
}

bool TPortFollower::StillCurrent() {
    if (m_tap && !m_tap->IsCurrent())
        m_tap.reset();
    return m_tap != nullptr;
}

} // namespace verdan::bench
