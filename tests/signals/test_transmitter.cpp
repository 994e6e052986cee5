// The pulse burst, its stop, the automatic repeat and the handlers of the transmitter group,
// on a fake port with controls that behave like the window's.
#include "transmitter_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace verdan::testing {
namespace {

using Trace = std::vector<std::string>;

const std::string CHANGE(DELAY_CAPTION_ON_CHANGE);
const std::string MISMATCH(DELAY_CAPTION_ON_MISMATCH);

// The entries of the trace that start with prefix, with the prefix cut off.
std::vector<std::string> Written(const Trace& trace, std::string_view prefix) {
    std::vector<std::string> values;
    for (const auto& entry : trace)
        if (entry.starts_with(prefix))
            values.push_back(entry.substr(prefix.size()));
    return values;
}

std::size_t Characters(std::string_view text) {
    std::size_t count = 0;
    for (const unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// Control register value seen at each event dispatch, i.e. after each step.
struct StepRecorder {
    std::vector<int> Control;
    std::vector<std::string> Edit1;
    std::vector<bool> Timer2;
    void Record(TransmitterRig& rig) {
        Control.push_back(rig.Control());
        Edit1.push_back(rig.Controls.Edit1);
        Timer2.push_back(rig.Controls.Timer2);
    }
};

TEST(TransmitterTexts, DelayCaptionsDifferOnlyInTheBlanksBeforeTheDelay) {
    struct Row {
        std::string_view text;
        int blanks;
        std::size_t length;
    };
    const Row rows[] = {
        {DELAY_CAPTION_AT_START.substr(0, DELAY_CAPTION_AT_START.size() - 2), 4, 55},
        {DELAY_CAPTION_ON_CHANGE, 7, 58},
        {DELAY_CAPTION_ON_MISMATCH, 6, 57},
    };
    EXPECT_TRUE(DELAY_CAPTION_AT_START.ends_with(" : 70"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.blanks);
        EXPECT_EQ(Characters(row.text), row.length);
        EXPECT_EQ(row.text,
                  "Контроль  Данные  Бит CLK     Управление" + std::string(row.blanks, ' ') + "Задержка : ");
    }
}

TEST(TransmitterHandlers, SliderRewritesTheCaptionAndThePauseSetsTheTimer) {
    TransmitterRig rig;
    rig.Transmitter.TrackBar2Change(85);
    EXPECT_EQ(rig.Controls.Label7, CHANGE + "85");

    rig.Controls.SpinEdit1 = 1250;
    rig.Transmitter.SpinEdit1Change();
    EXPECT_EQ(rig.Controls.Timer2Interval, 1250);
}

// One pulse from the resting lines, with no receiver: every transfer and control change in
// order, down to the mismatch at the last step.
TEST(TransmitterBurst, OnePulseFromRest) {
    TransmitterRig rig;
    rig.Events.EveryDispatch = [&] { rig.Port.Trace.push_back("dispatch"); };
    rig.Controls.Edit2 = "1";

    rig.Transmitter.SpeedButton2Click();

    // clang-format off
    const Trace expected = {
        "Edit1 0",
        // line correction: session low, pulse high, echo low already
        "R 22", "R 22", "R 20",
        "Timer2 off", "Edit1 0", "Edit6 0", "Tag 0", "Gauge max 1", "Gauge blue",
        // step 1: Pin 14 low, Pin 16 high; the receiver still sees the session
        "R 22", "W 22 02", "R 22", "Edit1 0", "Gauge progress 0", "R 22", "W 22 06", "R 20", "R 22",
        "dispatch",
        // step 2: Pin 14 high, one pulse, Pin 16 low; no echo came, so a mismatch
        "R 22", "W 22 04", "R 22", "Edit1 1", "Gauge progress 1", "R 22", "W 22 04", "R 22", "W 22 00",
        "Gauge clScrollBar", "R 20", "R 22", "TrackBar2 85", "Label7 " + CHANGE + "85",
        "Label7 " + MISMATCH + "85", "Timer2 on",
        "dispatch"};
    // clang-format on
    EXPECT_EQ(rig.Port.Trace, expected);
    EXPECT_EQ(rig.Events.Sleeps, (std::vector<std::uint32_t>{70, 85}));
}

// The whole burst at the initial settings against a receiver that answers in time; the count
// and the session mask are fixed at the start even when the fields change meanwhile.
TEST(TransmitterBurst, FifteenPulsesAnsweredInTimeMatch) {
    TransmitterRig rig;
    ScriptedReceiver receiver{rig.Port};
    StepRecorder steps;
    rig.Events.EveryDispatch = [&] {
        steps.Record(rig);
        receiver.OnDispatch();
        if (rig.Events.Dispatches == 5) {
            rig.Controls.Edit2 = "3";
            rig.Controls.ComboBox4 = "8";
        }
    };

    rig.Transmitter.SpeedButton2Click();

    std::vector<int> expected;
    for (int step = 1; step <= 30; ++step)
        expected.push_back(step == 30 ? 0x00 : step % 2 ? 0x06 : 0x04);
    EXPECT_EQ(steps.Control, expected);
    EXPECT_EQ(rig.Controls.Edit1, "15");
    EXPECT_EQ(rig.Controls.GaugeProgress, 15);
    EXPECT_EQ(rig.Controls.GaugeFore, clScrollBar);
    EXPECT_EQ(rig.Sound.Beeps, std::vector<TBeep>{TBeep::Default});
    EXPECT_EQ(rig.Controls.Edit6, "0");
    EXPECT_FALSE(rig.Controls.Timer2);
    EXPECT_EQ(rig.Controls.TrackBar2, 70);
}

// Counts whose double step count is 0, negative or beyond 32 bits send nothing, but the start
// (correction, resets, gauge, TxStop) is done. The row just below the limit does step.
TEST(TransmitterBurst, CountsWithoutSteps) {
    struct Row {
        const char* count;
        bool correction;
        int steps;
    };
    const Row rows[] = {
        {"0", true, 0},          {"0", false, 0},         {"1073741824", true, 0},
        {"2147483647", true, 0}, {"1073741823", true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.count) + (row.correction ? " corrected" : " as found"));
        TransmitterRig rig;
        rig.Control() = 0x06;
        rig.Data() = 0x01;
        rig.Controls.Edit2 = row.count;
        rig.Controls.CheckBox4 = row.correction;
        rig.Controls.Edit6 = "4";
        rig.Controls.Timer2 = true;
        TxStop = true;
        rig.Events.EveryDispatch = [] { TxStop = true; };

        rig.Transmitter.Transmit();

        EXPECT_EQ(rig.Steps(), row.steps);
        if (row.steps == 0) {
            EXPECT_EQ(rig.Control(), row.correction ? 0x00 : 0x06);
            EXPECT_EQ(rig.Data(), row.correction ? 0x00 : 0x01);
            EXPECT_EQ(rig.Port.Trace.back(), "Gauge blue");
            EXPECT_FALSE(TxStop);
        }
        EXPECT_EQ(rig.Controls.Edit1, "0");
        EXPECT_EQ(rig.Controls.Edit6, "0");
        EXPECT_EQ(IntToStr(rig.Controls.GaugeMax), row.count);
        EXPECT_FALSE(rig.Controls.Timer2);
    }
}

// Without the correction and with Pin 14 low, the first step already counts: the session
// drops at step 3 of 4, is raised and cleared again at step 4, and both steps decide.
TEST(TransmitterBurst, UncorrectedStartWithThePulseLineLow) {
    TransmitterRig rig;
    rig.Controls.CheckBox4 = false;
    rig.Controls.Edit2 = "2";
    rig.Control() = 0x02;
    StepRecorder steps;
    rig.Events.EveryDispatch = [&] { steps.Record(rig); };

    rig.Transmitter.Transmit();

    EXPECT_EQ(steps.Control, (std::vector<int>{0x04, 0x06, 0x00, 0x02}));
    EXPECT_EQ(steps.Edit1, (std::vector<std::string>{"1", "1", "2", "2"}));
    EXPECT_EQ(steps.Timer2, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(rig.Controls.Label7Writes,
              (std::vector<std::string>{CHANGE + "85", MISMATCH + "85", CHANGE + "100", MISMATCH + "100"}));
}

// A receiver answering in time gives N echoes; one answering a step late loses one echo for an
// odd count and none for an even one.
TEST(TransmitterBurst, EchoCountDecidesMatchOrMismatch) {
    struct Row {
        int count;
        int lateness;
        bool match;
    };
    const Row rows[] = {{1, 0, true},  {2, 0, true},   {15, 0, true}, {1, 1, false},
                        {3, 1, false}, {15, 1, false}, {2, 1, true},  {4, 1, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE("N " + IntToStr(row.count) + " late " + IntToStr(row.lateness));
        TransmitterRig rig;
        ScriptedReceiver receiver{rig.Port, row.lateness};
        rig.Events.EveryDispatch = [&] { receiver.OnDispatch(); };
        rig.Controls.Edit2 = IntToStr(row.count);

        rig.Transmitter.SpeedButton2Click();

        EXPECT_EQ(rig.Steps(), 2 * row.count);
        if (row.match) {
            EXPECT_EQ(rig.Sound.Beeps, std::vector<TBeep>{TBeep::Default});
            EXPECT_EQ(rig.Controls.Edit6, "0");
            EXPECT_FALSE(rig.Controls.Timer2);
            EXPECT_EQ(rig.Controls.TrackBar2, 70);
            EXPECT_EQ(rig.Controls.Label7, DELAY_CAPTION_AT_START);
        } else {
            EXPECT_TRUE(rig.Sound.Beeps.empty());
            EXPECT_EQ(rig.Controls.Edit6, IntToStr(row.count - 1));
            EXPECT_TRUE(rig.Controls.Timer2);
            EXPECT_EQ(rig.Controls.TrackBar2, 85);
            EXPECT_EQ(rig.Controls.Label7, MISMATCH + "85");
            // The raised delay already holds for the sleep of the deciding step.
            EXPECT_EQ(rig.Events.Sleeps.back(), 85u);
        }
    }
}

TEST(TransmitterBurst, MismatchAtTheTopOfTheSliderKeepsTheDelay) {
    TransmitterRig rig;
    rig.Controls.Edit2 = "1";
    rig.Controls.TrackBar2 = 100;

    rig.Transmitter.Transmit();

    EXPECT_EQ(rig.Controls.TrackBar2, 100);
    EXPECT_TRUE(Written(rig.Port.Trace, "TrackBar2 ").empty());
    EXPECT_EQ(rig.Controls.Label7Writes, std::vector<std::string>{MISMATCH + "100"});
    EXPECT_TRUE(rig.Controls.Timer2);
    EXPECT_EQ(rig.Events.Sleeps, (std::vector<std::uint32_t>{100, 100}));
}

TEST(TransmitterBurst, NegativeIncrementLowersTheDelayNotBelowZero) {
    TransmitterRig rig;
    rig.Controls.Edit2 = "1";
    rig.Controls.SpinEdit2 = -80;

    rig.Transmitter.Transmit();

    EXPECT_EQ(rig.Controls.TrackBar2, 0);
    EXPECT_EQ(rig.Controls.Label7Writes, (std::vector<std::string>{CHANGE + "0", MISMATCH + "0"}));
    EXPECT_EQ(rig.Events.Sleeps, (std::vector<std::uint32_t>{70, 0}));
}

TEST(TransmitterBurst, IncrementAtTheTopOfItsRangeClampsToTheSlider) {
    TransmitterRig rig;
    rig.Controls.Edit2 = "1";
    rig.Controls.SpinEdit2 = 2147483647;

    rig.Transmitter.Transmit();

    EXPECT_EQ(rig.Controls.TrackBar2, 100);
}

// With the receiver's control signal inverted it is false while the session runs: the first
// step decides with 0 sent and 0 echoed, a match; the last step, session low, does not decide.
TEST(TransmitterBurst, InvertedControlSignalMatchesAtTheFirstStep) {
    TransmitterRig rig;
    rig.Settings.ControlInvert = true;
    rig.Controls.Edit2 = "1";
    rig.Events.EveryDispatch = [&] { rig.Port.Trace.push_back("dispatch"); };

    rig.Transmitter.Transmit();

    const auto beep = std::find(rig.Port.Trace.begin(), rig.Port.Trace.end(), "Beep");
    const auto firstDispatch = std::find(rig.Port.Trace.begin(), rig.Port.Trace.end(), "dispatch");
    EXPECT_LT(beep, firstDispatch);
    EXPECT_EQ(rig.Sound.Beeps, std::vector<TBeep>{TBeep::Default});
    EXPECT_EQ(rig.Controls.TrackBar2, 70);
    EXPECT_FALSE(rig.Controls.Timer2);
}

// A mask of 256 reaches the register as 0: the session line never rises, the receiver never
// sees a session, and every step decides. A match whose echo count is not N leaves Timer2 as
// it was, and the echo count keeps its value when Edit6 is reset.
TEST(TransmitterBurst, SessionMaskWithoutLowBitsDecidesAtEveryStep) {
    TransmitterRig rig;
    ScriptedReceiver receiver{rig.Port, 1};
    StepRecorder steps;
    rig.Events.EveryDispatch = [&] {
        steps.Record(rig);
        receiver.OnDispatch();
    };
    rig.Controls.Edit2 = "2";
    rig.Controls.ComboBox4 = "256";

    rig.Transmitter.Transmit();

    for (const auto& value : Written(rig.Port.Trace, "W 22 "))
        EXPECT_EQ(std::stoi(value, nullptr, 16) & lptio::CTRL_INIT, 0) << value;
    EXPECT_EQ(steps.Timer2, (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(rig.Sound.Count(TBeep::Default), 2);
    EXPECT_EQ(rig.Events.Sleeps, (std::vector<std::uint32_t>{70, 85, 85, 100}));
    EXPECT_EQ(rig.Controls.Edit6, "1");
}

TEST(TransmitterBurst, WithoutAutoRepeatNoEchoIsCounted) {
    TransmitterRig rig;
    ScriptedReceiver receiver{rig.Port};
    rig.Events.EveryDispatch = [&] { receiver.OnDispatch(); };
    rig.Controls.CheckBox2 = false;
    rig.Controls.Edit2 = "3";

    rig.Transmitter.Transmit();

    EXPECT_EQ(rig.Controls.Edit6, "0");
    EXPECT_TRUE(rig.Sound.Beeps.empty());
    EXPECT_FALSE(rig.Controls.Timer2);
    // The correction's read of the echo line is the only one.
    EXPECT_EQ(std::count(rig.Port.Trace.begin(), rig.Port.Trace.end(), "R 20"), 1);
}

// "OFF" after 6 of 15 pulses, pressed twice: the burst ends before its next step with the
// session line high and 9 left in Edit2; the second press only warns. The next "TX" drops the
// session line first and sends the 9.
TEST(TransmitterStop, OffDuringABurstKeepsTheRemainder) {
    TransmitterRig rig;
    rig.Events.EveryDispatch = [&] {
        if (rig.Events.Dispatches == 12) {
            rig.Transmitter.SpeedButton4Click();
            rig.Transmitter.SpeedButton4Click();
        }
    };

    rig.Transmitter.SpeedButton2Click();

    EXPECT_EQ(rig.Steps(), 12);
    EXPECT_EQ(rig.Controls.Edit1, "6");
    EXPECT_EQ(Written(rig.Port.Trace, "Edit2 "), std::vector<std::string>{"9"});
    EXPECT_EQ(rig.Sound.Beeps, std::vector<TBeep>{TBeep::Warning});
    EXPECT_TRUE(rig.SessionHigh());
    EXPECT_TRUE(TxStop);
    EXPECT_EQ(rig.Controls.Tag, 1);

    const auto start = rig.Port.Trace.size();
    rig.Transmitter.SpeedButton2Click();

    const Trace opening(rig.Port.Trace.begin() + static_cast<long>(start),
                        rig.Port.Trace.begin() + static_cast<long>(start) + 6);
    EXPECT_EQ(opening, (Trace{"Edit1 0", "R 22", "R 22", "W 22 00", "R 22", "R 20"}));
    EXPECT_EQ(rig.Steps(), 12 + 18);
    EXPECT_EQ(rig.Controls.Edit1, "9");
    EXPECT_FALSE(rig.SessionHigh());
}

TEST(TransmitterStop, OffWithATextThatIsNotANumberChangesNothing) {
    for (const bool sentBad : {true, false}) {
        SCOPED_TRACE(sentBad ? "Edit1" : "Edit2");
        TransmitterRig rig;
        (sentBad ? rig.Controls.Edit1 : rig.Controls.Edit2) = "x";

        EXPECT_THROW(rig.Transmitter.SpeedButton4Click(), EConvertError);

        EXPECT_FALSE(TxStop);
        EXPECT_EQ(rig.Controls.Tag, 0);
        EXPECT_TRUE(rig.Port.Trace.empty());
    }
}

// A burst started from inside another's dispatch runs to its end; the outer one then goes on
// with its own count, sent count and steps, writing them over the inner one's displays.
TEST(TransmitterNesting, InnerBurstRunsToItsEndAndTheOuterGoesOn) {
    TransmitterRig rig;
    rig.Controls.CheckBox2 = false;
    rig.Controls.Edit2 = "3";
    rig.Events.EveryDispatch = [&] {
        if (rig.Events.Dispatches == 2) {
            rig.Controls.Edit2 = "2";
            rig.Transmitter.SpeedButton2Click();
        }
    };

    rig.Transmitter.SpeedButton2Click();

    EXPECT_EQ(rig.Steps(), 6 + 4);
    EXPECT_EQ(Written(rig.Port.Trace, "Edit1 "),
              (std::vector<std::string>{"0", "0", "0", "1",           // outer start, steps 1-2
                                        "0", "0", "0", "1", "1", "2", // the inner burst
                                        "1", "2", "2", "3"}));        // outer steps 3-6
    EXPECT_EQ(Written(rig.Port.Trace, "Gauge max "), (std::vector<std::string>{"3", "2"}));
    EXPECT_EQ(rig.Controls.GaugeProgress, 2); // kept within the inner burst's maximum
    EXPECT_EQ(rig.Controls.GaugeFore, clScrollBar);
    EXPECT_EQ(rig.Control(), 0x00);
}

TEST(TransmitterNesting, OffDuringTheInnerBurstEndsBoth) {
    TransmitterRig rig;
    rig.Controls.Edit2 = "3";
    rig.Events.EveryDispatch = [&] {
        if (rig.Events.Dispatches == 2) {
            rig.Controls.Edit2 = "2";
            rig.Transmitter.SpeedButton2Click();
        } else if (rig.Events.Dispatches == 3) {
            rig.Transmitter.SpeedButton4Click();
        }
    };

    rig.Transmitter.SpeedButton2Click();

    EXPECT_EQ(rig.Steps(), 3);
    EXPECT_EQ(rig.Controls.Edit2, "2");
}

// A receiver too slow for short delays: the repeats go on, each with 15 ms more, until the
// delay suits it and a burst matches.
TEST(TransmitterRepeat, RepeatsUntilAMatch) {
    TransmitterRig rig;
    ScriptedReceiver receiver{rig.Port};
    rig.Events.EveryDispatch = [&] {
        receiver.Lateness = rig.Controls.TrackBar2 < 100 ? 1 : 0;
        receiver.OnDispatch();
    };

    rig.Transmitter.SpeedButton2Click();
    int ticks = 0;
    while (rig.Controls.Timer2 && ticks < 10) {
        rig.Transmitter.Timer2Timer();
        ++ticks;
    }

    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(rig.Steps(), 3 * 30);
    EXPECT_EQ(rig.Events.Sleeps[29], 85u);
    EXPECT_EQ(rig.Events.Sleeps[59], 100u);
    EXPECT_EQ(rig.Sound.Beeps, std::vector<TBeep>{TBeep::Default});
    EXPECT_EQ(rig.Controls.Edit1, "15");
    EXPECT_EQ(rig.Controls.Edit6, "0");
}

TEST(TransmitterRepeat, EqualFieldsBeforeTheBurstStopTheTimer) {
    TransmitterRig rig;
    ScriptedReceiver receiver{rig.Port, 1};
    rig.Events.EveryDispatch = [&] { receiver.OnDispatch(); };
    rig.Controls.Edit6 = "15";
    rig.Controls.Timer2 = true;

    rig.Transmitter.Timer2Timer();

    EXPECT_EQ(rig.Controls.TrackBar2, 85); // the burst itself was a mismatch
    EXPECT_FALSE(rig.Controls.Timer2);
}

TEST(TransmitterRepeat, TextThatIsNotANumberStartsNoBurst) {
    for (const bool countBad : {true, false}) {
        SCOPED_TRACE(countBad ? "Edit2" : "Edit6");
        TransmitterRig rig;
        (countBad ? rig.Controls.Edit2 : rig.Controls.Edit6) = "x";
        rig.Controls.Timer2 = true;

        EXPECT_THROW(rig.Transmitter.Timer2Timer(), EConvertError);

        EXPECT_TRUE(rig.Controls.Timer2);
        EXPECT_TRUE(rig.Port.Trace.empty());
    }
}

// A start that fails keeps what was done before the failing read: the correction and the
// resets. The gauge and TxStop are untouched and nothing is sent.
TEST(TransmitterErrors, FailedStartKeepsCorrectionAndResets) {
    struct Row {
        const char* edit2;
        const char* comboBox4;
        const char* message;
    };
    const Row rows[] = {
        {"x", "4", "'x' is not a valid integer value"},
        {"15", "", "'' is not a valid integer value"},
        {"-1", "4", "Value must be between 1 and 2147483647"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        TransmitterRig rig;
        rig.Control() = 0x06;
        rig.Data() = 0x01;
        rig.Controls.Edit2 = row.edit2;
        rig.Controls.ComboBox4 = row.comboBox4;
        rig.Controls.Edit1 = "5";
        rig.Controls.Edit6 = "3";
        rig.Controls.Tag = 1;
        rig.Controls.Timer2 = true;
        rig.Controls.GaugeFore = clScrollBar;
        TxStop = true;

        std::string message;
        try {
            rig.Transmitter.Transmit();
        } catch (const EError& error) {
            message = error.what();
        }

        EXPECT_EQ(message, row.message);
        EXPECT_EQ(rig.Control(), 0x00);
        EXPECT_EQ(rig.Data(), 0x00);
        EXPECT_FALSE(rig.Controls.Timer2);
        EXPECT_EQ(rig.Controls.Edit1, "0");
        EXPECT_EQ(rig.Controls.Edit6, "0");
        EXPECT_EQ(rig.Controls.Tag, 0);
        EXPECT_EQ(rig.Controls.GaugeMax, 100);
        EXPECT_EQ(rig.Controls.GaugeFore, clScrollBar);
        EXPECT_TRUE(TxStop);
        EXPECT_EQ(rig.Port.Trace.back(), "Tag 0");
    }
}

// Edit6 spoiled while the burst runs: the step that finds an echo ends there, after its
// session writes, and the burst with it.
TEST(TransmitterErrors, EchoFieldThatIsNotANumberEndsTheBurst) {
    TransmitterRig rig;
    ScriptedReceiver receiver{rig.Port};
    rig.Events.EveryDispatch = [&] {
        receiver.OnDispatch();
        rig.Controls.Edit6 = "x";
    };
    rig.Controls.Edit2 = "2";

    EXPECT_THROW(rig.Transmitter.Transmit(), EConvertError);

    EXPECT_EQ(rig.Steps(), 1);
    EXPECT_EQ(rig.Controls.Edit1, "1");
    EXPECT_TRUE(rig.SessionHigh());
    EXPECT_EQ(rig.Port.Trace.back(), "R 20");
}

TEST(TransmitterErrors, EchoCountAtTheTopOfTheRangeIsRefusedNotWrapped) {
    TransmitterRig rig;
    ScriptedReceiver receiver{rig.Port};
    rig.Events.EveryDispatch = [&] {
        receiver.OnDispatch();
        rig.Controls.Edit6 = "2147483647";
    };
    rig.Controls.Edit2 = "2";

    EXPECT_THROW(rig.Transmitter.Transmit(), EConvertError);

    EXPECT_EQ(rig.Controls.Edit6, "2147483648");
}

} // namespace
} // namespace verdan::testing
