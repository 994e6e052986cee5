// The pulse receiver: edge counting of the receive and control signals, the echo on Pin 2,
// the session log, and the bodies of the receiver's handlers.
#pragma once

#include "colors.h"
#include "event_loop.h"
#include "line_signals.h"

#include <string>
#include <string_view>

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

// The local time of day of the machine.
class TLocalClock final : public IClock {
public:
    TTimeOfDay Now() const override;
};

// The pieces of the receiver's texts.
inline constexpr std::string_view LOG_LINE_TEXT = " Принят код ";
inline constexpr std::string_view LOOP_DELAY_CAPTION = "Задержка  RX2  м.сек :  ";

// One line of the receive log: "hh:mm:ss", " Принят код ", then the count text as it stands.
std::string FormatLogLine(TTimeOfDay time, std::string count);

// Counts the rising edges of the receive signal (pulses, each answered by an echo on Pin 2)
// and of the control signal (sessions), and logs every finished session. It keeps no state of
// its own: counts, latches, timers and the log live in the controls, so the user's edits
// take part in the next count. The handler methods are the bodies of the window's handlers
// of the same names; every error they raise ends them where it arose, earlier steps done.
class TPulseReceiver {
public:
    TPulseReceiver(TLineSignals& lines, IReceiverControls& controls, IEventLoop& events, IClock& clock)
        : m_lines(lines), m_controls(controls), m_events(events), m_clock(clock) {}

    // One poll: counts a pulse or a session on the poll whose first look finds its signal
    // true after a poll that ended with it false.
    void PollReceiver();
    // The RX2 loop: polls, sleeps for TrackBar1's delay and dispatches every pending event
    // until it finds LoopStop set.
    void RunLoopReceiver();

    void Timer4Timer() { PollReceiver(); }
    void RadioButton1Click(); // RX1 chosen
    void RadioButton2Click(); // RX2 chosen; returns when the loop ends
    void RadioButton3Click(); // OFF chosen
    void Edit4Change();       // the session count changed: start the session-end watch
    void Timer3Timer();       // session-end watch
    void TrackBar1Change(int position);

private:
    TLineSignals& m_lines;
    IReceiverControls& m_controls;
    IEventLoop& m_events;
    IClock& m_clock;
};

} // namespace verdan
