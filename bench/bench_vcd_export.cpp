// Export of the bench's history as a Value Change Dump: one million changes of the pulse line
// and the echo line, as a long burst leaves them, into text and into a file.
#include "trace_history.h"
#include "vcd_export.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QString>

#include <cstdio>
#include <vector>

using namespace verdan::bench;

namespace {

// At the 2000 step used below, the history spans just under 2,000,000,000 units of time.
constexpr std::size_t CHANGES = 1'000'000;

// The static is built on the first call and shared by both benchmarks. Each calls this before its
// timing loop, so building the history is not part of the measured time.
const TTraceHistory& MillionChanges() {
    static const TTraceHistory history = [] {
        TTraceHistory made(CHANGES + TTraceHistory::BLOCK);
        TPortState state{};
        for (TRegisters& registers : state)
            registers = {0x00, 0x7F, 0x04};
        made.Begin(0, state);
        std::vector<lptio::TTraceEvent> events;
        std::uint8_t control = 0x04, data = 0;
        for (std::size_t i = 0; i < CHANGES; ++i) {
            const std::uint64_t time = 1000 + i * 2000; // a 2 µs step
            // Three control changes are followed by one data change, so 750,000 events go to
            // control and 250,000 to data. The XOR flips one bit of the kept value, so no event
            // repeats the previous value of its register.
            if (i % 4 == 3)
                events.push_back({time, 1, lptio::REG_DATA, data ^= 0x01, 0});
            else
                events.push_back({time, 1, lptio::REG_CONTROL, control ^= lptio::CTRL_AUTOFEED, 0});
        }
        made.Append(events);
        return made;
    }();
    return history;
}

void BM_VcdText_MillionChanges(benchmark::State& state) {
    const TTraceHistory& history = MillionChanges();
    const TVcdSpan span{1, 0, history.LastTime() + 1};
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = VcdText(history, span, "now").size();
    // The size of one text in units of 1e6 bytes, not the sum over the iterations.
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_VcdText_MillionChanges)->Unit(benchmark::kMillisecond);

void BM_SaveVcd_MillionChanges(benchmark::State& state) {
    const TTraceHistory& history = MillionChanges();
    const TVcdSpan span{1, 0, history.LastTime() + 1};
    const QString path = QDir::tempPath() + QStringLiteral("/verdan-bench-export.vcd");
    QString error;
    for (auto _ : state)
        if (!SaveVcd(history, span, path, error))
            state.SkipWithError(error.toStdString().c_str());
    // Removed once after the loop, so the deletion is not timed.
    QDir().remove(path);
}
BENCHMARK(BM_SaveVcd_MillionChanges)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
