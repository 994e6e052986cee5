// Fakes of the transmitter tests: controls that behave like the window's (the slider clamps and
// runs its change handler only when the position moves, the gauge refuses a negative maximum
// and keeps its progress within range), a sound that records, a receiver that answers the
// pulses in the event dispatch, and a rig that wires them to a transmitter on a fake port.
#pragma once

#include "convert.h"
#include "fakes.h"
#include "stop_flags.h"
#include "transmitter.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace verdan::testing {

// Writes to the controls go into Trace (normally the port's, so that register transfers and
// control changes show in one order). Reads are not traced.
struct FakeTransmitterControls : ITransmitterControls {
    std::string Edit1 = "0";
    std::string Edit2 = "15";
    std::string Edit6 = "0";
    std::string ComboBox4 = "4";
    int TrackBar2 = 70;
    std::string Label7 = std::string(DELAY_CAPTION_AT_START);
    int GaugeMax = 100;
    int GaugeProgress = 0;
    TColor GaugeFore = clBlue;
    bool CheckBox2 = true;
    bool CheckBox4 = true;
    int SpinEdit1 = 300;
    int SpinEdit2 = 15;
    bool Timer2 = false;
    int Timer2Interval = 300;
    int Tag = 0; // SpeedButton4.Tag

    std::vector<std::string>* Trace = nullptr;
    std::vector<std::string> Label7Writes;
    // TrackBar2's change handler; the rig points it at the transmitter.
    std::function<void(int)> OnTrackBar2Change;

    void Note(const std::string& entry) {
        if (Trace)
            Trace->push_back(entry);
    }

    std::string SentText() const override { return Edit1; }
    void SetSentText(const std::string& text) override {
        Edit1 = text;
        Note("Edit1 " + text);
    }
    std::string CountText() const override { return Edit2; }
    void SetCountText(const std::string& text) override {
        Edit2 = text;
        Note("Edit2 " + text);
    }
    std::string EchoText() const override { return Edit6; }
    void SetEchoText(const std::string& text) override {
        Edit6 = text;
        Note("Edit6 " + text);
    }
    std::string SessionMaskText() const override { return ComboBox4; }
    int DelayPosition() const override { return TrackBar2; }
    void SetDelayPosition(int position) override {
        const int clamped = std::clamp(position, 0, 100);
        if (clamped == TrackBar2)
            return;
        TrackBar2 = clamped;
        Note("TrackBar2 " + IntToStr(clamped));
        if (OnTrackBar2Change)
            OnTrackBar2Change(clamped);
    }
    void SetDelayCaption(const std::string& text) override {
        Label7 = text;
        Label7Writes.push_back(text);
        Note("Label7 " + text);
    }
    void SetGaugeMaxValue(int value) override {
        if (value < 0)
            throw ERangeError("Value must be between 1 and 2147483647");
        GaugeMax = value;
        GaugeProgress = std::min(GaugeProgress, GaugeMax);
        Note("Gauge max " + IntToStr(value));
    }
    void SetGaugeForeColor(TColor color) override {
        GaugeFore = color;
        Note(color == clBlue ? "Gauge blue" : color == clScrollBar ? "Gauge clScrollBar" : "Gauge other");
    }
    void SetGaugeProgress(int value) override {
        GaugeProgress = std::clamp(value, 0, GaugeMax);
        Note("Gauge progress " + IntToStr(GaugeProgress));
    }
    bool AutoRepeat() const override { return CheckBox2; }
    bool AutoCorrect() const override { return CheckBox4; }
    int RepeatPause() const override { return SpinEdit1; }
    int DelayIncrement() const override { return SpinEdit2; }
    void SetRepeatTimerEnabled(bool enabled) override {
        Timer2 = enabled;
        Note(enabled ? "Timer2 on" : "Timer2 off");
    }
    void SetRepeatTimerInterval(int milliseconds) override { Timer2Interval = milliseconds; }
    int OffLatch() const override { return Tag; }
    void SetOffLatch(int value) override {
        Tag = value;
        Note("Tag " + IntToStr(value));
    }
};

struct RecordingSound : ISound {
    std::vector<TBeep> Beeps;
    std::vector<std::string>* Trace = nullptr;

    void Beep(TBeep sound) override {
        Beeps.push_back(sound);
        if (Trace)
            Trace->push_back(sound == TBeep::Default ? "Beep" : "Beep warning");
    }
    int Count(TBeep sound) const { return static_cast<int>(std::count(Beeps.begin(), Beeps.end(), sound)); }
};

// The other end of the cable, as far as the transmitter sees it: at each event dispatch it
// looks at the pulse line and, for every fall it saw, inverts the echo line after Lateness
// further dispatches (0: within the dispatch that saw the fall, in time for the next step).
// It works on the registers directly, so its looks do not show in the trace.
struct ScriptedReceiver {
    explicit ScriptedReceiver(FakePort& port, int lateness = 0) : Port(port), Lateness(lateness) {}

    FakePort& Port;
    int Lateness;
    std::uint8_t Base = lptio::PORT_378;
    bool PulseWasHigh = true;
    std::deque<int> Due; // dispatches still to wait, one entry per pending answer

    void OnDispatch() {
        for (int& wait : Due)
            --wait;
        const bool pulseHigh = (Port.At(Base, lptio::REG_CONTROL) & lptio::CTRL_AUTOFEED) == 0;
        if (PulseWasHigh && !pulseHigh)
            Due.push_back(Lateness);
        PulseWasHigh = pulseHigh;
        while (!Due.empty() && Due.front() <= 0) {
            Port.At(Base, lptio::REG_DATA) ^= ECHO_LINE_MASK;
            Due.pop_front();
        }
    }
};

// A transmitter on port $378 with the window's initial settings, the lines at rest.
struct TransmitterRig {
    FakeSettings Settings;
    FakePort Port;
    FakeEventLoop Events;
    FakeTransmitterControls Controls;
    RecordingSound Sound;
    TLineSignals Lines{Settings, Port};
    TPulseTransmitter Transmitter{Lines, Controls, Events, Sound};

    TransmitterRig() {
        Controls.Trace = &Port.Trace;
        Sound.Trace = &Port.Trace;
        Controls.OnTrackBar2Change = [this](int position) { Transmitter.TrackBar2Change(position); };
        TxStop = false;
    }
    ~TransmitterRig() { TxStop = false; }

    std::uint8_t& Control() { return Port.At(lptio::PORT_378, lptio::REG_CONTROL); }
    std::uint8_t& Data() { return Port.At(lptio::PORT_378, lptio::REG_DATA); }
    bool PulseHigh() { return (Control() & lptio::CTRL_AUTOFEED) == 0; }
    bool SessionHigh() { return (Control() & lptio::CTRL_INIT) != 0; }
    int Steps() const { return static_cast<int>(Events.Sleeps.size()); }
};

} // namespace verdan::testing
