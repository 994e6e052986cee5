// The bench's history of the trace, its edge count and the VCD text, on changes made up here.
#include "port_follower.h"
#include "trace_history.h"
#include "vcd_export.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace verdan::bench;
using lptio::REG_CONTROL;
using lptio::REG_DATA;
using lptio::REG_STATUS;
using lptio::TTraceEvent;

namespace {

// Slot of the port under test, and an index into TPortState. The tests put changes in slots 0 and
// 2 where they need traffic on another port.
constexpr unsigned SLOT_378 = 1;

// Times are in nanoseconds, as the dump's timescale shows. The missed argument is the number of
// changes lost just before this one, not a running total.
TTraceEvent Change(std::uint64_t time, std::uint8_t offset, std::uint8_t value, unsigned slot = SLOT_378,
                   std::uint32_t missed = 0) {
    return {time, static_cast<std::uint8_t>(slot), offset, value, missed};
}

// The lines of the dump after $enddefinitions.
std::vector<std::string> Changes(const std::string& text) {
    std::vector<std::string> lines;
    // The 21 is the length of the marker with its line feed, so the first line returned is the
    // first time mark.
    std::istringstream input(text.substr(text.find("$enddefinitions $end\n") + 21));
    for (std::string line; std::getline(input, line);)
        lines.push_back(line);
    return lines;
}

// Every slot gets data 0x00, status 0x7F and control 0x00, in the order of the register offsets,
// so the first write to any register is compared with a known value.
TPortState Idle() {
    TPortState state{};
    for (TRegisters& registers : state)
        registers = {0x00, 0x7F, 0x00};
    return state;
}

} // namespace

TEST(BenchCore, PinLevelsAreThoseAtTheConnector) {
    // Control 0: the inverted Pins 1, 14 and 17 are high, Pin 16 low; idle status $7F: every
    // input high, Busy (Pin 11) through its inversion too.
    const TRegisters idle = {0x00, 0x7F, 0x00};
    for (const TPinInfo& pin : PINS) {
        SCOPED_TRACE(pin.Number);
        const bool expected = pin.Number == 1 || pin.Number == 14 || pin.Number == 17 || pin.Input;
        EXPECT_EQ(PinLevel(pin, idle), expected);
    }
    // This overload takes only the byte of the register the pin belongs to. Both pins are
    // inverted, so a set bit reads as low: the autofeed bit for Pin 14, bit 7 of 0xFF for Pin 11.
    EXPECT_FALSE(PinLevel(PINS[PinIndex(14)], std::uint8_t{lptio::CTRL_AUTOFEED}));
    EXPECT_FALSE(PinLevel(PINS[PinIndex(11)], std::uint8_t{0xFF}));
}

TEST(BenchCore, TheDumpNamesEveryPinAndStartsWithEveryValueAtTimeZero) {
    TTraceHistory history;
    history.Begin(1000, Idle());
    // The slot 0 write must leave no line in the dump, and neither must the repeated data 0x01 at
    // 2500, since it moves no pin.
    history.Append({Change(1500, REG_CONTROL, 0x06), Change(1500, REG_DATA, 0x01, 0), // another base
                    Change(2000, REG_CONTROL, 0x04), Change(2500, REG_DATA, 0x01),
                    Change(2500, REG_DATA, 0x01)});
    // Dump times count from the start of the span, not of the history: the change at 1500 appears
    // at 1500 - 1200 = 300, and the end at 3000 - 1200 = 1800.
    const std::string text = VcdText(history, {SLOT_378, 1200, 3000}, "today");
    EXPECT_NE(text.find("$timescale 1 ns $end"), std::string::npos);
    // A pin's identifier is the character with code 32 plus its number: 33 is ! for Pin 1, 46 is .
    // for Pin 14. Pins 16 and 17 thus get the digits 0 and 1, so a line "10" means Pin 16 goes
    // high.
    EXPECT_NE(text.find("$var wire 1 ! pin01_nStrobe $end"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 . pin14_nAutoFd $end"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 0 pin16_nInit $end"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 1 pin17_nSelectIn $end"), std::string::npos);
    const std::vector<std::string> changes = Changes(text);
    // One time mark and 17 pin values, so Pin n stands at index n. The assertion ends the test
    // before the indexing below could run past the end.
    ASSERT_GE(changes.size(), 18u);
    EXPECT_EQ(changes[0], "#0");
    EXPECT_EQ(changes[1], "1!");  // Pin 1
    EXPECT_EQ(changes[2], "0\""); // Pin 2
    EXPECT_EQ(changes[14], "1."); // Pin 14
    EXPECT_EQ(changes[16], "00"); // Pin 16
    const std::vector<std::string> rest(changes.begin() + 18, changes.end());
    // Pins 14 and 16 change together at 300 ns; Pin 14 goes back at 800; D0 rises at 1300
    // once; the span ends at 1800.
    EXPECT_EQ(rest, (std::vector<std::string>{"#300", "0.", "10", "#800", "1.", "#1300", "1\"", "#1800"}));
}

TEST(BenchCore, TheDumpOfALaterSpanStartsFromTheStateThenAndMarksLostChanges) {
    TTraceHistory history(2 * TTraceHistory::BLOCK);
    history.Begin(0, Idle());
    std::vector<TTraceEvent> events;
    std::uint8_t control = 0;
    // Change t has the time t * 10 and flips the autofeed bit, so Pin 14 is low after an odd t and
    // high after an even one.
    for (std::uint64_t t = 1; t <= 3 * TTraceHistory::BLOCK; ++t)
        events.push_back(Change(t * 10, REG_CONTROL, control ^= lptio::CTRL_AUTOFEED));
    history.Append(events);
    // The oldest block has gone; the history begins after it with the state it left.
    EXPECT_EQ(history.Size(), 2 * TTraceHistory::BLOCK);
    // The begin time is that of the last dropped change, t = BLOCK, whose effect is already in the
    // starting state.
    EXPECT_EQ(history.BeginTime(), TTraceHistory::BLOCK * 10);
    // Status 0x3F differs from the idle 0x7F in bit 6 alone, which is Pin 10. The change lies
    // exactly on the end of the span dumped below and must still appear.
    history.Append({Change(4 * TTraceHistory::BLOCK * 10, REG_STATUS, 0x3F, SLOT_378, 7)});
    EXPECT_EQ(history.Missed(), 7u);

    const std::uint64_t from = 3 * TTraceHistory::BLOCK * 10 - 5; // just before the last toggle
    const std::string text = VcdText(history, {SLOT_378, from, 4 * TTraceHistory::BLOCK * 10}, "today");
    const std::vector<std::string> changes = Changes(text);
    EXPECT_EQ(changes[14], "0."); // an odd number of toggles before: Pin 14 low
    EXPECT_EQ(changes[18], "#5");
    EXPECT_EQ(changes[19], "1.");
    EXPECT_EQ(changes[20], "$comment 7 changes of the port were lost before the next one $end");
    EXPECT_EQ(changes[22], "0*"); // Pin 10 low
}

TEST(BenchCore, EdgesOfAPinAreCountedOverTheWindowOnly) {
    TTraceHistory history;
    history.Begin(0, Idle());
    std::vector<TTraceEvent> events;
    std::uint8_t control = 0;
    for (std::uint64_t t = 1; t <= 30; ++t)
        events.push_back(Change(t * 100, REG_CONTROL, control ^= lptio::CTRL_AUTOFEED));
    events.push_back(Change(3050, REG_DATA, 0xFF)); // another pin
    history.Append(events);
    const TEdgeCount all = CountEdges(history, SLOT_378, PINS[PinIndex(14)], 0, 4000);
    EXPECT_EQ(all.Falling, 15u);
    EXPECT_EQ(all.Rising, 15u);
    // The window holds t = 2 to 10, its end included. Pin 14 is already low from t = 1, so the
    // first edge is a rise: five rises at even t, four falls at odd t.
    const TEdgeCount part = CountEdges(history, SLOT_378, PINS[PinIndex(14)], 150, 1000); // t 200..1000
    EXPECT_EQ(part.Falling, 4u);
    EXPECT_EQ(part.Rising, 5u);
    const TEdgeCount other = CountEdges(history, 0, PINS[PinIndex(14)], 0, 4000);
    EXPECT_EQ(other.Falling + other.Rising, 0u);
}

TEST(BenchCore, ARunOfChangesIsSummedUpForDrawingOnceItIsComplete) {
    TTraceHistory history;
    history.Begin(0, Idle());
    // Odd i write control in slot 1; even i write data, in slot 2 when i is a multiple of 6 and
    // otherwise in slot 1. A run therefore mixes ports and registers, which the summary must keep
    // apart.
    std::vector<TTraceEvent> events;
    for (std::uint64_t i = 0; i < 1000; ++i)
        events.push_back(
            i % 2 ? Change(i, REG_CONTROL, static_cast<std::uint8_t>(i & 0x0E))
                  : Change(i, REG_DATA, static_cast<std::uint8_t>(0x80 | (i & 0x30)), i % 6 ? 1 : 2));
    history.Append(events);
    for (std::size_t run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        // The argument is the index of a run's first change, not the number of the run.
        const TRunSummary* summary = history.Summary(run * TRunSummary::SPAN);
        ASSERT_NE(summary, nullptr);
        TPortState ors{}, ands{}, after = history.StateBefore(run * TRunSummary::SPAN);
        // All ones is the neutral start for AND, so a register not written in the run is expected
        // as 0xFF in And and 0x00 in Or.
        for (TRegisters& registers : ands)
            registers.fill(0xFF);
        for (std::size_t i = run * TRunSummary::SPAN; i < (run + 1) * TRunSummary::SPAN; ++i) {
            ors[history[i].Slot][history[i].Offset] |= history[i].Value;
            ands[history[i].Slot][history[i].Offset] &= history[i].Value;
            Apply(after, history[i]);
        }
        EXPECT_EQ(summary->Or, ors);
        EXPECT_EQ(summary->And, ands);
        EXPECT_EQ(summary->After, after);
    }
    EXPECT_EQ(history.Summary(1), nullptr);                     // not the start of a run
    // With 1000 changes, three full runs and an incomplete fourth require a SPAN from 251 to 333;
    // another SPAN needs another number of changes here.
    EXPECT_EQ(history.Summary(3 * TRunSummary::SPAN), nullptr); // 1000 changes: not yet complete
}
