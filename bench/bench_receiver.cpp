// The receiver on the virtual port: what one poll costs, and how often the RX2 loop polls when
// it does not wait between polls and dispatches its events through a real Qt event loop.
#include "bench_fixtures.h"
#include "receiver_fakes.h"

#include "line_signals.h"
#include "linux_system.h"
#include "lptio.h"
#include "receiver.h"
#include "stop_flags.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <stdlib.h>

using namespace lptio;
using namespace verdan;

namespace {

using verdan::bench::TBenchPort;

TBenchPort* gPort = nullptr;

// A receiver with the window's initial settings on the virtual port, with plain controls.
struct TReceiverOnPort {
    explicit TReceiverOnPort(IEventLoop& events) : Receiver(Lines, Controls, events, Clock) {
        Controls.OnEdit4Change = [this] { Receiver.Edit4Change(); };
        gPort->Connection().WriteRegister(PORT_378, REG_CONTROL, 0x00);
    }

    TConnectionPort Port{gPort->Connection()};
    testing::FakeSettings Settings;
    TLineSignals Lines{Settings, Port};
    testing::FakeReceiverControls Controls;
    TLocalClock Clock;
    TPulseReceiver Receiver;
};

struct TNoEvents : IEventLoop {
    void Sleep(std::uint32_t) override {}
    void ProcessMessages() override {}
};

// No signal: four evaluations, one register read each.
void BM_PollReceiver_Quiet(benchmark::State& state) {
    TNoEvents events;
    TReceiverOnPort rx(events);
    for (auto _ : state)
        rx.Receiver.PollReceiver();
}
BENCHMARK(BM_PollReceiver_Quiet);

// A pulse and a rest: one poll that counts (the count's conversion, the echo's read and
// write) and one that finds the line back at rest, with the two writes that move the pulse
// line. Per iteration, so about twice a quiet poll plus the extra work.
void BM_PollReceiver_PulseAndRest(benchmark::State& state) {
    TNoEvents events;
    TReceiverOnPort rx(events);
    TLptPortConnection& port = gPort->Connection();
    for (auto _ : state) {
        port.WriteRegister(PORT_378, REG_CONTROL, CTRL_AUTOFEED);
        rx.Receiver.PollReceiver();
        port.WriteRegister(PORT_378, REG_CONTROL, 0x00);
        rx.Receiver.PollReceiver();
    }
    if (rx.Controls.Edit3 != std::to_string(state.iterations()))
        state.SkipWithError("a pulse went uncounted");
}
BENCHMARK(BM_PollReceiver_PulseAndRest);

// The busy loop's sleep and the dispatch of every pending event of the Qt application.
struct TQtEvents : IEventLoop {
    long Passes = 0;
    void Sleep(std::uint32_t milliseconds) override {
        SleepOrYield(milliseconds);
    }
    void ProcessMessages() override {
        ++Passes;
        QCoreApplication::processEvents();
    }
};

// RX2 at delay 0 for about two seconds, ended by a Qt timer that sets LoopStop, as choosing
// another mode would. One dispatch per pass, so the passes are the polls.
void BM_RunLoopReceiver_Delay0(benchmark::State& state) {
    for (auto _ : state) {
        TQtEvents events;
        TReceiverOnPort rx(events);
        rx.Controls.TrackBar1 = 0;
        QTimer stop;
        stop.setSingleShot(true);
        QObject::connect(&stop, &QTimer::timeout, [] { LoopStop = true; });
        stop.start(2000);
        const auto start = std::chrono::steady_clock::now();
        rx.Receiver.RadioButton2Click();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["polls"] = static_cast<double>(events.Passes);
        state.counters["polls_per_s"] = static_cast<double>(events.Passes) / seconds;
        state.counters["us_per_poll"] = seconds * 1e6 / static_cast<double>(events.Passes);
    }
}
BENCHMARK(BM_RunLoopReceiver_Delay0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    TBenchPort port;
    gPort = &port;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gPort = nullptr;
    return 0;
}
