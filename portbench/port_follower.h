// The bench's hold on the virtual port: it attaches to the running port, reads the trace into
// the history as often as it is asked, and notices when the port goes away or starts anew.
#pragma once

#include "port_bench.h"
#include "trace_history.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace verdan::bench {

struct TEdgeCount {
    std::uint64_t Rising = 0;
    std::uint64_t Falling = 0;
};

// The edges of one pin of one base between two times of the history.
TEdgeCount CountEdges(const TTraceHistory& history, unsigned slot, const TPinInfo& pin, std::uint64_t from,
                      std::uint64_t to);

class TPortFollower {
  public:
    // True when the port runs (the history then begins now).
    bool Attach();
    bool Attached() const { return m_tap != nullptr; }
    lptio::TPortTap* Tap() const { return m_tap.get(); }
    TTraceHistory& History() { return m_history; }
    const TTraceHistory& History() const { return m_history; }

    // Reads what the trace holds since the last call; the number of new changes.
    std::size_t Poll();
    // The changes lost since Attach, in all.
    std::uint64_t Missed() const { return m_missed; }
    // False, and detached, once the port is gone or another one has started in its place.
    bool StillCurrent();

  private:
    std::unique_ptr<lptio::TPortTap> m_tap;
    TTraceHistory m_history;
    std::uint64_t m_missed = 0;
    std::vector<lptio::TTraceEvent> m_buffer;
};

} // namespace verdan::bench
