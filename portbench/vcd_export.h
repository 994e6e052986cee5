// The Value Change Dump of one base over a span of the history: one wire per connector pin,
// named by pin number and signal, at its level on the connector, in nanoseconds from the
// start of the span, with every pin's value at time zero.
#pragma once

#include "trace_history.h"

#include <QString>

#include <cstdint>
#include <string>

namespace verdan::bench {

struct TVcdSpan {
    unsigned Slot = 1;
    std::uint64_t From = 0; // monotonic clock, nanoseconds
    std::uint64_t To = 0;
};

// The text of the dump; `date` goes into its $date section.
std::string VcdText(const TTraceHistory& history, const TVcdSpan& span, const std::string& date);

// Writes the dump into `path` whole or not at all (an earlier file there stays as it was when
// writing fails). False with a message that names the file and the reason.
bool SaveVcd(const TTraceHistory& history, const TVcdSpan& span, const QString& path, QString& error);

// The name of a pin's wire, e.g. "pin14_nAutoFd".
std::string WireName(const TPinInfo& pin);

} // namespace verdan::bench
