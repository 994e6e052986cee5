// Forwarding to kernel32. <windows.h> is left out on purpose: its macros (CreateFile,
// GetVersionEx, INVALID_HANDLE_VALUE, ...) would clash with the names of the system
// interface, so the few calls needed are declared here with their exact Win32 signatures.
#include "win32_system.h"

#include <cstdint>
#include <vector>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace kernel32 {

using BOOL = int;
using WIN32_DWORD = unsigned long;
using HANDLE = void*;
using HMODULE = void*;
using FARPROC = std::intptr_t(LPTIO_WINAPI*)();

} // namespace kernel32

extern "C" {
// These are declared at global scope with C linkage so that they bind to the system's exports. The
// methods of TWin32System carry the same names, hence the leading :: on each forwarded call,
// without which a method would call itself.
__declspec(dllimport) kernel32::BOOL LPTIO_WINAPI GetVersionExA(void* versionInformation);
__declspec(dllimport) kernel32::HANDLE LPTIO_WINAPI
    CreateFileA(const char* fileName, kernel32::WIN32_DWORD desiredAccess, kernel32::WIN32_DWORD shareMode,
                void* securityAttributes, kernel32::WIN32_DWORD creationDisposition,
                kernel32::WIN32_DWORD flagsAndAttributes, kernel32::HANDLE templateFile);
__declspec(dllimport) kernel32::BOOL LPTIO_WINAPI CloseHandle(kernel32::HANDLE object);
__declspec(dllimport) kernel32::BOOL LPTIO_WINAPI
    DeviceIoControl(kernel32::HANDLE device, kernel32::WIN32_DWORD ioControlCode, void* inBuffer,
                    kernel32::WIN32_DWORD inBufferSize, void* outBuffer, kernel32::WIN32_DWORD outBufferSize,
                    kernel32::WIN32_DWORD* bytesReturned, void* overlapped);
__declspec(dllimport) kernel32::WIN32_DWORD LPTIO_WINAPI GetLastError(void);
__declspec(dllimport) void LPTIO_WINAPI SetLastError(kernel32::WIN32_DWORD errorCode);
__declspec(dllimport) kernel32::HMODULE LPTIO_WINAPI LoadLibraryA(const char* fileName);
__declspec(dllimport) kernel32::FARPROC LPTIO_WINAPI
    GetProcAddress(kernel32::HMODULE module, const char* procName);
__declspec(dllimport) kernel32::BOOL LPTIO_WINAPI FreeLibrary(kernel32::HMODULE module);
__declspec(dllimport) kernel32::WIN32_DWORD LPTIO_WINAPI
    GetModuleFileNameA(kernel32::HMODULE module, char* fileName, kernel32::WIN32_DWORD size);
}

namespace lptio {

// Equal size makes the value casts between the two types lossless. It does not make them one type,
// so a pointer to one must not be passed where a pointer to the other is expected.
static_assert(sizeof(kernel32::WIN32_DWORD) == sizeof(DWORD), "DWORD is 32 bits on Windows");

namespace {

// Reverses the cast in CreateFileA, so a handle given out there reaches the system unchanged.
kernel32::HANDLE ToHandle(THandle handle) {
    return reinterpret_cast<kernel32::HANDLE>(handle);
}

} // namespace

// The structure is handed over as it is: TOsVersionInfo must have the byte layout of the Win32
// structure, and the caller fills in its size field first.
bool TWin32System::GetVersionExA(TOsVersionInfo* info) {
    return ::GetVersionExA(info) != 0;
}

// A failed open comes back as INVALID_HANDLE_VALUE and not as 0, so a test against 0 would miss
// it.
THandle TWin32System::CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                                  void* securityAttributes, DWORD creationDisposition,
                                  DWORD flagsAndAttributes, THandle templateFile) {
    return reinterpret_cast<THandle>(::CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                                                   creationDisposition, flagsAndAttributes,
                                                   ToHandle(templateFile)));
}

bool TWin32System::CloseHandle(THandle object) {
    return ::CloseHandle(ToHandle(object)) != 0;
}

bool TWin32System::DeviceIoControl(THandle device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                                   void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                                   void* overlapped) {
    // The count goes through a local of the exact Win32 type. It starts with the caller's value,
    // so a call that stores no count leaves that value in place, and it also serves callers that
    // pass no pointer.
    kernel32::WIN32_DWORD returned = bytesReturned ? *bytesReturned : 0;
    const kernel32::BOOL done = ::DeviceIoControl(ToHandle(device), ioControlCode, inBuffer, inBufferSize,
                                                  outBuffer, outBufferSize, &returned, overlapped);
    if (bytesReturned)
        *bytesReturned = static_cast<DWORD>(returned);
    return done != 0;
}

// TransferBatch and the constructor of TLptPortConnection read this value right after another
// call. The forwarding methods must therefore make no further system call that could change it
// once theirs has returned.
DWORD TWin32System::GetLastError() {
    return static_cast<DWORD>(::GetLastError());
}

void TWin32System::SetLastError(DWORD errorCode) {
    ::SetLastError(errorCode);
}

TModule TWin32System::LoadLibraryA(const char* fileName) {
    return reinterpret_cast<TModule>(::LoadLibraryA(fileName));
}

// The result is a generic pointer, 0 when the name is not exported. It must be cast to the real
// signature, calling convention included, before it is called, and it is valid only while the
// module stays loaded.
TProc TWin32System::GetProcAddress(TModule module, const char* procName) {
    return reinterpret_cast<TProc>(::GetProcAddress(reinterpret_cast<kernel32::HMODULE>(module), procName));
}

bool TWin32System::FreeLibrary(TModule module) {
    return ::FreeLibrary(reinterpret_cast<kernel32::HMODULE>(module)) != 0;
}

std::string TWin32System::GetModuleFileNameA() {
    // The call truncates silently when the buffer is too small (it then fills it entirely),
    // so the buffer grows until the path fits, up to the longest path Windows has.
    std::vector<char> buffer(260);
    // The sizes run 260, 520, 1040 and so on to 33280, the first at or above 32768, so the loop
    // ends after at most eight calls.
    for (;;) {
        const auto size = static_cast<kernel32::WIN32_DWORD>(buffer.size());
        // A null module stands for the executable of the process.
        const kernel32::WIN32_DWORD length = ::GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0)
            return {};
        // A path that fits has a length below the buffer size, since the closing zero is not
        // counted; a length equal to the size means a cut path. At the largest size the result is
        // taken either way.
        if (length < size || buffer.size() >= 32768)
            return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

// Port instructions run only off the NT family (Windows 9x), where user programs may use
// them; on NT they would fault, and the connection never issues them there.
std::uint8_t TWin32System::PortIn(std::uint16_t address) {
#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    return __inbyte(address);
#elif defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    std::uint8_t value;
    // The address goes in DX, or in the instruction itself when it is a constant below 256, and
    // the byte arrives in AL. Volatile keeps repeated reads from being merged, as a status
    // register can change between two of them.
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(address));
    return value;
#else
    (void)address;
    // Without port instructions each read looks like an empty bus: IsPortPresent then gets $FF
    // from data, control and status, and reports the base as absent.
    return 0xFF;
#endif
}

void TWin32System::PortOut(std::uint16_t address, std::uint8_t value) {
#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    __outbyte(address, value);
#elif defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    // The value is the first operand and the address the second, the reverse of the read. Volatile
    // keeps successive writes to one latch, such as the probe's patterns, from being dropped.
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(address));
#else
    (void)address;
    (void)value;
#endif
}

} // namespace lptio
