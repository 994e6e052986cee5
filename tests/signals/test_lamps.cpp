// The three lamps, one Timer1 tick at a time, at the window's initial signal settings.
#include "fakes.h"
#include "lamps.h"

#include "convert.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace verdan::testing {
namespace {

struct FakeLamps : ILampControls {
    bool Receive = false;
    bool Control = false;
    bool Error = false;
    void SetReceiveLamp(bool lit) override { Receive = lit; }
    void SetControlLamp(bool lit) override { Control = lit; }
    void SetErrorLamp(bool lit) override { Error = lit; }
};

struct LampRig {
    FakeSettings Settings;
    FakePort Port;
    FakeLamps Lamps;
    TLineSignals Lines{Settings, Port};

    std::uint8_t& Control() { return Port.At(lptio::PORT_378, lptio::REG_CONTROL); }
    void Tick() { UpdateLamps(Lines, Lamps); }
};

// Steady control register values, tick after tick. With the initial settings the receive
// signal is control bit $02 and the control signal bit $04.
TEST(Lamps, FollowTheControlRegister) {
    struct Tick {
        int control;
        bool receive, controlLamp, error;
    };
    struct Row {
        const char* name;
        bool errorBefore;
        std::vector<Tick> ticks;
    };
    const Row rows[] = {
        {"$00 darkens all", true, {{0x00, false, false, false}}},
        {"$02 lights the error", false, {{0x02, true, false, true}}},
        {"$04 keeps a dark error lamp", false, {{0x04, false, true, false}}},
        {"$04 keeps a lit error lamp", true, {{0x04, false, true, true}}},
        {"$06 keeps a dark error lamp", false, {{0x06, true, true, false}}},
        {"$06 keeps a lit error lamp", true, {{0x06, true, true, true}}},
        {"error lit through a session, dark at $00",
         false,
         {{0x02, true, false, true},
          {0x06, true, true, true},
          {0x04, false, true, true},
          {0x00, false, false, false}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LampRig rig;
        rig.Lamps.Error = row.errorBefore;
        for (std::size_t i = 0; i < row.ticks.size(); ++i) {
            SCOPED_TRACE("tick " + IntToStr(static_cast<std::int64_t>(i + 1)));
            const Tick& tick = row.ticks[i];
            rig.Control() = static_cast<std::uint8_t>(tick.control);
            rig.Tick();
            EXPECT_EQ(rig.Lamps.Receive, tick.receive);
            EXPECT_EQ(rig.Lamps.Control, tick.controlLamp);
            EXPECT_EQ(rig.Lamps.Error, tick.error);
        }
    }
}

// Each evaluation reads the register afresh, in the order receive, control, control, then
// control, receive, then control, receive. Lines that change between the reads show which
// reading decides.
TEST(Lamps, EvaluationsPerTick) {
    struct Row {
        const char* name;
        std::vector<int> reads; // control register value at each read, in order
        bool errorBefore;
        bool error;
    };
    const Row rows[] = {
        {"session under way", {0x04, 0x04, 0x04}, false, false},
        {"fresh control alone", {0x00, 0x00, 0x00, 0x04, 0x00}, false, true},
        {"fresh receive alone", {0x00, 0x00, 0x00, 0x00, 0x02}, false, true},
        {"both inactive", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, true, false},
        {"both active, then control drops", {0x00, 0x00, 0x00, 0x06, 0x06, 0x00}, true, false},
        {"both active twice", {0x00, 0x00, 0x00, 0x06, 0x06, 0x04, 0x02}, false, true},
        {"both active, then receive drops", {0x00, 0x00, 0x00, 0x06, 0x06, 0x04, 0x00}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LampRig rig;
        rig.Lamps.Error = row.errorBefore;
        std::size_t next = 0;
        rig.Port.BeforeRead = [&](std::uint8_t) {
            rig.Control() = static_cast<std::uint8_t>(next < row.reads.size() ? row.reads[next] : 0xFF);
            ++next;
        };

        rig.Tick();

        EXPECT_EQ(rig.Port.Trace.size(), row.reads.size());
        EXPECT_EQ(rig.Lamps.Error, row.error);
    }
}

// An evaluation that fails ends the tick: lamps set earlier in it keep their new state, the
// others their old one.
TEST(Lamps, FailingEvaluationEndsTheTick) {
    {
        SCOPED_TRACE("receive bit not a number");
        LampRig rig;
        rig.Lamps.Receive = rig.Lamps.Control = rig.Lamps.Error = true;
        rig.Settings.ReceiveBit = "";
        EXPECT_THROW(rig.Tick(), EConvertError);
        EXPECT_TRUE(rig.Port.Trace.empty());
        EXPECT_TRUE(rig.Lamps.Receive && rig.Lamps.Control && rig.Lamps.Error);
    }
    {
        SCOPED_TRACE("control bit not a number");
        LampRig rig;
        rig.Lamps.Control = rig.Lamps.Error = true;
        rig.Control() = 0x02;
        rig.Settings.ControlBit = "x";
        EXPECT_THROW(rig.Tick(), EConvertError);
        EXPECT_TRUE(rig.Lamps.Receive);
        EXPECT_TRUE(rig.Lamps.Control);
        EXPECT_TRUE(rig.Lamps.Error);
    }
    {
        SCOPED_TRACE("receive bit spoiled after the third read");
        LampRig rig;
        rig.Control() = 0x02;
        rig.Port.BeforeRead = [&](std::uint8_t) {
            if (rig.Port.Trace.size() == 3)
                rig.Settings.ReceiveBit = "x";
        };
        EXPECT_THROW(rig.Tick(), EConvertError);
        EXPECT_EQ(rig.Port.Trace.size(), 4u);
        EXPECT_TRUE(rig.Lamps.Receive);
        EXPECT_FALSE(rig.Lamps.Control);
        EXPECT_FALSE(rig.Lamps.Error);
    }
}

} // namespace
} // namespace verdan::testing
