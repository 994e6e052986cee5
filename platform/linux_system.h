// The Linux stand-in for the Win32 calls of the port connection: it answers like an NT-family
// system with a per-user service manager, and plays the part of the driver LPTWDMIO.SYS with
// a virtual parallel port that every process of the same user shares.
//
// Everything lives in one private folder (PrivateFolderPath): a registration file per
// service and, while the driver runs, the virtual port as a small shared-memory file. The
// folder and its files are used only when they are the user's own, not links and closed to
// everybody else.
#pragma once

#include "system_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lptio {

// First line of a driver image; each further line names one port base, "port 378".
inline constexpr const char* DRIVER_IMAGE_SIGNATURE = "LPTWDMIO virtual parallel port driver 1";
// The virtual port inside the private folder; present exactly while the driver runs.
inline constexpr const char* VIRTUAL_PORT_FILE_NAME = "LptAccessAgent.port";
// A service registration is the file <service name in lower case><this> in the private folder.
inline constexpr const char* SERVICE_FILE_SUFFIX = ".service";

// $XDG_RUNTIME_DIR/verdan when XDG_RUNTIME_DIR is an absolute path, else /tmp/verdan-<uid>.
std::string PrivateFolderPath();

class TLinuxSystem : public TSystemApi {
  public:
    TLinuxSystem();
    // Closes the device handles still open; the driver and its virtual port stay.
    ~TLinuxSystem() override;

    TLinuxSystem(const TLinuxSystem&) = delete;
    TLinuxSystem& operator=(const TLinuxSystem&) = delete;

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
    // /proc/self/exe resolved; tests override it to run the program from another folder.
    std::string GetModuleFileNameA() override;
    std::uint8_t PortIn(std::uint16_t address) override;
    void PortOut(std::uint16_t address, std::uint8_t value) override;

    struct TDevice;

  private:
    TDevice* FindDevice(THandle handle) const;

    // Open devices; a handle is 0x1000 plus four times the slot.
    std::vector<std::unique_ptr<TDevice>> FDevices;
};

} // namespace lptio
