#include "transmitter.h"

#include "convert.h"
#include "stop_flags.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace verdan {

using namespace lptio;

namespace {

// Only the low eight bits of the session mask reach the control register.
std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

int ClampToInt(std::int64_t value) {
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

void TPulseTransmitter::SessionSignalOn(std::uint8_t mask) {
    IRegisterPort& port = m_lines.Port();
    const std::uint8_t value = port.ReadRegister(m_lines.SelectedPort(), REG_CONTROL);
    port.WriteRegister(m_lines.SelectedPort(), REG_CONTROL, static_cast<std::uint8_t>(value | mask));
}

// Exclusive or: clears exactly the bits that SessionSignalOn set in this step.
void TPulseTransmitter::SessionSignalOff(std::uint8_t mask) {
    IRegisterPort& port = m_lines.Port();
    const std::uint8_t value = port.ReadRegister(m_lines.SelectedPort(), REG_CONTROL);
    port.WriteRegister(m_lines.SelectedPort(), REG_CONTROL, static_cast<std::uint8_t>(value ^ mask));
}

void TPulseTransmitter::Transmit() {
    // Bring the lines to their resting state: session and echo low, pulse high. The echo line
    // is the receiver's output, but a stale level would be counted as an echo.
    if (m_controls.AutoCorrect()) {
        if (m_lines.SessionLineHigh())
            m_lines.ToggleSessionLine();
        if (!m_lines.PulseLineHigh())
            m_lines.TogglePulseLine();
        if (m_lines.EchoLineHigh())
            m_lines.ToggleEchoLine();
    }

    std::int32_t echo = 0;
    m_controls.SetRepeatTimerEnabled(false);
    m_controls.SetSentText("0");
    m_controls.SetEchoText("0");
    m_controls.SetOffLatch(0);

    std::int32_t sent = 0;
    const std::int32_t count = StrToInt(m_controls.CountText());
    const std::uint8_t sessionMask = LowByte(StrToInt(m_controls.SessionMaskText()));

    m_controls.SetGaugeMaxValue(count);
    m_controls.SetGaugeForeColor(clBlue);

    TxStop = false;

    // Two steps per pulse. A count whose double does not fit 32 bits sends nothing, as does
    // a count of 0 or less.
    const std::int64_t steps = std::int64_t{2} * count;
    if (steps <= 0 || steps > std::numeric_limits<std::int32_t>::max())
        return;

    for (auto remaining = static_cast<std::int32_t>(steps); remaining != 0; --remaining) {
        if (TxStop)
            return;

        m_lines.TogglePulseLine();
        // A pulse counts at the step that brings the line back high.
        if (m_lines.PulseLineHigh())
            ++sent;
        m_controls.SetSentText(IntToStr(sent));
        m_controls.SetGaugeProgress(sent);

        SessionSignalOn(sessionMask);
        if (sent == count) {
            SessionSignalOff(sessionMask);
            m_controls.SetGaugeForeColor(clScrollBar);
        }

        if (m_controls.AutoRepeat()) {
            // Counts the steps that find the echo line high, not its changes.
            if (m_lines.EchoLineHigh()) {
                // Added in 64 bits: a typed value at the top of the range gives a text that
                // the read-back refuses, rather than wrapping to a negative count.
                m_controls.SetEchoText(IntToStr(std::int64_t{StrToInt(m_controls.EchoText())} + 1));
                echo = StrToInt(m_controls.EchoText());
            }
            // The receiver's view of the session: once it has ended, judge the burst.
            if (!m_lines.ControlSignal()) {
                if (sent == echo || echo == count) {
                    m_sound.Beep(TBeep::Default);
                    m_controls.SetEchoText("0");
                    if (echo == count)
                        m_controls.SetRepeatTimerEnabled(false);
                } else {
                    // The slider keeps the position within its range and runs its change
                    // handler when the position moves; the caption then gets the mismatch text.
                    m_controls.SetDelayPosition(
                        ClampToInt(std::int64_t{m_controls.DelayPosition()} + m_controls.DelayIncrement()));
                    m_controls.SetDelayCaption(std::string(DELAY_CAPTION_ON_MISMATCH) +
                                               IntToStr(m_controls.DelayPosition()));
                    m_controls.SetRepeatTimerEnabled(true);
                }
            }
        }

        m_events.Sleep(static_cast<std::uint32_t>(std::max(m_controls.DelayPosition(), 0)));
        m_events.ProcessMessages();
    }
}

void TPulseTransmitter::SpeedButton2Click() {
    m_controls.SetSentText("0");
    Transmit();
}

void TPulseTransmitter::SpeedButton4Click() {
    if (m_controls.OffLatch() != 0) {
        m_sound.Beep(TBeep::Warning);
        return;
    }
    // Both texts are read before anything changes, so a text that is not a number leaves
    // TxStop, Edit2 and the latch as they were.
    const std::int32_t sent = StrToInt(m_controls.SentText());
    const std::int32_t count = StrToInt(m_controls.CountText());
    TxStop = !TxStop;
    // What is left to send; the next "TX" sends it.
    m_controls.SetCountText(IntToStr(std::int64_t{count} - sent));
    m_controls.SetOffLatch(1);
}

void TPulseTransmitter::Timer2Timer() {
    const std::int32_t count = StrToInt(m_controls.CountText());
    const std::int32_t echo = StrToInt(m_controls.EchoText());
    SpeedButton2Click();
    if (count == echo)
        m_controls.SetRepeatTimerEnabled(false);
}

void TPulseTransmitter::TrackBar2Change(int position) {
    m_controls.SetDelayCaption(std::string(DELAY_CAPTION_ON_CHANGE) + IntToStr(position));
}

void TPulseTransmitter::SpinEdit1Change() {
    m_controls.SetRepeatTimerInterval(m_controls.RepeatPause());
}

} // namespace verdan
