// Fakes of the receiver tests: controls that behave like the window's (a changed Edit4 text
// runs its change handler, timers are switches, the log is a list of lines), a clock that
// shows a fixed time, and a rig that wires them to a receiver on a fake port.
#pragma once

#include "fakes.h"
#include "receiver.h"
#include "stop_flags.h"

#include <functional>
#include <string>
#include <vector>

namespace verdan::testing {

struct FakeReceiverControls : IReceiverControls {
    std::string Edit3 = "0";
    int Edit3Tag = 0;
    std::string Edit4 = "0";
    int Edit4Tag = 0;
    int TrackBar1 = 1;
    bool Timer4 = true;
    bool Timer3 = false;
    std::vector<std::string> Log; // RichEdit1 lines
    TColor Edit3Color = clWindow;
    std::string Label6 = "Задержка  RX2  м.сек :  1";

    // What Edit4's change handler runs; the rig points it at the receiver.
    std::function<void()> OnEdit4Change;
    // Called before a line is taken into the log; may raise, as a full log view does.
    std::function<void(const std::string&)> BeforeAppend;

    std::string PulseCountText() const override { return Edit3; }
    void SetPulseCountText(const std::string& text) override { Edit3 = text; }
    int PulseLatch() const override { return Edit3Tag; }
    void SetPulseLatch(int value) override { Edit3Tag = value; }
    std::string SessionCountText() const override { return Edit4; }
    void SetSessionCountText(const std::string& text) override {
        if (text == Edit4)
            return;
        Edit4 = text;
        if (OnEdit4Change)
            OnEdit4Change();
    }
    int SessionLatch() const override { return Edit4Tag; }
    void SetSessionLatch(int value) override { Edit4Tag = value; }
    int LoopDelay() const override { return TrackBar1; }
    void SetPollTimerEnabled(bool enabled) override { Timer4 = enabled; }
    void SetSessionWatchEnabled(bool enabled) override { Timer3 = enabled; }
    void AppendLogLine(const std::string& line) override {
        if (BeforeAppend)
            BeforeAppend(line);
        Log.push_back(line);
    }
    void SetPulseCountColor(TColor color) override { Edit3Color = color; }
    void SetLoopDelayCaption(const std::string& text) override { Label6 = text; }
};

struct FakeClock : IClock {
    TTimeOfDay Time{14, 5, 9};
    TTimeOfDay Now() const override { return Time; }
};

// A receiver with the initial settings on port $378: the receive signal follows control bit
// $02 (Pin 14 low), the control signal follows control bit $04 (Pin 16 high), the echo is
// data bit $01.
struct ReceiverRig {
    static constexpr std::uint8_t PULSE_BIT = 0x02;
    static constexpr std::uint8_t SESSION_BIT = 0x04;

    FakeSettings Settings;
    FakePort Port;
    TLineSignals Lines{Settings, Port};
    FakeReceiverControls Controls;
    FakeEventLoop Events;
    FakeClock Clock;
    TPulseReceiver Receiver{Lines, Controls, Events, Clock};

    ReceiverRig() {
        Controls.OnEdit4Change = [this] { Receiver.Edit4Change(); };
        LoopStop = false;
    }
    ~ReceiverRig() { LoopStop = false; }

    std::uint8_t& Control() { return Port.At(lptio::PORT_378, lptio::REG_CONTROL); }
    std::uint8_t& Data() { return Port.At(lptio::PORT_378, lptio::REG_DATA); }
    bool Echo() { return (Data() & 0x01) != 0; }

    void SetBit(std::uint8_t bit, bool on) {
        Control() = static_cast<std::uint8_t>(on ? (Control() | bit) : (Control() & ~bit));
    }
    void SetPulse(bool on) { SetBit(PULSE_BIT, on); }
    void SetSession(bool on) { SetBit(SESSION_BIT, on); }
};

} // namespace verdan::testing
