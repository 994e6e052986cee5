// The trace at a burst with step delay 0 between two copies (verdan_peer processes): a reader
// that follows closely has every change; one that sleeps on purpose has a part of them, and
// exactly the rest is reported missed, at the places where they went missing.
#include "peer_process.h"
#include "port_bench.h"
#include "runtime_folder_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <stdlib.h>

using namespace lptio;
using namespace std::chrono_literals;
using verdan::e2e::TPeerProcess;
namespace fs = std::filesystem;

namespace {

using TTraceUnderLoad = verdan::testing::TRuntimeFolderTest;

struct TReader {
    std::vector<TTraceEvent> Events;
    std::uint64_t Missed = 0;
};

void Follow(TPortTap& tap, TReader& reader, std::chrono::milliseconds pause, const std::atomic<bool>& done) {
    for (bool last = false; !last;) {
        last = done.load();
        reader.Missed += tap.ReadTrace(reader.Events);
        std::this_thread::sleep_for(pause);
    }
}

} // namespace

TEST_F(TTraceUnderLoad, ASleepingReaderHasEveryChangeOrExactlyCountsTheMissedOnes) {
    TPeerProcess receiver(VERDAN_PEER_PATH, {"--receive", "RX1", "--timeout", "60"});
    ASSERT_TRUE(receiver.WaitForLine("ready", 10s)) << receiver.Transcript();
    const std::unique_ptr<TPortTap> closeTap = TPortTap::Open();
    const std::unique_ptr<TPortTap> sleepyTap = TPortTap::Open();
    ASSERT_TRUE(closeTap && sleepyTap);

    // 150000 pulses: 300000 changes of Pin 14 alone, more than the ring holds, in about a second.
    constexpr int PULSES = 150'000;
    std::atomic<bool> done{false};
    TReader close, sleepy;
    std::thread closeThread(Follow, std::ref(*closeTap), std::ref(close), 1ms, std::cref(done));
    std::thread sleepyThread(Follow, std::ref(*sleepyTap), std::ref(sleepy), 400ms, std::cref(done));
    TPeerProcess sender(VERDAN_PEER_PATH, {"--receive", "OFF", "--send", std::to_string(PULSES), "--tx-delay",
                                           "0", "--single-burst", "--timeout", "60"});
    const std::optional<int> status = sender.Finish(90s);
    done = true;
    closeThread.join();
    sleepyThread.join();
    ASSERT_EQ(status, 0) << sender.Transcript();

    ASSERT_EQ(close.Missed, 0u) << "the close reader fell behind; the machine is too loaded for this test";
    std::size_t falls = 0;
    std::uint8_t control = 0;
    for (const TTraceEvent& event : close.Events)
        if (event.Offset == REG_CONTROL) {
            falls += (event.Value & ~control & CTRL_AUTOFEED) != 0 ? 1 : 0;
            control = event.Value;
        }
    EXPECT_EQ(falls, static_cast<std::size_t>(PULSES)); // Pin 14 falls as the bit is set

    EXPECT_GT(sleepy.Missed, 0u);
    EXPECT_EQ(sleepy.Events.size() + sleepy.Missed, close.Events.size());
    // Every change the sleepy reader has is the close reader's change at the same place, once
    // the missed ones before it are skipped.
    std::size_t at = 0;
    for (std::size_t i = 0; i < sleepy.Events.size(); ++i) {
        const TTraceEvent& event = sleepy.Events[i];
        at += event.MissedBefore;
        ASSERT_LT(at, close.Events.size());
        const TTraceEvent& same = close.Events[at];
        ASSERT_TRUE(event.Offset == same.Offset && event.Value == same.Value && event.Slot == same.Slot) << i;
        ++at;
    }
    EXPECT_EQ(at + (sleepy.Missed -
                    [&] {
                        std::uint64_t placed = 0;
                        for (const TTraceEvent& event : sleepy.Events)
                            placed += event.MissedBefore;
                        return placed;
                    }()),
              close.Events.size());
    receiver.Terminate();
    receiver.Finish(10s);
}
