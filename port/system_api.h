// The operating-system calls that the port connection makes, as one table of operations.
// Every backend fills in the same table: the Win32 forwarding on Windows, the Linux stand-in
// with its virtual port, and the recording fake of the tests. The shapes follow the Win32
// calls (ANSI variants) closely so that the connection's logic reads like the calls it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32) && !defined(_WIN64)
#define LPTIO_WINAPI __stdcall
#else
#define LPTIO_WINAPI
#endif

namespace lptio {

using DWORD = std::uint32_t;
// A kernel object handle; INVALID_HANDLE_VALUE when a device did not open.
using THandle = std::intptr_t;
// A loaded module; 0 when loading failed.
using TModule = std::uintptr_t;
// A service-manager or service handle; 0 when the call failed.
using TSCHandle = std::uintptr_t;
// What a look-up of an entry point gives; cast to the entry point's own type before calling.
using TProc = void (*)();

inline constexpr THandle INVALID_HANDLE_VALUE = -1;

// Win32 OSVERSIONINFOA: 148 bytes, dwOSVersionInfoSize first.
struct TOsVersionInfo {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(TOsVersionInfo) == 148, "OSVERSIONINFOA is 148 bytes");

inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Last-error codes the port code and its backends use.
inline constexpr DWORD ERROR_SUCCESS_CODE = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION_CODE = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND_CODE = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND_CODE = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED_CODE = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE_CODE = 6;
inline constexpr DWORD ERROR_INVALID_PARAMETER_CODE = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER_CODE = 122;
inline constexpr DWORD ERROR_INVALID_NAME_CODE = 123;
inline constexpr DWORD ERROR_MOD_NOT_FOUND_CODE = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND_CODE = 127;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT_CODE = 193;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING_CODE = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST_CODE = 1060;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE_CODE = 1072;
inline constexpr DWORD ERROR_SERVICE_EXISTS_CODE = 1073;

// CreateFileA arguments.
inline constexpr DWORD GENERIC_READ_WRITE = 0xC0000000u;
inline constexpr DWORD FILE_SHARE_READ_WRITE = 3;
inline constexpr DWORD OPEN_EXISTING_DISPOSITION = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL_FLAG = 0x80;

// Service-manager arguments.
inline constexpr DWORD SC_MANAGER_ALL_ACCESS_RIGHTS = 0xF003F;
inline constexpr DWORD SERVICE_ALL_ACCESS_RIGHTS = 0xF01FF;
inline constexpr DWORD SERVICE_KERNEL_DRIVER_TYPE = 1;
inline constexpr DWORD SERVICE_DEMAND_START_TYPE = 3;
inline constexpr DWORD SERVICE_ERROR_NORMAL_CONTROL = 1;

// The six service-control entry points, taken at run time from "ADVAPI32.DLL".
using TOpenSCManagerA = TSCHandle(LPTIO_WINAPI*)(const char* machineName, const char* databaseName,
                                                 DWORD desiredAccess);
using TCloseServiceHandle = int(LPTIO_WINAPI*)(TSCHandle handle);
using TCreateServiceA = TSCHandle(LPTIO_WINAPI*)(TSCHandle manager, const char* serviceName,
                                                 const char* displayName, DWORD desiredAccess,
                                                 DWORD serviceType, DWORD startType, DWORD errorControl,
                                                 const char* binaryPathName, const char* loadOrderGroup,
                                                 DWORD* tagId, const char* dependencies,
                                                 const char* serviceStartName, const char* password);
using TStartServiceA = int(LPTIO_WINAPI*)(TSCHandle service, DWORD numServiceArgs,
                                          const char** serviceArgVectors);
using TOpenServiceA = TSCHandle(LPTIO_WINAPI*)(TSCHandle manager, const char* serviceName,
                                               DWORD desiredAccess);
using TDeleteService = int(LPTIO_WINAPI*)(TSCHandle service);

class TSystemApi {
public:
    virtual ~TSystemApi() = default;

    // kernel32
    virtual bool GetVersionExA(TOsVersionInfo* info) = 0;
    virtual THandle CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                                void* securityAttributes, DWORD creationDisposition,
                                DWORD flagsAndAttributes, THandle templateFile) = 0;
    virtual bool CloseHandle(THandle object) = 0;
    virtual bool DeviceIoControl(THandle device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                                 void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                                 void* overlapped) = 0;
    virtual DWORD GetLastError() = 0;
    virtual void SetLastError(DWORD errorCode) = 0;
    virtual TModule LoadLibraryA(const char* fileName) = 0;
    virtual TProc GetProcAddress(TModule module, const char* procName) = 0;
    virtual bool FreeLibrary(TModule module) = 0;
    // The full path of the running program's executable file.
    virtual std::string GetModuleFileNameA() = 0;

    // x86 byte input and output on the I/O address space.
    virtual std::uint8_t PortIn(std::uint16_t address) = 0;
    virtual void PortOut(std::uint16_t address, std::uint8_t value) = 0;
};

} // namespace lptio
