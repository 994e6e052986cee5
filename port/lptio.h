// Unit LPTIO: the program's one way to the parallel port.
#pragma once

#include "system_api.h"

#include <cstdint>
#include <string>
#include <type_traits>

namespace lptio {

// Port codes: the high four bits of a register name byte select the base.
inline constexpr std::uint8_t PORT_3BC = 0x10;
inline constexpr std::uint8_t PORT_378 = 0x20;
inline constexpr std::uint8_t PORT_278 = 0x30;

// Register offsets within a base.
inline constexpr std::uint8_t REG_DATA = 0;
inline constexpr std::uint8_t REG_STATUS = 1;
inline constexpr std::uint8_t REG_CONTROL = 2;

// Control register lines.
inline constexpr std::uint8_t CTRL_AUTOFEED = 0x02; // Pin 14
inline constexpr std::uint8_t CTRL_INIT = 0x04;     // Pin 16

// The driver's two control codes: CTL_CODE(FILE_DEVICE_UNKNOWN, 0x14 / 0x18, METHOD_BUFFERED,
// FILE_ANY_ACCESS).
constexpr DWORD CtlCode(DWORD deviceType, DWORD function, DWORD method, DWORD access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
inline constexpr DWORD IOCTL_READ_PORTS = CtlCode(0x22, 0x14, 0, 0);
inline constexpr DWORD IOCTL_WRITE_PORTS = CtlCode(0x22, 0x18, 0, 0);
static_assert(IOCTL_READ_PORTS == 0x220050 && IOCTL_WRITE_PORTS == 0x220060);

inline constexpr const char* DEVICE_NAME = "\\\\.\\LptAccessAgent";
inline constexpr const char* SERVICE_NAME = "lptwdmio";
inline constexpr const char* SERVICE_DISPLAY_NAME = "LPT port direct access service";
inline constexpr const char* DRIVER_FILE_NAME = "LPTWDMIO.SYS";
inline constexpr const char* ADVAPI32_NAME = "ADVAPI32.DLL";

// One register transfer: the register name byte, then the value read or to be written.
// A batch is a run of these with nothing in between; it is also the driver's wire format.
#pragma pack(push, 1)
struct TPortPair {
    std::uint8_t Code;
    std::uint8_t Value;
};
#pragma pack(pop)
static_assert(sizeof(TPortPair) == 2 && alignof(TPortPair) == 1, "a pair is exactly two bytes");
static_assert(std::is_standard_layout_v<TPortPair> && std::is_trivially_copyable_v<TPortPair>);

// The I/O address a register name byte names on the direct path: bits 7-4 select the base
// (1: $3BC, 2: $378, anything else: $278), bits 2-0 are the offset, bit 3 does not count.
constexpr std::uint16_t DecodeRegisterAddress(std::uint8_t code) {
    std::uint16_t base = 0x278;
    if ((code >> 4) == 1)
        base = 0x3BC;
    else if ((code >> 4) == 2)
        base = 0x378;
    return static_cast<std::uint16_t>(base + (code & 7));
}

class TLptPortConnection {
public:
    // Create: settles the access path for the whole run. Never fails for want of a driver;
    // the outcome is IsReady, plus the last-error value of the system when not ready.
    explicit TLptPortConnection(TSystemApi& system);
    // Destroy: closes the device and deletes the driver service if this run registered or
    // started it.
    virtual ~TLptPortConnection();

    TLptPortConnection(const TLptPortConnection&) = delete;
    TLptPortConnection& operator=(const TLptPortConnection&) = delete;

    bool IsReady() const { return !(FIsNT && FDevice == INVALID_HANDLE_VALUE); }

    bool ReadBatch(TPortPair* pairs, std::uint32_t count);
    bool WriteBatch(TPortPair* pairs, std::uint32_t count);
    std::uint8_t ReadRegister(std::uint8_t port, std::uint8_t offset);
    bool WriteRegister(std::uint8_t port, std::uint8_t offset, std::uint8_t value);
    bool IsPortPresent(std::uint8_t port);
    std::uint8_t PortIn(std::uint16_t address);
    void PortOut(std::uint16_t address, std::uint8_t value);

    // What the probe at construction found.
    bool Present3BC() const { return FPresent3BC; }
    bool Present378() const { return FPresent378; }
    bool Present278() const { return FPresent278; }
    bool ServiceStarted() const { return FServiceStarted; }

private:
    bool TransferBatch(DWORD ioControlCode, TPortPair* pairs, std::uint32_t count);
    // Registers the driver file of the folder as the service and asks it to start.
    void RegisterAndStartService(TSCHandle manager, const std::string& folder);

    TSystemApi& FSystem;
    THandle FDevice = INVALID_HANDLE_VALUE;
    bool FIsNT = false;
    bool FServiceStarted = false;
    TModule FAdvApi32 = 0;
    std::string FDriverPath;
    const char** FServiceArgs = nullptr;
    TOpenSCManagerA FOpenSCManager = nullptr;
    TCloseServiceHandle FCloseServiceHandle = nullptr;
    TCreateServiceA FCreateService = nullptr;
    TStartServiceA FStartService = nullptr;
    TOpenServiceA FOpenService = nullptr;
    TDeleteService FDeleteService = nullptr;
    bool FPresent3BC = false;
    bool FPresent378 = false;
    bool FPresent278 = false;
};

} // namespace lptio
