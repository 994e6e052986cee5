// The system interface on Windows: every operation forwards to the Win32 call of the same
// name. Built only for Windows.
#pragma once

#include "system_api.h"

namespace lptio {

class TWin32System : public TSystemApi {
  public:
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
};

} // namespace lptio
