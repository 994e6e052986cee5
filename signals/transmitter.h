// The pulse transmitter: the counted burst on Pin 14 framed by the session signal, its stop,
// and the automatic repeat with a growing step delay.
#pragma once

#include "colors.h"
#include "event_loop.h"
#include "line_signals.h"

#include <string>

namespace verdan {

enum class TBeep { Default, Warning };

// The two system sounds.
class ISound {
public:
    virtual ~ISound() = default;
    virtual void Beep(TBeep sound) = 0;
};

// The transmitter's controls, read and written at the moments the burst needs them.
class ITransmitterControls {
public:
    virtual ~ITransmitterControls() = default;
    virtual std::string SentText() const = 0; // Edit1
    virtual void SetSentText(const std::string& text) = 0;
    virtual std::string CountText() const = 0; // Edit2
    virtual void SetCountText(const std::string& text) = 0;
    virtual std::string EchoText() const = 0; // Edit6
    virtual void SetEchoText(const std::string& text) = 0;
    virtual std::string SessionMaskText() const = 0; // ComboBox4
    virtual int DelayPosition() const = 0;           // TrackBar2
    // Clamped to 0..100; a position that changes runs TrackBar2's change handler at once.
    virtual void SetDelayPosition(int position) = 0;
    virtual void SetDelayCaption(const std::string& text) = 0; // Label7
    // Gauge1. A negative maximum raises ERangeError.
    virtual void SetGaugeMaxValue(int value) = 0;
    virtual void SetGaugeForeColor(TColor color) = 0;
    virtual void SetGaugeProgress(int value) = 0; // kept within 0..MaxValue by the gauge
    virtual bool AutoRepeat() const = 0;          // CheckBox2
    virtual bool AutoCorrect() const = 0;         // CheckBox4
    virtual int RepeatPause() const = 0;          // SpinEdit1 value
    virtual int DelayIncrement() const = 0;       // SpinEdit2 value
    virtual void SetRepeatTimerEnabled(bool enabled) = 0;   // Timer2
    virtual void SetRepeatTimerInterval(int milliseconds) = 0;
    virtual int OffLatch() const = 0; // SpeedButton4.Tag
    virtual void SetOffLatch(int value) = 0;
};

// Built by the implementer of the transmitter (see transmitter.cpp).
class TPulseTransmitter;

} // namespace verdan
