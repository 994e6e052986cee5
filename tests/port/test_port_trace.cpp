// The port bench's view of the virtual port: the trace of register changes, the input pins set
// by hand, the loopback plug, and a reader that falls behind. Each test runs on a fresh port
// in a runtime folder of its own, started by a real connection as a copy of the program does.
#include "linux_system.h"
#include "lptio.h"
#include "port_bench.h"
#include "private_folder.h"
#include "runtime_folder_test.h"
#include "virtual_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace lptio;
namespace fs = std::filesystem;

namespace {

constexpr unsigned SLOT_378 = 1;

class TPortTraceTest : public verdan::testing::TRuntimeFolderTest {
  protected:
    void TearDown() override {
        FTap.reset();
        FConnection.reset();
        FSystem.reset();
        TRuntimeFolderTest::TearDown();
    }

    // Starts the port as the first copy of the program does, and attaches the bench to it.
    void StartPort() {
        FSystem = std::make_unique<TLinuxSystem>();
        FConnection = std::make_unique<TLptPortConnection>(*FSystem);
        ASSERT_TRUE(FConnection->IsReady());
        FTap = TPortTap::Open();
        ASSERT_NE(FTap, nullptr);
    }
    TLptPortConnection& Port() { return *FConnection; }
    TPortTap& Tap() { return *FTap; }
    std::uint8_t Status() { return Port().ReadRegister(PORT_378, REG_STATUS); }

    std::vector<TTraceEvent> Read(std::uint64_t* missed = nullptr) {
        std::vector<TTraceEvent> events;
        const std::uint64_t lost = Tap().ReadTrace(events);
        if (missed)
            *missed = lost;
        return events;
    }

    std::unique_ptr<TLinuxSystem> FSystem;
    std::unique_ptr<TLptPortConnection> FConnection;
    std::unique_ptr<TPortTap> FTap;
};

} // namespace

TEST_F(TPortTraceTest, TheBenchNeverStartsThePortItself) {
    EXPECT_EQ(TPortTap::Open(), nullptr);
    EXPECT_FALSE(fs::exists(m_root / "verdan" / VIRTUAL_PORT_FILE_NAME));
}

TEST_F(TPortTraceTest, EveryChangeIsRecordedWithItsTimeBaseAndValue) {
    StartPort();
    const std::uint64_t before = TPortTap::NowNanoseconds();
    Port().WriteRegister(PORT_378, REG_CONTROL, 0x04);
    Port().WriteRegister(PORT_378, REG_CONTROL, 0x04); // no change: nothing recorded
    Port().WriteRegister(PORT_378, REG_DATA, 0x01);
    Port().WriteRegister(PORT_378, REG_STATUS, 0x00); // status takes no write
    Port().WriteRegister(PORT_3BC, REG_DATA, 0x55);   // an absent base takes no write
    Port().WriteRegister(PORT_378, REG_CONTROL, 0x06);
    const std::uint64_t after = TPortTap::NowNanoseconds();

    std::uint64_t missed = 1;
    const std::vector<TTraceEvent> events = Read(&missed);
    EXPECT_EQ(missed, 0u);
    ASSERT_EQ(events.size(), 3u);
    const std::uint8_t offsets[] = {REG_CONTROL, REG_DATA, REG_CONTROL};
    const std::uint8_t values[] = {0x04, 0x01, 0x06};
    std::uint64_t previous = before;
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].Slot, SLOT_378);
        EXPECT_EQ(events[i].Offset, offsets[i]);
        EXPECT_EQ(events[i].Value, values[i]);
        // The time-stamp counter is mapped to the monotonic clock to within a few microseconds.
        EXPECT_GE(events[i].Time + 10'000, previous);
        EXPECT_LE(events[i].Time, after + 10'000);
        EXPECT_GE(events[i].Time, previous);
        previous = events[i].Time;
    }
    EXPECT_TRUE(Read().empty());
}

TEST_F(TPortTraceTest, InputPinsSetByHandDriveStatusAtTheirPinLevel) {
    StartPort();
    struct TCase {
        int Pin;
        std::uint8_t LowStatus; // status with this pin low and the others idle
    };
    // Busy (Pin 11) is inverted by the port: low at the pin sets bit 7.
    const TCase cases[] = {{10, 0x3F}, {11, 0xFF}, {12, 0x5F}, {13, 0x6F}, {15, 0x77}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Pin);
        EXPECT_TRUE(Tap().InputHigh(SLOT_378, c.Pin));
        ASSERT_TRUE(Tap().SetInput(SLOT_378, c.Pin, false));
        EXPECT_FALSE(Tap().InputHigh(SLOT_378, c.Pin));
        EXPECT_EQ(Status(), c.LowStatus);
        ASSERT_TRUE(Tap().SetInput(SLOT_378, c.Pin, true));
        EXPECT_EQ(Status(), STATUS_IDLE);
        const std::vector<TTraceEvent> events = Read();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].Offset, REG_STATUS);
        EXPECT_EQ(events[0].Value, c.LowStatus);
        EXPECT_EQ(events[1].Value, STATUS_IDLE);
    }
    EXPECT_FALSE(Tap().SetInput(SLOT_378, 14, false)); // an output pin
    EXPECT_FALSE(Tap().SetInput(0, 11, false));        // $3BC is not present
    EXPECT_EQ(Port().ReadRegister(PORT_3BC, REG_STATUS), 0xFF);
}

TEST_F(TPortTraceTest, ThePlugWiresStatusToTheOutputsWhileItIsIn) {
    StartPort();
    Tap().SetInput(SLOT_378, 12, false); // a hand-set level that the tester plug overrides
    struct TCase {
        const char* Name;
        TPlug Plug;
        std::uint8_t Data, Control, Status;
    };
    const TCase cases[] = {
        // Tester: D0-D3 to Pins 15, 13, 12, 10 (bits 3-6), D4 to Busy (inverted, bit 7).
        {"tester, all low", TPlug::Tester, 0x00, 0x00, 0x87},
        {"tester, D0 high", TPlug::Tester, 0x01, 0x00, 0x8F},
        {"tester, D0-D3 high", TPlug::Tester, 0x0F, 0x00, 0xFF},
        {"tester, D4 high", TPlug::Tester, 0x10, 0x00, 0x07},
        {"tester, D5-D7 unwired", TPlug::Tester, 0xE0, 0x0F, 0x87},
        // Self loop: Pin 14 to Pin 11; Pin 14 is low while control bit 1 is set.
        {"self, Pin 14 high", TPlug::SelfLoop, 0x00, 0x00, 0x5F},
        {"self, Pin 14 low", TPlug::SelfLoop, 0x1F, 0x02, 0xDF},
        {"out", TPlug::Out, 0x1F, 0x02, 0x5F},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Tap().SetPlug(SLOT_378, c.Plug));
        EXPECT_EQ(Tap().Plug(SLOT_378), c.Plug);
        Port().WriteRegister(PORT_378, REG_DATA, c.Data);
        Port().WriteRegister(PORT_378, REG_CONTROL, c.Control);
        EXPECT_EQ(Status(), c.Status);
    }
}

TEST_F(TPortTraceTest, AStatusChangeThroughThePlugIsTracedAfterTheWriteThatCausedIt) {
    StartPort();
    Tap().SetPlug(SLOT_378, TPlug::SelfLoop);
    Read();
    Port().WriteRegister(PORT_378, REG_CONTROL, CTRL_AUTOFEED);
    Port().WriteRegister(PORT_378, REG_CONTROL, 0x00);
    const std::vector<TTraceEvent> events = Read();
    ASSERT_EQ(events.size(), 4u);
    const std::uint8_t offsets[] = {REG_CONTROL, REG_STATUS, REG_CONTROL, REG_STATUS};
    const std::uint8_t values[] = {CTRL_AUTOFEED, 0xFF, 0x00, 0x7F};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].Offset, offsets[i]);
        EXPECT_EQ(events[i].Value, values[i]);
    }
}

// A reader that sleeps while a writer goes on: it has every change, or exactly as many fewer
// as it reports missed, and what it has is the latest, in order.
TEST_F(TPortTraceTest, AReaderThatFallsBehindLearnsExactlyHowManyChangesItMissed) {
    StartPort();
    for (const std::uint64_t changes :
         {std::uint64_t{1000}, std::uint64_t{TRACE_CAPACITY}, std::uint64_t{3 * TRACE_CAPACITY + 123}}) {
        SCOPED_TRACE(changes);
        std::uint8_t value = Port().ReadRegister(PORT_378, REG_DATA);
        for (std::uint64_t i = 0; i < changes; ++i)
            Port().WriteRegister(PORT_378, REG_DATA, ++value);
        std::uint64_t missed = 0;
        const std::vector<TTraceEvent> events = Read(&missed);
        EXPECT_EQ(events.size() + missed, changes);
        EXPECT_EQ(missed, changes > TRACE_CAPACITY ? changes - TRACE_CAPACITY : 0);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().Value, value);
        for (std::size_t i = 1; i < events.size(); ++i)
            ASSERT_EQ(static_cast<std::uint8_t>(events[i - 1].Value + 1), events[i].Value) << i;
    }
}

// Two writer processes and a reader that sleeps between its reads: no change is lost without
// being counted, and each writer's changes arrive in its own order.
TEST_F(TPortTraceTest, WritersInSeveralProcessesNeverLoseAChangeUncounted) {
    StartPort();
    constexpr int CHANGES = 200'000;
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> writers;
    for (const std::uint8_t offset : {REG_DATA, REG_CONTROL}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The connection's probe writes the data register too: it is done before the start.
            TLinuxSystem system;
            TLptPortConnection connection(system);
            std::uint8_t value = 0;
            connection.WriteRegister(PORT_378, offset, value);
            char byte = 0;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1)
                ::_exit(2);
            for (int i = 0; i < CHANGES; ++i)
                connection.WriteRegister(PORT_378, offset, ++value);
            ::_exit(connection.IsReady() ? 0 : 1);
        }
        writers.push_back(pid);
    }
    char bytes[2];
    ASSERT_EQ(::read(ready[0], bytes, 1), 1);
    ASSERT_EQ(::read(ready[0], bytes + 1, 1), 1);
    Read();
    ASSERT_EQ(::write(go[1], bytes, 2), 2);

    std::uint64_t received = 0, missed = 0;
    int last[3] = {-1, -1, -1}; // -1: not known after a loss
    bool ordered = true;
    const auto drain = [&] {
        std::vector<TTraceEvent> events;
        missed += Tap().ReadTrace(events);
        for (const TTraceEvent& event : events) {
            // Each writer's values follow one another, unless changes were lost just before.
            if (event.MissedBefore > 0)
                last[REG_DATA] = last[REG_CONTROL] = -1;
            ordered = ordered && (last[event.Offset] < 0 || event.Value == ((last[event.Offset] + 1) & 0xFF));
            last[event.Offset] = event.Value;
        }
        received += events.size();
    };
    std::vector<int> statuses;
    while (statuses.size() < writers.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        drain();
        statuses.clear();
        for (const pid_t pid : writers) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid || ::kill(pid, 0) != 0)
                statuses.push_back(status);
        }
        if (statuses.size() < writers.size())
            statuses.clear();
    }
    drain();
    EXPECT_EQ(received + missed, 2u * CHANGES);
    EXPECT_TRUE(ordered);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

// A writer that took a record's number and never finished it (a process killed half-way):
// the reader waits a moment for it, then counts it lost and goes on.
TEST_F(TPortTraceTest, ARecordLeftUnfinishedIsCountedLostAfterAWhile) {
    StartPort();
    const TFd folder = OpenPrivateFolder(false);
    const std::shared_ptr<TVirtualPort> port = MapVirtualPort(folder.Get());
    ASSERT_NE(port, nullptr);
    std::atomic_ref(PortMemory(*port).TraceHead).fetch_add(1);
    Port().WriteRegister(PORT_378, REG_DATA, 0x42);

    std::uint64_t missed = 0;
    EXPECT_TRUE(Read(&missed).empty());
    EXPECT_EQ(missed, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::vector<TTraceEvent> events = Read(&missed);
    EXPECT_EQ(missed, 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Value, 0x42);
}

TEST_F(TPortTraceTest, TheBenchNoticesWhenThePortIsGoneOrStartedAnew) {
    StartPort();
    EXPECT_TRUE(Tap().IsCurrent());
    fs::remove(m_root / "verdan" / VIRTUAL_PORT_FILE_NAME);
    EXPECT_FALSE(Tap().IsCurrent());
    EXPECT_EQ(TPortTap::Open(), nullptr);
}
