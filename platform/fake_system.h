// A recording fake of the system interface for tests: scripted results, a simulated port
// that behaves like the hardware (latches read back, absent bases read $FF), and a trace of
// every call with its arguments.
#pragma once

#include "system_api.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lptio {

class TFakeSystem : public TSystemApi {
  public:
    // The world the fake simulates. The service calls change it as the real system would:
    // CreateServiceA sets ServiceRegistered, DeleteService clears it, a StartServiceA that
    // succeeds sets DriverRunning.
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
        // Set: what every DeviceIoControl returns, whatever it did and left as last error
        // (a driver whose result and last error disagree).
        std::optional<bool> IoctlResult;
        // Both CreateServiceA and OpenServiceA fail with ERROR_ACCESS_DENIED.
        bool ServiceRefused = false;
        // Entry points that GetProcAddress does not find in the loaded library.
        std::set<std::string> MissingEntryPoints = {};
    };

    TScript Script;
    // One line per call, e.g. "CreateFileA(\\.\LptAccessAgent,C0000000,3,3,80)",
    // "DeviceIoControl(220050,in=out,2,2)", "PortIn(37A)", "PortOut(378,55)",
    // "SetLastError(0)", "OpenSCManagerA(null,null,F003F)", "CreateServiceA(lptwdmio,...)".
    // Access masks, flags, control codes, addresses and register values are written in
    // upper-case hex without prefix; sizes, counts and error codes in decimal; strings as
    // they are, a null pointer as "null". Handles are written by what they are: "device",
    // "manager", "service", "ADVAPI32.DLL", or "invalid" for one the fake never gave out.
    // The full list:
    //   GetVersionExA(148)            CreateFileA(name,access,share,disposition,flags)
    //   CloseHandle(device)           DeviceIoControl(code,in=out|in!=out,inSize,outSize)
    //   GetLastError()                SetLastError(code)
    //   LoadLibraryA(name)            GetProcAddress(name)         FreeLibrary(ADVAPI32.DLL)
    //   GetModuleFileNameA()          PortIn(addr)                 PortOut(addr,value)
    //   OpenSCManagerA(machine,database,access)
    //   CreateServiceA(name,display,access,type,start,error,path,group,tag,deps,account,pwd)
    //   OpenServiceA(name,access)     StartServiceA(service,count,args)
    //   DeleteService(service)        CloseServiceHandle(manager|service)
    // CreateFileA adds ",sa" / ",template" and DeviceIoControl ",overlapped" only when those
    // arguments are given.
    std::vector<std::string> Trace;
    // The register transfers alone, in order, as "R 37A" / "W 378 55" (both paths).
    std::vector<std::string> PortTrace;

    // Optional hook called on every register read of the simulated port before the latch is
    // consulted; returning a value (0 to 255) overrides what the read gives, -1 leaves it.
    std::function<int(std::uint16_t address)> OnRead;

    TFakeSystem();
    ~TFakeSystem() override;

    // What a read of the register gives now (without OnRead, without a trace line).
    std::uint8_t Register(std::uint16_t address) const;
    // Scripts the register: a latch of a present base takes the value (until the program
    // writes it), any other register of the three bases reads the value from now on.
    void SetRegister(std::uint16_t address, std::uint8_t value);

    // Device, service-manager, service and library handles given out and not yet closed.
    std::size_t OpenHandleCount() const;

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
    friend struct TFakeServices;

    enum class TKind { Device, Manager, Service };

    bool TransferPairs(THandle device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                       void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned);
    std::uint8_t ReadPort(std::uint16_t address);
    void WritePort(std::uint16_t address, std::uint8_t value);
    std::uintptr_t Issue(TKind kind);
    bool Holds(std::uintptr_t handle, TKind kind) const;
    const char* KindOf(std::uintptr_t handle) const;

    // Register file of the three bases, 8 registers each; Scripted marks the registers
    // that SetRegister fixed.
    std::array<std::uint8_t, 24> FLatch{};
    std::array<bool, 24> FScripted{};
    DWORD FLastError = 0;
    std::vector<std::pair<std::uintptr_t, TKind>> FHandles;
    std::uintptr_t FNextHandle = 0x100;
    int FLibraryLoads = 0;
};

} // namespace lptio
