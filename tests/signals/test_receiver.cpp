// The pulse receiver against a fake port and window: edge counting with its latches, the
// echo, the session-end watch and its log line, failures part-way through a poll, and the
// RX2 loop driven by a scripted event pump.
#include "convert.h"
#include "receiver_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace verdan::testing {
namespace {

struct ReceiverTest : ::testing::Test, ReceiverRig {
    // One pulse as the transmitter sends it, with a poll at each level.
    void PulseAndPoll() {
        SetPulse(true);
        Receiver.PollReceiver();
        SetPulse(false);
        Receiver.PollReceiver();
    }
    bool EchoWritten() const {
        for (const std::string& access : Port.Trace)
            if (access.rfind("W 20", 0) == 0)
                return true;
        return false;
    }
};

TEST_F(ReceiverTest, SteadySignalIsCountedOnceAndAgainAfterItFell) {
    SetPulse(true);
    for (int i = 0; i < 5; ++i)
        Receiver.Timer4Timer();
    EXPECT_EQ(Controls.Edit3, "1");
    EXPECT_EQ(Controls.Edit3Tag, 1);
    EXPECT_TRUE(Echo());

    SetPulse(false);
    Receiver.Timer4Timer();
    EXPECT_EQ(Controls.Edit3Tag, 0);
    EXPECT_EQ(Controls.Edit3, "1");

    SetPulse(true);
    Receiver.Timer4Timer();
    EXPECT_EQ(Controls.Edit3, "2");
}

// A signal that rises between the first and the second look of one poll leaves its latch at
// 0, so the next poll counts it, once: for the pulse (with its echo) and for the session
// (with its count and its session-end watch).
TEST_F(ReceiverTest, RiseBetweenTheTwoLooksIsCountedAtTheNextPollOnce) {
    struct Case {
        const char* Name;
        std::uint8_t Bit;
        int RisingRead; // the control register read before which the signal rises
    };
    // Control reads of a quiet poll: 1st pulse look, 2nd pulse look, 1st session look, 2nd.
    for (const Case& c : {Case{"pulse", PULSE_BIT, 2}, Case{"session", SESSION_BIT, 4}}) {
        SCOPED_TRACE(c.Name);
        Control() = 0;
        Data() = 0;
        Controls = FakeReceiverControls{};
        Controls.OnEdit4Change = [this] { Receiver.Edit4Change(); };
        int controlReads = 0;
        Port.BeforeRead = [&](std::uint8_t code) {
            if (code == 0x22 && ++controlReads == c.RisingRead)
                SetBit(c.Bit, true);
        };
        Receiver.PollReceiver();
        Port.BeforeRead = nullptr;
        EXPECT_EQ(Controls.Edit3, "0");
        EXPECT_EQ(Controls.Edit4, "0");
        EXPECT_EQ(Controls.Edit3Tag, 0);
        EXPECT_EQ(Controls.Edit4Tag, 0);
        EXPECT_FALSE(Echo());

        for (int poll = 0; poll < 3; ++poll) // counted at the first, kept once by the latch
            Receiver.PollReceiver();
        const bool pulse = c.Bit == PULSE_BIT;
        EXPECT_EQ(Controls.Edit3, pulse ? "1" : "0");
        EXPECT_EQ(Echo(), pulse);
        EXPECT_EQ(Controls.Edit4, pulse ? "0" : "1");
        EXPECT_EQ(Controls.Timer3, !pulse);
    }
}

// Each counted pulse flips the echo once, after its count is written, and leaves the other
// data bits alone.
TEST_F(ReceiverTest, EchoFollowsEveryCountedPulse) {
    Data() = 0x80;
    std::vector<std::string> countAtEcho;
    Port.BeforeRead = [&](std::uint8_t code) {
        if (code == 0x20)
            countAtEcho.push_back(Controls.Edit3);
    };
    for (int pulse = 1; pulse <= 4; ++pulse) {
        PulseAndPoll();
        EXPECT_EQ(Controls.Edit3, IntToStr(pulse));
        EXPECT_EQ(Echo(), pulse % 2 == 1) << "after pulse " << pulse;
    }
    EXPECT_EQ(Data(), 0x80);
    EXPECT_EQ(countAtEcho, (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST_F(ReceiverTest, TypedCountIsTheBaseOfTheNext) {
    Controls.Edit3 = "-3";
    PulseAndPoll();
    EXPECT_EQ(Controls.Edit3, "-2");
    // The largest count still gets its true successor; that text then no longer converts.
    Controls.Edit3 = "2147483647";
    PulseAndPoll();
    EXPECT_EQ(Controls.Edit3, "2147483648");
    SetPulse(true);
    EXPECT_THROW(Receiver.PollReceiver(), EConvertError);
    EXPECT_EQ(Controls.Edit3, "2147483648");
}

TEST_F(ReceiverTest, SessionIsLoggedWhenTheControlSignalFalls) {
    SetSession(true);
    Receiver.PollReceiver();
    EXPECT_EQ(Controls.Edit4, "1");
    EXPECT_TRUE(Controls.Timer3);
    for (int pulse = 0; pulse < 15; ++pulse) {
        PulseAndPoll();
        Receiver.Timer3Timer(); // the session still runs: nothing happens
    }
    EXPECT_EQ(Controls.Edit4, "1");
    EXPECT_TRUE(Controls.Log.empty());
    EXPECT_TRUE(Controls.Timer3);

    SetSession(false);
    Receiver.PollReceiver();
    EXPECT_EQ(Controls.Edit4Tag, 0);
    Receiver.Timer3Timer();
    EXPECT_EQ(Controls.Log, std::vector<std::string>{"14:05:09 Принят код 15"});
    EXPECT_EQ(Controls.Edit3, "0");
    EXPECT_FALSE(Controls.Timer3);
}

TEST_F(ReceiverTest, TwoSessionsBetweenTwoTicksShareOneLine) {
    for (int session = 0; session < 2; ++session) {
        SetSession(true);
        Receiver.PollReceiver();
        for (int pulse = 0; pulse < 2 + session; ++pulse)
            PulseAndPoll();
        if (session == 0) {
            SetSession(false);
            Receiver.PollReceiver();
        }
    }
    EXPECT_EQ(Controls.Edit4, "2");
    Receiver.Timer3Timer();
    EXPECT_TRUE(Controls.Log.empty());

    SetSession(false);
    Receiver.Timer3Timer();
    EXPECT_EQ(Controls.Log, std::vector<std::string>{"14:05:09 Принят код 5"});
}

TEST_F(ReceiverTest, TypingASessionNumberLogsAtTheNextTick) {
    Controls.Edit3 = "3";
    Controls.SetSessionCountText("7");
    EXPECT_TRUE(Controls.Timer3);
    Clock.Time = {0, 0, 0};
    Receiver.Timer3Timer();
    EXPECT_EQ(Controls.Log, std::vector<std::string>{"00:00:00 Принят код 3"});
    EXPECT_EQ(Controls.Edit3, "0");
    EXPECT_FALSE(Controls.Timer3);
}

TEST_F(ReceiverTest, WatchCompletesAfterOffWasChosen) {
    SetSession(true);
    Receiver.PollReceiver();
    Controls.Edit3Tag = 1;
    Receiver.RadioButton3Click();
    EXPECT_FALSE(Controls.Timer4);
    EXPECT_TRUE(LoopStop);
    EXPECT_EQ(Controls.Edit3, "0");
    EXPECT_EQ(Controls.Edit3Tag, 1); // latches survive a change of mode

    Controls.Edit3 = "4";
    SetSession(false);
    Receiver.Timer3Timer();
    EXPECT_EQ(Controls.Log, std::vector<std::string>{"14:05:09 Принят код 4"});
    EXPECT_FALSE(Controls.Timer3);
}

TEST_F(ReceiverTest, FailedTickKeepsTheWatchAndTheCount) {
    Controls.Timer3 = true;
    Controls.Edit3 = "8";
    Settings.ControlBit = "x";
    EXPECT_THROW(Receiver.Timer3Timer(), EConvertError);
    Settings.ControlBit = "4";

    Controls.BeforeAppend = [](const std::string&) { throw EError("log full"); };
    EXPECT_THROW(Receiver.Timer3Timer(), EError);
    EXPECT_TRUE(Controls.Log.empty());
    EXPECT_EQ(Controls.Edit3, "8");
    EXPECT_TRUE(Controls.Timer3);

    Controls.BeforeAppend = nullptr;
    Receiver.Timer3Timer();
    EXPECT_EQ(Controls.Log, std::vector<std::string>{"14:05:09 Принят код 8"});
    EXPECT_EQ(Controls.Edit3, "0");
    EXPECT_FALSE(Controls.Timer3);
}

// A count that fails ends the poll there: no echo, the latch stays 0, the session steps are
// not reached, and every later poll that finds the pulse fails the same way.
TEST_F(ReceiverTest, PulseCountThatDoesNotConvertStopsThePoll) {
    Controls.Edit3 = "x";
    SetPulse(true);
    SetSession(true);
    for (int poll = 0; poll < 2; ++poll) {
        try {
            Receiver.Timer4Timer();
            ADD_FAILURE() << "the poll did not raise";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), "'x' is not a valid integer value");
        }
        EXPECT_EQ(Controls.Edit3, "x");
        EXPECT_EQ(Controls.Edit3Tag, 0);
        EXPECT_FALSE(EchoWritten());
        EXPECT_EQ(Controls.Edit4, "0");
        EXPECT_EQ(Controls.Edit4Tag, 0);
    }
    Controls.Edit3 = "5";
    Receiver.Timer4Timer();
    EXPECT_EQ(Controls.Edit3, "6");
    EXPECT_TRUE(Echo());
    EXPECT_EQ(Controls.Edit4, "1");
}

TEST_F(ReceiverTest, SessionCountThatDoesNotConvertKeepsThePulseCounted) {
    Controls.Edit4 = "";
    SetPulse(true);
    SetSession(true);
    EXPECT_THROW(Receiver.PollReceiver(), EConvertError);
    EXPECT_EQ(Controls.Edit3, "1");
    EXPECT_TRUE(Echo());
    EXPECT_EQ(Controls.Edit4Tag, 0);
    EXPECT_FALSE(Controls.Timer3);
}

TEST_F(ReceiverTest, BitTextThatDoesNotConvertStopsThePollBeforeThePort) {
    Settings.ReceiveBit = "";
    SetPulse(true);
    EXPECT_THROW(Receiver.PollReceiver(), EConvertError);
    EXPECT_TRUE(Port.Trace.empty());
    EXPECT_EQ(Controls.Edit3Tag, 0);
}

TEST_F(ReceiverTest, ModeHandlersSetTimerStopFlagAndCount) {
    Controls.Edit3 = "9";
    Receiver.RadioButton3Click();
    EXPECT_FALSE(Controls.Timer4);
    EXPECT_TRUE(LoopStop);
    EXPECT_EQ(Controls.Edit3, "0");

    LoopStop = false;
    Controls.Edit3 = "9";
    Receiver.RadioButton1Click();
    EXPECT_TRUE(Controls.Timer4);
    EXPECT_TRUE(LoopStop);
    EXPECT_EQ(Controls.Edit3, "0");
}

TEST_F(ReceiverTest, Rx2LoopPollsUntilRx1IsChosen) {
    Controls.Edit3 = "9";
    std::vector<std::string> countAtPump;
    Events.Script = {
        [&] {
            countAtPump.push_back(Controls.Edit3);
            SetPulse(true);
            Controls.TrackBar1 = 0;
        },
        [&] {
            countAtPump.push_back(Controls.Edit3);
            Controls.TrackBar1 = 50;
        },
        [&] {
            countAtPump.push_back(Controls.Edit3);
            Receiver.RadioButton1Click();
            Controls.Edit3 = "after RX1"; // the loop resets the count once more on its way out
        },
    };
    Events.EveryDispatch = [] { FAIL() << "the loop went on after RX1"; };

    Receiver.RadioButton2Click();

    EXPECT_EQ(countAtPump, (std::vector<std::string>{"0", "1", "1"}));
    EXPECT_EQ(Events.Sleeps, (std::vector<std::uint32_t>{1, 0, 50}));
    EXPECT_EQ(Events.Dispatches, 3);
    EXPECT_EQ(Controls.Edit3, "0");
    EXPECT_TRUE(Controls.Timer4);
    EXPECT_TRUE(LoopStop);
}

TEST_F(ReceiverTest, Rx2LoopTurnsThePollTimerOffAndClearsAStaleStop) {
    LoopStop = true;
    Events.Script = {[&] {
        EXPECT_FALSE(Controls.Timer4);
        LoopStop = true; // as closing the window does
    }};
    Receiver.RadioButton2Click();
    EXPECT_EQ(Events.Dispatches, 1);
}

// RX1 then RX2 within one pump: the second loop runs inside the first one's pump and clears
// the stop; the stop that ends it ends the outer loop too.
TEST_F(ReceiverTest, NestedRx2LoopEndsWithTheOuterOne) {
    int depth = 0;
    int deepest = 0;
    Events.Script = {
        [&] {
            Receiver.RadioButton1Click();
            ++depth;
            deepest = std::max(deepest, depth);
            Receiver.RadioButton2Click();
            --depth;
            EXPECT_TRUE(LoopStop);
        },
        [&] { EXPECT_FALSE(LoopStop); },
        [&] { Receiver.RadioButton3Click(); },
    };
    Events.EveryDispatch = [] { FAIL() << "a loop went on after OFF"; };

    Receiver.RadioButton2Click();

    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(Events.Dispatches, 3);
    EXPECT_FALSE(Controls.Timer4);
    EXPECT_EQ(Controls.Edit3, "0");
}

TEST_F(ReceiverTest, ErrorInsideTheRx2LoopLeavesItAtOnce) {
    Events.Script = {[&] {
        Controls.Edit3 = "x";
        SetPulse(true);
    }};
    Events.EveryDispatch = [] { FAIL() << "the loop went on after the error"; };

    EXPECT_THROW(Receiver.RadioButton2Click(), EConvertError);

    EXPECT_EQ(Events.Dispatches, 1);
    EXPECT_FALSE(LoopStop);
    EXPECT_FALSE(Controls.Timer4);
    EXPECT_EQ(Controls.Edit3, "x");
}

TEST_F(ReceiverTest, TrackBarColoursTheCountAndCaptionsTheDelay) {
    const struct {
        int Position;
        TColor Color;
        const char* Caption;
    } cases[] = {
        {0, clYellow, "Задержка  RX2  м.сек :  0"},
        {1, clInfoBk, "Задержка  RX2  м.сек :  1"},
        {50, clInfoBk, "Задержка  RX2  м.сек :  50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Position);
        Receiver.TrackBar1Change(c.Position);
        EXPECT_EQ(Controls.Edit3Color, c.Color);
        EXPECT_EQ(Controls.Label6, c.Caption);
    }
    EXPECT_EQ(clYellow, 0x00FFFFu);
}

TEST(FormatLogLineTest, TimeInTwoDigitsThenTheTextThenTheCount) {
    EXPECT_EQ(FormatLogLine({14, 5, 9}, "15"), "14:05:09 Принят код 15");
    EXPECT_EQ(FormatLogLine({0, 0, 0}, "0"), "00:00:00 Принят код 0");
    EXPECT_EQ(FormatLogLine({23, 59, 59}, " 7 x"), "23:59:59 Принят код  7 x");
    EXPECT_EQ(FormatLogLine({9, 10, 11}, ""), "09:10:11 Принят код ");
}

} // namespace
} // namespace verdan::testing
