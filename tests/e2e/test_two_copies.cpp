// Copies of the program logic in processes of their own on one virtual port: a receiver fed
// by this test's own connection, and a receiver and a sender talking to each other. Each test
// gets a private runtime folder, so it starts its own driver and sees nobody else's port.
#include "peer_process.h"
#include "runtime_folder_test.h"

#include "linux_system.h"
#include "lptio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <stdlib.h>

using namespace lptio;
using namespace std::chrono_literals;
using verdan::e2e::TPeerProcess;
namespace fs = std::filesystem;

namespace {

const std::string PEER = VERDAN_PEER_PATH;

class TTwoCopiesTest : public verdan::testing::TRuntimeFolderTest {
  protected:
    // A runtime folder of its own for one attempt, so that each starts on a fresh port.
    void UseFreshRuntime(const std::string& name) {
        const fs::path runtime = m_root / name;
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
};

// "hh:mm:ss Принят код <count>"
const std::regex LOG_LINE(R"(^([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]) Принят код ([0-9]+)$)");

int SecondsOfDay(const std::smatch& match) {
    return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
}

int LocalSecondsOfDayNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// Seconds between two times of day, across midnight too.
int SecondsApart(int a, int b) {
    const int apart = std::abs(a - b) % 86400;
    return std::min(apart, 86400 - apart);
}

void WriteControl(TLptPortConnection& port, std::uint8_t value) {
    ASSERT_TRUE(port.WriteRegister(PORT_378, REG_CONTROL, value));
}

} // namespace

TEST_F(TTwoCopiesTest, ReceiverLogsTheSessionThatAnotherProcessSends) {
    for (const char* mode : {"RX1", "RX2"}) {
        SCOPED_TRACE(mode);
        TLinuxSystem system;
        TLptPortConnection port(system);
        ASSERT_TRUE(port.IsReady());
        WriteControl(port, 0x00); // session line low, pulse line high
        ASSERT_TRUE(port.WriteRegister(PORT_378, REG_DATA, 0x00));

        TPeerProcess receiver(PEER, {"--receive", mode, "--sessions", "1", "--timeout", "20"});
        ASSERT_TRUE(receiver.WaitForLine("ready", 10s)) << receiver.Transcript();

        // Pin 16 high for the session, 15 low-going pulses on Pin 14 (low while the bit is 1),
        // each level held far longer than the receiver's 1 ms between polls.
        WriteControl(port, CTRL_INIT);
        std::this_thread::sleep_for(10ms);
        for (int pulse = 0; pulse < 15; ++pulse) {
            WriteControl(port, CTRL_INIT | CTRL_AUTOFEED);
            std::this_thread::sleep_for(10ms);
            WriteControl(port, CTRL_INIT);
            std::this_thread::sleep_for(10ms);
        }
        WriteControl(port, 0x00);

        EXPECT_EQ(receiver.Finish(15s), 0) << receiver.Transcript();
        const std::vector<std::string> log = receiver.Values("log");
        ASSERT_EQ(log.size(), 1u) << receiver.Transcript();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(log[0], match, LOG_LINE)) << log[0];
        EXPECT_EQ(match[4], "15");
        EXPECT_LE(SecondsApart(SecondsOfDay(match), LocalSecondsOfDayNow()), 5) << log[0];
        EXPECT_EQ(receiver.Value("sessions"), "1");
        EXPECT_EQ(receiver.Value("pulses"), "0") << "the log line resets the count";
        // Fifteen echoes, one toggle each: the echo line ends high.
        EXPECT_EQ(port.ReadRegister(PORT_378, REG_DATA) & 0x01, 0x01);
    }
}

// The sender reads the echo line in the same step in which it pulls the pulse line low. A
// receiver poll that falls into the microseconds between the two answers that pulse early,
// and one early answer among timely ones moves the echo count by one: a mismatch although
// every pulse arrived. A poll every millisecond against 70 ms steps makes this rare, not
// impossible, so an exchange that shows exactly this (the receiver counted all 15 pulses of
// the first burst, the sender still repeated) is run again on a fresh port, a few times at
// most. Any other outcome is judged at once.
TEST_F(TTwoCopiesTest, SenderAndReceiverAgreeOnOneBurst) {
    constexpr int ATTEMPTS = 4;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        UseFreshRuntime("attempt" + std::to_string(attempt));

        TPeerProcess receiver(PEER, {"--receive", "RX1", "--timeout", "30"});
        ASSERT_TRUE(receiver.WaitForLine("ready", 10s)) << receiver.Transcript();
        // Initial settings: 15 pulses, 70 ms per step, so about two seconds a burst.
        TPeerProcess sender(PEER, {"--receive", "OFF", "--send", "15", "--timeout", "20"});
        const std::optional<int> senderStatus = sender.Finish(25s);
        const std::size_t bursts = senderStatus == 0 ? std::stoul(sender.Value("bursts")) : 1;
        receiver.WaitForValues("log", bursts, 5s);
        receiver.Terminate();
        const std::optional<int> receiverStatus = receiver.Finish(10s);
        SCOPED_TRACE("sender:\n" + sender.Transcript() + "receiver:\n" + receiver.Transcript());

        ASSERT_EQ(senderStatus, 0);
        ASSERT_EQ(receiverStatus, 0);
        const std::vector<std::string> log = receiver.Values("log");
        ASSERT_EQ(log.size(), bursts);
        for (const std::string& line : log)
            EXPECT_TRUE(std::regex_match(line, LOG_LINE)) << line;
        ASSERT_TRUE(log[0].ends_with(" Принят код 15")) << log[0];
        if (bursts > 1 && attempt < ATTEMPTS)
            continue;

        EXPECT_EQ(sender.Value("bursts"), "1");
        EXPECT_EQ(sender.Value("sent"), "15");
        EXPECT_EQ(sender.Value("echo"), "15");
        EXPECT_EQ(sender.Value("beeps"), "default");
        EXPECT_EQ(sender.Value("matched"), "1");
        EXPECT_EQ(sender.Value("delay"), "70");
        EXPECT_EQ(sender.Value("sessions"), "0") << "the sender's own receiver was off";
        EXPECT_EQ(receiver.Value("sessions"), "1");
        return;
    }
}

// A receiver that polls every 40 ms against 5 ms steps misses pulses and answers late, so the
// early bursts mismatch. The sender counts the steps that find the echo line high, though, and
// a few late answers can still bring that count to 15 by chance: an exchange whose first burst
// matched that way shows nothing of the repeat and is run again on a fresh port, a few times
// at most.
TEST_F(TTwoCopiesTest, SlowReceiverMakesTheSenderLengthenItsDelayUntilTheBurstsMatch) {
    constexpr int ATTEMPTS = 4;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        UseFreshRuntime("slow" + std::to_string(attempt));

        TPeerProcess receiver(PEER, {"--receive", "RX1", "--poll-interval", "40", "--timeout", "60"});
        ASSERT_TRUE(receiver.WaitForLine("ready", 10s)) << receiver.Transcript();
        TPeerProcess sender(PEER, {"--receive", "OFF", "--send", "15", "--tx-delay", "5", "--increment", "15",
                                   "--pause", "100", "--timeout", "50"});

        ASSERT_EQ(sender.Finish(55s), 0) << sender.Transcript();
        const int bursts = std::stoi(sender.Value("bursts"));
        if (bursts == 1 && attempt < ATTEMPTS) {
            receiver.Terminate();
            receiver.Finish(10s);
            continue;
        }
        EXPECT_GE(bursts, 2) << sender.Transcript();
        // Every burst but the last mismatched and raised the delay by the increment.
        EXPECT_EQ(std::stoi(sender.Value("delay")), std::min(5 + 15 * (bursts - 1), 100));
        EXPECT_EQ(sender.Value("matched"), "1");
        EXPECT_EQ(sender.Value("echo"), "15");
        EXPECT_EQ(sender.Value("beeps"), "default") << "a mismatch makes no sound";

        // One log line per burst. The count in the last one is not checked: the sender judges
        // by the steps that find the echo line high, which a receiver that lost pulses can
        // still bring to 15.
        ASSERT_TRUE(receiver.WaitForValues("log", static_cast<std::size_t>(bursts), 5s))
            << receiver.Transcript();
        receiver.Terminate();
        ASSERT_EQ(receiver.Finish(10s), 0) << receiver.Transcript();
        const std::vector<std::string> log = receiver.Values("log");
        ASSERT_EQ(log.size(), static_cast<std::size_t>(bursts)) << receiver.Transcript();
        for (const std::string& line : log)
            EXPECT_TRUE(std::regex_match(line, LOG_LINE)) << line;
        EXPECT_EQ(receiver.Value("sessions"), std::to_string(bursts));
        return;
    }
}

TEST_F(TTwoCopiesTest, PeerWithoutTheDriverImageReportsTheLastErrorAndFails) {
    const fs::path elsewhere = m_root / "program";
    fs::create_directory(elsewhere);
    const fs::path copy = elsewhere / "verdan_peer";
    fs::copy_file(PEER, copy);

    TPeerProcess peer(copy.string(), {"--receive", "RX1", "--timeout", "5"});
    const std::optional<int> status = peer.Finish(10s);
    ASSERT_TRUE(status.has_value()) << peer.Transcript();
    EXPECT_NE(*status, 0);
    EXPECT_EQ(peer.Lines(),
              std::vector<std::string>{"last-error=" + std::to_string(ERROR_FILE_NOT_FOUND_CODE)});
}

// A copy killed with SIGKILL in the middle of its work: the other copy goes on, a copy started
// afterwards finds the port and exchanges bursts with it, and the private folder keeps
// exactly its two files, whole.
class TKilledCopyTest : public TTwoCopiesTest {
  protected:
    // Waits for the session line to go high: a burst is under way.
    static bool WaitForSession(TLptPortConnection& port, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (port.ReadRegister(PORT_378, REG_CONTROL) & CTRL_INIT)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Kills the copy a while into the burst; it ends by the signal, not by itself.
    static void KillMidBurst(TPeerProcess& copy, TLptPortConnection& port) {
        ASSERT_TRUE(WaitForSession(port, 10s)) << copy.Transcript();
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(::kill(copy.Pid(), SIGKILL), 0);
        EXPECT_EQ(copy.Finish(5s), std::nullopt) << copy.Transcript();
    }

    // The port file, and the registration while its owner has not ended by itself; nothing
    // half-written beside them.
    void ExpectPrivateFolderWhole(bool registered) const {
        const std::string registration = std::string(SERVICE_NAME) + SERVICE_FILE_SUFFIX;
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_root / "verdan"))
            names.insert(entry.path().filename().string());
        std::set<std::string> expected{VIRTUAL_PORT_FILE_NAME};
        if (registered)
            expected.insert(registration);
        EXPECT_EQ(names, expected);
        if (registered) {
            std::ifstream file(m_root / "verdan" / registration);
            std::string first;
            std::getline(file, first);
            EXPECT_EQ(first, "name " + std::string(SERVICE_NAME));
        }
        // A copy of this process opens the port as it is and finds it sound.
        TLinuxSystem system;
        TLptPortConnection port(system);
        ASSERT_TRUE(port.IsReady());
        EXPECT_TRUE(port.Present378());
        EXPECT_EQ(port.ReadRegister(PORT_378, REG_STATUS), 0x7F);
    }
};

TEST_F(TKilledCopyTest, SenderKilledMidBurstLeavesTheReceiverToTheNextSender) {
    TPeerProcess receiver(PEER, {"--receive", "RX1", "--timeout", "60"});
    ASSERT_TRUE(receiver.WaitForLine("ready", 10s)) << receiver.Transcript();
    TLinuxSystem system;
    TLptPortConnection port(system);
    ASSERT_TRUE(port.IsReady());
    {
        TPeerProcess sender(PEER,
                            {"--receive", "OFF", "--send", "1000", "--tx-delay", "5", "--timeout", "30"});
        KillMidBurst(sender, port);
    }
    EXPECT_TRUE(port.ReadRegister(PORT_378, REG_CONTROL) & CTRL_INIT)
        << "the killed sender's session stays open";

    // The next sender's first burst closes the cut session only as its own begins, so the
    // receiver logs the two as one; its second burst stands on its own.
    TPeerProcess sender(PEER, {"--receive", "OFF", "--send", "15", "--tx-delay", "20", "--bursts", "2",
                               "--increment", "0", "--pause", "100", "--timeout", "40"});
    ASSERT_EQ(sender.Finish(45s), 0) << sender.Transcript();
    EXPECT_EQ(sender.Values("burst"), (std::vector<std::string>{"15/15", "15/15"})) << sender.Transcript();
    const auto bursts = std::stoul(sender.Value("bursts"));
    ASSERT_TRUE(receiver.WaitForValues("log", bursts, 5s)) << receiver.Transcript();
    receiver.Terminate();
    ASSERT_EQ(receiver.Finish(10s), 0) << receiver.Transcript();
    const std::vector<std::string> log = receiver.Values("log");
    ASSERT_GE(log.size(), 2u) << receiver.Transcript();
    EXPECT_TRUE(log.back().ends_with(" Принят код 15")) << receiver.Transcript();
    // The receiver, which started the driver, ended by itself and took its registration along.
    ExpectPrivateFolderWhole(false);
}

TEST_F(TKilledCopyTest, ReceiverKilledInItsLoopLeavesTheSenderToTheNextReceiver) {
    std::optional<TPeerProcess> receiver;
    receiver.emplace(PEER, std::vector<std::string>{"--receive", "RX2", "--timeout", "60"});
    ASSERT_TRUE(receiver->WaitForLine("ready", 10s)) << receiver->Transcript();
    TLinuxSystem system;
    TLptPortConnection port(system);
    ASSERT_TRUE(port.IsReady());
    // Two presses of "TX", each repeated at an unchanged delay until its echoes match.
    TPeerProcess sender(PEER, {"--receive", "OFF", "--send", "20", "--tx-delay", "20", "--increment", "0",
                               "--pause", "100", "--bursts", "2", "--gap", "300", "--timeout", "40"});
    KillMidBurst(*receiver, port);

    // The next receiver comes after the cut burst: the sender repeats it for the new one.
    std::this_thread::sleep_for(1s);
    receiver.emplace(PEER, std::vector<std::string>{"--receive", "RX1", "--timeout", "60"});
    ASSERT_TRUE(receiver->WaitForLine("ready", 10s)) << receiver->Transcript();
    ASSERT_EQ(sender.Finish(45s), 0) << sender.Transcript();
    EXPECT_EQ(sender.Values("burst"), (std::vector<std::string>{"20/20", "20/20"})) << sender.Transcript();
    ASSERT_TRUE(receiver->WaitForValues("log", 2, 5s)) << receiver->Transcript();
    receiver->Terminate();
    ASSERT_EQ(receiver->Finish(10s), 0) << receiver->Transcript();
    EXPECT_TRUE(receiver->Values("log").back().ends_with(" Принят код 20")) << receiver->Transcript();
    // The killed receiver had started the driver; its registration stays, as after a crash.
    ExpectPrivateFolderWhole(true);
}

// Another process of the user truncates the port file under two running copies, one in the
// middle of a burst, the other in its RX2 loop. Both live on (their transfers now fail, as a
// failing driver's do) and end normally when asked; the next two copies start a new port and
// exchange a burst on it.
TEST_F(TTwoCopiesTest, CopiesSurviveTheirPortFileTruncatedAndTheNextCopiesUseANewPort) {
    TPeerProcess receiver(PEER, {"--receive", "RX2", "--timeout", "60"});
    ASSERT_TRUE(receiver.WaitForLine("ready", 10s)) << receiver.Transcript();
    TPeerProcess sender(
        PEER, {"--receive", "OFF", "--send", "100", "--tx-delay", "5", "--no-repeat", "--timeout", "30"});
    std::this_thread::sleep_for(300ms);
    fs::resize_file(m_root / "verdan" / VIRTUAL_PORT_FILE_NAME, 0);

    EXPECT_EQ(sender.Finish(30s), 0) << "the sender did not end by itself:\n" << sender.Transcript();
    EXPECT_EQ(sender.Value("errors"), "0");

    TPeerProcess nextReceiver(PEER, {"--receive", "RX1", "--timeout", "30"});
    ASSERT_TRUE(nextReceiver.WaitForLine("ready", 10s)) << nextReceiver.Transcript();
    TPeerProcess nextSender(PEER, {"--receive", "OFF", "--send", "15", "--tx-delay", "20", "--increment", "0",
                                   "--pause", "100", "--timeout", "30"});
    ASSERT_EQ(nextSender.Finish(35s), 0) << nextSender.Transcript();
    EXPECT_EQ(nextSender.Value("matched"), "1");
    ASSERT_TRUE(nextReceiver.WaitForValues("log", std::stoul(nextSender.Value("bursts")), 5s))
        << nextReceiver.Transcript();
    EXPECT_TRUE(nextReceiver.Values("log").back().ends_with(" Принят код 15")) << nextReceiver.Transcript();

    // The first receiver polled the damaged port all along, where the control signal now reads
    // low: it logged the cut session, and nothing of the new port's. It ends when asked.
    receiver.Terminate();
    EXPECT_EQ(receiver.Finish(10s), 0) << "the receiver did not survive:\n" << receiver.Transcript();
    EXPECT_LE(receiver.Values("log").size(), 1u) << receiver.Transcript();
    nextReceiver.Terminate();
    EXPECT_EQ(nextReceiver.Finish(10s), 0);
}
