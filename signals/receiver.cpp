#include "receiver.h"

#include "convert.h"
#include "stop_flags.h"

#include <cstdio>
#include <ctime>

namespace verdan {

namespace {

// Read, convert, add one: a number the user typed becomes the base of the count. The sum is
// formed in 64 bits, so the largest count still gives its true successor; a field beyond the
// 32-bit range then fails to convert at the next count like any other non-number.
std::string NextCount(const std::string& text) { return IntToStr(std::int64_t{StrToInt(text)} + 1); }

} // namespace

TTimeOfDay TLocalClock::Now() const {
    const std::time_t now = std::time(nullptr);
    // The one window thread is the only caller, so the shared buffer of localtime is safe.
    const std::tm* local = std::localtime(&now);
    if (local == nullptr)
        return {};
    return {local->tm_hour, local->tm_min, local->tm_sec};
}

std::string FormatLogLine(TTimeOfDay time, std::string count) {
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", time.Hour, time.Minute, time.Second);
    return std::string(clock) + std::string(LOG_LINE_TEXT) + count;
}

void TPulseReceiver::PollReceiver() {
    // A latch is set only by a look that found its signal true. A signal that rises between
    // the first look and the second thus leaves the latch at 0, and the next poll counts it;
    // setting the latch after a false first look would lose that pulse or session for good.
    if (m_controls.PulseLatch() == 0) {
        if (m_lines.ReceiveSignal()) {
            m_controls.SetPulseCountText(NextCount(m_controls.PulseCountText()));
            m_controls.SetPulseLatch(1);
            // The echo follows the written count, so the sender never sees an echo for a
            // pulse that failed to count.
            m_lines.ToggleEchoLine();
        }
    }
    // A fresh look: a signal that fell since the first one clears the latch.
    if (!m_lines.ReceiveSignal())
        m_controls.SetPulseLatch(0);

    if (m_controls.SessionLatch() == 0) {
        // The new text runs Edit4's change handler, which starts the session-end watch.
        if (m_lines.ControlSignal()) {
            m_controls.SetSessionCountText(NextCount(m_controls.SessionCountText()));
            m_controls.SetSessionLatch(1);
        }
    }
    if (!m_lines.ControlSignal())
        m_controls.SetSessionLatch(0);
}

void TPulseReceiver::RunLoopReceiver() {
    m_controls.SetPulseCountText("0");
    LoopStop = false;
    // Tested only here: a stop asked for during the dispatch ends the loop before the next
    // poll. A loop started inside that dispatch clears the flag again and runs nested; the
    // stop that ends it then ends this one as well.
    while (!LoopStop) {
        PollReceiver();
        m_events.Sleep(static_cast<std::uint32_t>(m_controls.LoopDelay()));
        m_events.ProcessMessages();
    }
}

void TPulseReceiver::RadioButton1Click() {
    m_controls.SetPollTimerEnabled(true);
    LoopStop = true;
    m_controls.SetPulseCountText("0");
}

// An error inside the loop leaves at once: LoopStop stays clear, Edit3 keeps its text and
// Timer4 stays off, so nothing polls until another mode is chosen.
void TPulseReceiver::RadioButton2Click() {
    m_controls.SetPollTimerEnabled(false);
    RunLoopReceiver();
    m_controls.SetPulseCountText("0");
}

void TPulseReceiver::RadioButton3Click() {
    m_controls.SetPollTimerEnabled(false);
    LoopStop = true;
    m_controls.SetPulseCountText("0");
}

void TPulseReceiver::Edit4Change() { m_controls.SetSessionWatchEnabled(true); }

// A session has ended when the control signal is found false. Its ticks read the port
// themselves, so a running watch completes in every mode. A failure leaves the watch on and
// Edit3 as it was, so the next tick tries again.
void TPulseReceiver::Timer3Timer() {
    if (m_lines.ControlSignal())
        return;
    m_controls.AppendLogLine(FormatLogLine(m_clock.Now(), m_controls.PulseCountText()));
    m_controls.SetPulseCountText("0");
    m_controls.SetSessionWatchEnabled(false);
}

void TPulseReceiver::TrackBar1Change(int position) {
    // Yellow marks the busy loop that no longer waits between polls.
    m_controls.SetPulseCountColor(position == 0 ? clYellow : clInfoBk);
    m_controls.SetLoopDelayCaption(std::string(LOOP_DELAY_CAPTION) + IntToStr(position));
}

} // namespace verdan
