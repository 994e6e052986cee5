// The line operations against a fake port: which register each reads, how the receive and
// control signals come out of the byte read, and the three toggles.
#include "convert.h"
#include "fakes.h"
#include "line_signals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verdan::testing {
namespace {

using lptio::PORT_278;
using lptio::PORT_378;
using lptio::PORT_3BC;
using lptio::REG_CONTROL;
using lptio::REG_DATA;
using lptio::REG_STATUS;

struct LineSignalsTest : ::testing::Test {
    FakeSettings Settings; // the initial settings, on port $378
    FakePort Port;
    TLineSignals Lines{Settings, Port};
};

enum class Signal { Receive, Control };

struct SignalCase {
    Signal Which;
    std::string Register; // ComboBox2
    std::string Bit;      // ComboBox3 or ComboBox5
    bool Invert;          // CheckBox1 or CheckBox3
    std::uint8_t Offset;  // the register that must be read, and that holds Byte
    std::uint8_t Byte;
    bool Expected;
};

// The receive signal: mask test, the inverted pins of the control and status registers
// (only for the exact register names), then the user's inversion. The control signal: mask
// test on the control register whatever ComboBox2 says, never corrected.
const SignalCase SIGNAL_CASES[] = {
    {Signal::Receive, "ДАННЫХ", "1", false, REG_DATA, 0x01, true},
    {Signal::Receive, "ДАННЫХ", "1", false, REG_DATA, 0xFE, false},
    {Signal::Receive, "ДАННЫХ", "128", false, REG_DATA, 0x80, true},
    {Signal::Receive, "ДАННЫХ", "2", true, REG_DATA, 0x02, false},
    {Signal::Receive, "ВХОДЫ", "128", false, REG_STATUS, 0x00, true},
    {Signal::Receive, "ВХОДЫ", "128", false, REG_STATUS, 0x80, false},
    {Signal::Receive, "ВХОДЫ", "128", true, REG_STATUS, 0x00, false},
    {Signal::Receive, "ВХОДЫ", "64", false, REG_STATUS, 0x40, true},
    {Signal::Receive, "ВХОДЫ", "8", false, REG_STATUS, 0x00, false},
    {Signal::Receive, "КОНТРОЛЯ", "1", false, REG_CONTROL, 0x01, false},
    {Signal::Receive, "КОНТРОЛЯ", "1", false, REG_CONTROL, 0x00, true},
    {Signal::Receive, "КОНТРОЛЯ", "2", false, REG_CONTROL, 0x02, false},
    {Signal::Receive, "КОНТРОЛЯ", "8", false, REG_CONTROL, 0x00, true},
    {Signal::Receive, "КОНТРОЛЯ", "4", false, REG_CONTROL, 0x04, true},
    {Signal::Receive, "КОНТРОЛЯ", "16", false, REG_CONTROL, 0x10, true},
    {Signal::Receive, "КОНТРОЛЯ", "128", false, REG_CONTROL, 0x00, false},
    {Signal::Receive, "КОНТРОЛЯ", "2", true, REG_CONTROL, 0x02, true}, // the initial settings
    {Signal::Receive, "КОНТРОЛЯ", "2", true, REG_CONTROL, 0x00, false},
    // Several bits must all be set, and are not corrected.
    {Signal::Receive, "КОНТРОЛЯ", "3", false, REG_CONTROL, 0x03, true},
    {Signal::Receive, "КОНТРОЛЯ", "3", false, REG_CONTROL, 0x01, false},
    // Only the low eight bits of the number form the mask.
    {Signal::Receive, "КОНТРОЛЯ", "256", false, REG_CONTROL, 0x00, true},
    {Signal::Receive, "КОНТРОЛЯ", "256", true, REG_CONTROL, 0xFF, false},
    {Signal::Receive, "КОНТРОЛЯ", "384", false, REG_CONTROL, 0x80, true},
    {Signal::Receive, "КОНТРОЛЯ", "0", false, REG_CONTROL, 0x00, true},
    {Signal::Receive, "ВХОДЫ", "384", false, REG_STATUS, 0x00, true},
    // Another text reaches the control register without the pin correction.
    {Signal::Receive, "abc", "2", false, REG_CONTROL, 0x02, true},
    {Signal::Receive, "abc", "2", true, REG_CONTROL, 0x02, false},
    {Signal::Receive, "контроля", "1", false, REG_CONTROL, 0x00, false},
    {Signal::Control, "КОНТРОЛЯ", "4", false, REG_CONTROL, 0x04, true},
    {Signal::Control, "КОНТРОЛЯ", "4", false, REG_CONTROL, 0xFB, false},
    {Signal::Control, "КОНТРОЛЯ", "4", true, REG_CONTROL, 0x04, false},
    {Signal::Control, "ДАННЫХ", "2", false, REG_CONTROL, 0x02, true},
    {Signal::Control, "ВХОДЫ", "6", false, REG_CONTROL, 0x04, false},
    {Signal::Control, "ВХОДЫ", "6", false, REG_CONTROL, 0x06, true},
    // The whole number is the mask: bits above bit 7 never match.
    {Signal::Control, "КОНТРОЛЯ", "256", false, REG_CONTROL, 0xFF, false},
    {Signal::Control, "КОНТРОЛЯ", "256", true, REG_CONTROL, 0xFF, true},
    {Signal::Control, "КОНТРОЛЯ", "384", false, REG_CONTROL, 0xFF, false},
    {Signal::Control, "КОНТРОЛЯ", "-1", false, REG_CONTROL, 0xFF, false},
    {Signal::Control, "КОНТРОЛЯ", "0", false, REG_CONTROL, 0x00, true},
    {Signal::Control, "КОНТРОЛЯ", "0", true, REG_CONTROL, 0xFF, false},
};

TEST_F(LineSignalsTest, SignalsFollowRegisterMaskAndInversion) {
    for (const SignalCase& c : SIGNAL_CASES) {
        SCOPED_TRACE((c.Which == Signal::Receive ? "receive " : "control ") + c.Register + " " + c.Bit +
                     (c.Invert ? " inverted" : ""));
        Port = FakePort{};
        Settings.Register = c.Register;
        if (c.Which == Signal::Receive) {
            Settings.ReceiveBit = c.Bit;
            Settings.ReceiveInvert = c.Invert;
        } else {
            Settings.ControlBit = c.Bit;
            Settings.ControlInvert = c.Invert;
        }
        Port.At(PORT_378, c.Offset) = c.Byte;

        const bool signal = c.Which == Signal::Receive ? Lines.ReceiveSignal() : Lines.ControlSignal();

        EXPECT_EQ(signal, c.Expected);
        EXPECT_EQ(Port.Trace, std::vector<std::string>{"R 2" + std::to_string(c.Offset)});
    }
}

TEST_F(LineSignalsTest, LineTestsOnInitialSettings) {
    Port.At(PORT_378, REG_CONTROL) = 0x02;
    EXPECT_TRUE(Lines.ReceiveSignal());
    EXPECT_FALSE(Lines.PulseLineHigh());
    EXPECT_FALSE(Lines.SessionLineHigh());

    Port.At(PORT_378, REG_CONTROL) = 0x04;
    EXPECT_TRUE(Lines.ControlSignal());
    EXPECT_TRUE(Lines.SessionLineHigh());
    EXPECT_TRUE(Lines.PulseLineHigh());

    EXPECT_FALSE(Lines.EchoLineHigh());
    Port.At(PORT_378, REG_DATA) = 0x01;
    EXPECT_TRUE(Lines.EchoLineHigh());
}

// A toggle reads its register and writes it back with only its own bit flipped.
TEST_F(LineSignalsTest, TogglesFlipOneBitAndKeepTheRest) {
    struct Toggle {
        void (TLineSignals::*Operation)();
        std::uint8_t Offset;
        std::uint8_t Before;
        std::uint8_t After;
        const char* Trace[2];
    } const toggles[] = {
        {&TLineSignals::ToggleSessionLine, REG_CONTROL, 0x0B, 0x0F, {"R 22", "W 22 0F"}},
        {&TLineSignals::TogglePulseLine, REG_CONTROL, 0x0F, 0x0D, {"R 22", "W 22 0D"}},
        {&TLineSignals::ToggleEchoLine, REG_DATA, 0x80, 0x81, {"R 20", "W 20 81"}},
        {&TLineSignals::ToggleEchoLine, REG_DATA, 0x81, 0x80, {"R 20", "W 20 80"}},
    };
    for (const Toggle& t : toggles) {
        SCOPED_TRACE(t.Trace[1]);
        Port = FakePort{};
        Port.At(PORT_378, t.Offset) = t.Before;
        (Lines.*t.Operation)();
        EXPECT_EQ(Port.At(PORT_378, t.Offset), t.After);
        EXPECT_EQ(Port.Trace, (std::vector<std::string>{t.Trace[0], t.Trace[1]}));
    }
}

TEST_F(LineSignalsTest, PortSelectionFallsBackTo278) {
    const std::pair<std::string, std::uint8_t> cases[] = {
        {"$3BC", PORT_3BC}, {"$378", PORT_378}, {"$278", PORT_278},
        {"", PORT_278},     {"$3bc", PORT_278}, {" $378", PORT_278},
    };
    for (const auto& [text, code] : cases) {
        SCOPED_TRACE("port '" + text + "'");
        Port = FakePort{};
        Settings.Port = text;
        EXPECT_EQ(Lines.SelectedPort(), code);
        Lines.ToggleEchoLine();
        Lines.ReceiveSignal();
        Lines.ControlSignal();
        const std::string base = FakePort::Hex(code).substr(0, 1);
        const std::vector<std::string> expected{"R " + base + "0", "W " + base + "0 01", "R " + base + "2",
                                                "R " + base + "2"};
        EXPECT_EQ(Port.Trace, expected);
    }
}

TEST_F(LineSignalsTest, RegisterSelectionFallsBackToControl) {
    const std::pair<std::string, std::uint8_t> cases[] = {
        {"ДАННЫХ", REG_DATA},   {"ВХОДЫ", REG_STATUS}, {"КОНТРОЛЯ", REG_CONTROL},
        {"abc", REG_CONTROL},   {"", REG_CONTROL},     {"данных", REG_CONTROL},
        {"ДАННЫХ ", REG_CONTROL},
    };
    for (const auto& [text, offset] : cases) {
        SCOPED_TRACE("register '" + text + "'");
        Settings.Register = text;
        EXPECT_EQ(Lines.SelectedRegister(), offset);
    }
}

// A bit text that is not a number stops the evaluation before the port is touched.
TEST_F(LineSignalsTest, BitTextThatIsNoNumberRaisesBeforeAnyRead) {
    for (const std::string text : {"x", "", "2147483648", " 2"}) {
        SCOPED_TRACE("bit '" + text + "'");
        const std::string message = "'" + text + "' is not a valid integer value";
        Settings = FakeSettings{};
        Settings.ReceiveBit = text;
        try {
            Lines.ReceiveSignal();
            ADD_FAILURE() << "ReceiveSignal did not raise";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), message);
        }
        Settings = FakeSettings{};
        Settings.ControlBit = text;
        try {
            Lines.ControlSignal();
            ADD_FAILURE() << "ControlSignal did not raise";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), message);
        }
        EXPECT_TRUE(Port.Trace.empty());
    }
}

} // namespace
} // namespace verdan::testing
