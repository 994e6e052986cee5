// The pulse receiver: edge counting of the receive and control signals, the echo on Pin 2,
// the session log, and the bodies of the receiver's handlers.
#pragma once

#include "colors.h"
#include "event_loop.h"
#include "line_signals.h"

#include <string>

namespace verdan {

// The receiver's controls. Counters are the decimal texts of two edits, latches their Tags.
class IReceiverControls {
public:
    virtual ~IReceiverControls() = default;
    virtual std::string PulseCountText() const = 0; // Edit3
    virtual void SetPulseCountText(const std::string& text) = 0;
    virtual int PulseLatch() const = 0; // Edit3.Tag
    virtual void SetPulseLatch(int value) = 0;
    virtual std::string SessionCountText() const = 0; // Edit4
    // A text that differs from the present one runs Edit4's change handler at once.
    virtual void SetSessionCountText(const std::string& text) = 0;
    virtual int SessionLatch() const = 0; // Edit4.Tag
    virtual void SetSessionLatch(int value) = 0;
    virtual int LoopDelay() const = 0;                        // TrackBar1 position
    virtual void SetPollTimerEnabled(bool enabled) = 0;       // Timer4
    virtual void SetSessionWatchEnabled(bool enabled) = 0;    // Timer3
    virtual void AppendLogLine(const std::string& line) = 0;  // RichEdit1; may raise
    virtual void SetPulseCountColor(TColor color) = 0;        // Edit3 background
    virtual void SetLoopDelayCaption(const std::string& text) = 0; // Label6
};

struct TTimeOfDay {
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual TTimeOfDay Now() const = 0;
};

// Built by the implementer of the receiver (see receiver.cpp).
class TPulseReceiver;

} // namespace verdan
