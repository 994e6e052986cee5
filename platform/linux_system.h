// The Linux stand-in for the Win32 calls of the port connection: it answers like an NT-family
// system with a per-user service manager, and plays the part of the driver LPTWDMIO.SYS with
// a virtual parallel port that every process of the same user shares.
//
// Everything lives in one private folder (private_folder.h): a registration file per service
// (service_manager.h) and, while the driver runs, the virtual port (virtual_port.h). The
// driver reaches each port base through a backend (port_backend.h); the driver image that a
// registration names (driver_image.h) declares the bases.
#pragma once

#include "driver_image.h"
#include "ppdev_port.h"
#include "private_folder.h"
#include "service_manager.h"
#include "system_api.h"
#include "virtual_port.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lptio {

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

  protected:
    // The ppdev calls on the real ports that the driver process passes on; the tests script
    // them.
    virtual TPpdevIo& PpdevIo();

  private:
    TDevice* FindDevice(THandle handle) const;

    // Open devices; a handle is 0x1000 plus four times the slot.
    std::vector<std::unique_ptr<TDevice>> FDevices;
};

} // namespace lptio
