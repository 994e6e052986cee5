// A recording fake of the system interface for tests: scripted results, a simulated port
// that behaves like the hardware (latches read back, absent bases read $FF), and a trace of
// every call with its arguments.
#pragma once

#include "system_api.h"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace lptio {

class TFakeSystem : public TSystemApi {
public:
    struct TScript {
        DWORD PlatformId = VER_PLATFORM_WIN32_NT;
        // The driver already runs: the first CreateFileA opens the device.
        bool DriverRunning = true;
        // Last error left by a CreateFileA that fails.
        DWORD OpenError = ERROR_FILE_NOT_FOUND_CODE;
        bool LibraryLoads = true;
        bool ManagerOpens = true;
        DWORD ManagerError = ERROR_ACCESS_DENIED_CODE;
        // A service of the driver's name is registered already: CreateServiceA fails with
        // ERROR_SERVICE_EXISTS and OpenServiceA succeeds.
        bool ServiceRegistered = false;
        // StartServiceA brings the driver up, so that the device opens afterwards.
        bool ServiceStarts = true;
        DWORD StartError = ERROR_FILE_NOT_FOUND_CODE;
        std::string ModuleFileName = "/opt/verdan/bin/verdan";
        // Bases present on the simulated port; the others read $FF and ignore writes.
        std::set<std::uint16_t> PresentBases = {0x378};
        // Non-zero: every DeviceIoControl fails and leaves this last error.
        DWORD IoctlError = 0;
    };

    TScript Script;
    // One line per call, e.g. "CreateFileA(\\.\LptAccessAgent,C0000000,3,3,80)",
    // "DeviceIoControl(220050,in=out,2,2)", "PortIn(37A)", "PortOut(378,55)",
    // "SetLastError(0)", "OpenSCManagerA(null,null,F003F)", "CreateServiceA(lptwdmio,...)".
    std::vector<std::string> Trace;
    // The register transfers alone, in order, as "R 37A" / "W 378 55" (both paths).
    std::vector<std::string> PortTrace;

    // Optional hook called on every register read of the simulated port before the latch is
    // consulted; returning a value overrides what the read gives.
    std::function<int(std::uint16_t address)> OnRead;

    TFakeSystem();
    ~TFakeSystem() override;

    std::uint8_t Register(std::uint16_t address) const;
    void SetRegister(std::uint16_t address, std::uint8_t value);

    // TSystemApi
    bool GetVersionExA(TOsVersionInfo* info) override;
    THandle CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                        DWORD creationDisposition, DWORD flagsAndAttributes, THandle templateFile) override;
    bool CloseHandle(THandle object) override;
    bool DeviceIoControl(THandle device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                         void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                         void* overlapped) override;
    DWORD GetLastError() override;
    void SetLastError(DWORD errorCode) override;
    TModule LoadLibraryA(const char* fileName) override;
    TProc GetProcAddress(TModule module, const char* procName) override;
    bool FreeLibrary(TModule module) override;
    std::string GetModuleFileNameA() override;
    std::uint8_t PortIn(std::uint16_t address) override;
    void PortOut(std::uint16_t address, std::uint8_t value) override;

    // The service entry points reach the fake that is alive now (one at a time).
    static TFakeSystem* Active();

private:
    // ... implementation state (owned by the fake's implementer)
};

} // namespace lptio
