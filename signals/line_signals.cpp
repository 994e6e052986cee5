#include "line_signals.h"

#include "convert.h"

namespace verdan {

using namespace lptio;

std::uint8_t TLineSignals::SelectedPort() const {
    const std::string text = m_settings.PortText();
    if (text == PORT_3BC_TEXT)
        return PORT_3BC;
    if (text == PORT_378_TEXT)
        return PORT_378;
    return PORT_278;
}

std::uint8_t TLineSignals::SelectedRegister() const {
    const std::string text = m_settings.ReceiveRegisterText();
    if (text == REGISTER_DATA_TEXT)
        return REG_DATA;
    if (text == REGISTER_STATUS_TEXT)
        return REG_STATUS;
    return REG_CONTROL;
}

bool TLineSignals::EchoLineHigh() { return (m_port.ReadRegister(SelectedPort(), REG_DATA) & ECHO_LINE_MASK) != 0; }

// The port inverts Pin 14: the pulse line is high while its bit is 0.
bool TLineSignals::PulseLineHigh() {
    return (m_port.ReadRegister(SelectedPort(), REG_CONTROL) & CTRL_AUTOFEED) == 0;
}

bool TLineSignals::SessionLineHigh() {
    return (m_port.ReadRegister(SelectedPort(), REG_CONTROL) & CTRL_INIT) != 0;
}

void TLineSignals::ToggleBit(std::uint8_t offset, std::uint8_t mask) {
    const std::uint8_t value = m_port.ReadRegister(SelectedPort(), offset);
    m_port.WriteRegister(SelectedPort(), offset, static_cast<std::uint8_t>(value ^ mask));
}

void TLineSignals::ToggleEchoLine() { ToggleBit(REG_DATA, ECHO_LINE_MASK); }
void TLineSignals::TogglePulseLine() { ToggleBit(REG_CONTROL, CTRL_AUTOFEED); }
void TLineSignals::ToggleSessionLine() { ToggleBit(REG_CONTROL, CTRL_INIT); }

bool TLineSignals::ReceiveSignal() {
    const auto mask = static_cast<std::uint8_t>(StrToInt(m_settings.ReceiveBitText()) & 0xFF);
    const std::uint8_t value = m_port.ReadRegister(SelectedPort(), SelectedRegister());
    bool signal = (value & mask) == mask;
    // The register bits whose pins the port hardware inverts: control bits 0, 1 and 3 on
    // Pins 1, 14 and 17, and status bit 7 on Pin 11. After this a one-bit mask that names a
    // pin is true while that pin is high.
    const std::string registerText = m_settings.ReceiveRegisterText();
    if ((registerText == REGISTER_CONTROL_TEXT && (mask == 0x01 || mask == 0x02 || mask == 0x08)) ||
        (registerText == REGISTER_STATUS_TEXT && mask == 0x80))
        signal = !signal;
    if (m_settings.ReceiveInverted())
        signal = !signal;
    return signal;
}

bool TLineSignals::ControlSignal() {
    // The whole number is the mask: bits above bit 7, a negative mask included, never match.
    const std::int64_t mask = StrToInt(m_settings.ControlBitText());
    const std::int64_t value = m_port.ReadRegister(SelectedPort(), REG_CONTROL);
    bool signal = (value & mask) == mask;
    if (m_settings.ControlInverted())
        signal = !signal;
    return signal;
}

} // namespace verdan
