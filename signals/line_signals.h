// The line operations: which port and register the user selected, the three fixed lines
// (echo on Pin 2, pulse on Pin 14, session on Pin 16) and the receiver's two input signals.
// They keep no state: every call reads the settings afresh and makes its own transfers.
#pragma once

#include "lptio.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace verdan {

// Texts of the port selector and of the receive register selector.
inline constexpr std::string_view PORT_3BC_TEXT = "$3BC";
inline constexpr std::string_view PORT_378_TEXT = "$378";
inline constexpr std::string_view PORT_278_TEXT = "$278";
inline constexpr std::string_view REGISTER_DATA_TEXT = "ДАННЫХ";
inline constexpr std::string_view REGISTER_STATUS_TEXT = "ВХОДЫ";
inline constexpr std::string_view REGISTER_CONTROL_TEXT = "КОНТРОЛЯ";

// The echo line: data register bit 0, Pin 2, high while the bit is 1.
inline constexpr std::uint8_t ECHO_LINE_MASK = 0x01;

// The six settings the line operations read, each at the moment it is needed.
class ILineSettings {
public:
    virtual ~ILineSettings() = default;
    virtual std::string PortText() const = 0;            // ComboBox1
    virtual std::string ReceiveRegisterText() const = 0; // ComboBox2
    virtual std::string ReceiveBitText() const = 0;      // ComboBox3
    virtual bool ReceiveInverted() const = 0;            // CheckBox1
    virtual std::string ControlBitText() const = 0;      // ComboBox5
    virtual bool ControlInverted() const = 0;            // CheckBox3
};

// Single-register access, as the port connection offers it.
class IRegisterPort {
public:
    virtual ~IRegisterPort() = default;
    virtual std::uint8_t ReadRegister(std::uint8_t port, std::uint8_t offset) = 0;
    virtual bool WriteRegister(std::uint8_t port, std::uint8_t offset, std::uint8_t value) = 0;
};

// The port connection seen through IRegisterPort.
class TConnectionPort final : public IRegisterPort {
public:
    explicit TConnectionPort(lptio::TLptPortConnection& connection) : m_connection(connection) {}
    std::uint8_t ReadRegister(std::uint8_t port, std::uint8_t offset) override {
        return m_connection.ReadRegister(port, offset);
    }
    bool WriteRegister(std::uint8_t port, std::uint8_t offset, std::uint8_t value) override {
        return m_connection.WriteRegister(port, offset, value);
    }

private:
    lptio::TLptPortConnection& m_connection;
};

class TLineSignals {
public:
    TLineSignals(const ILineSettings& settings, IRegisterPort& port) : m_settings(settings), m_port(port) {}

    std::uint8_t SelectedPort() const;
    std::uint8_t SelectedRegister() const;

    bool EchoLineHigh();
    bool PulseLineHigh();
    bool SessionLineHigh();
    void ToggleEchoLine();
    void TogglePulseLine();
    void ToggleSessionLine();

    // May raise EConvertError (bit text not a number) before the port is read.
    bool ReceiveSignal();
    bool ControlSignal();

    IRegisterPort& Port() { return m_port; }

private:
    void ToggleBit(std::uint8_t offset, std::uint8_t mask);

    const ILineSettings& m_settings;
    IRegisterPort& m_port;
};

} // namespace verdan
