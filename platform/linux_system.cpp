#include "linux_system.h"

#include "driver_process.h"
#include "lptio.h"
#include "private_folder.h"
#include "service_manager.h"
#include "stand_in_error.h"
#include "virtual_port.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <string_view>

#include <strings.h>
#include <unistd.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define LPTIO_X86_PORT_IO 1
#include <sys/io.h>
#endif

namespace lptio {

namespace {

// ADVAPI32.DLL is built in: its service functions are those of the stand-in's manager.
constexpr TModule ADVAPI32_MODULE = 0x7DA00000u;
std::atomic<int> gAdvApi32Loads{0};

constexpr THandle FIRST_DEVICE_HANDLE = 0x1000;

} // namespace

// An open device: the backend of every base it reaches. The hardware it claimed is given back when it is
// closed, also by the end of the process's stand-in.
struct TLinuxSystem::TDevice {
    TPortBackends Bases;
    unsigned Claimed = 0;

    TDevice() = default;
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;
    ~TDevice() {
        while (Claimed > 0)
            Bases[--Claimed]->Release();
    }
};

TLinuxSystem::TLinuxSystem() = default;
TLinuxSystem::~TLinuxSystem() = default;

TLinuxSystem::TDevice* TLinuxSystem::FindDevice(THandle handle) const {
    if (handle < FIRST_DEVICE_HANDLE || (handle - FIRST_DEVICE_HANDLE) % 4 != 0)
        return nullptr;
    const auto slot = static_cast<std::size_t>((handle - FIRST_DEVICE_HANDLE) / 4);
    return slot < FDevices.size() ? FDevices[slot].get() : nullptr;
}

bool TLinuxSystem::GetVersionExA(TOsVersionInfo* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(TOsVersionInfo)) {
        Fail(ERROR_INSUFFICIENT_BUFFER_CODE);
        return false;
    }
    // What Windows 8 and later report to a program without a compatibility manifest.
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 2;
    info->dwBuildNumber = 9200;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return true;
}

THandle TLinuxSystem::CreateFileA(const char* fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                                  void* /*securityAttributes*/, DWORD /*creationDisposition*/,
                                  DWORD /*flagsAndAttributes*/, THandle /*templateFile*/) {
    // The driver's device is the only file this stand-in knows; it exists while the driver
    // runs and is always shared for reading and writing.
    if (!fileName || ::strcasecmp(fileName, DEVICE_NAME) != 0) {
        Fail(ERROR_FILE_NOT_FOUND_CODE);
        return INVALID_HANDLE_VALUE;
    }
    // A running driver process serves the device; otherwise the virtual port does, when it
    // runs. With neither, the device is not there, for the reason its last start failed.
    const TFd folder = OpenPrivateFolder(false);
    if (!folder) {
        Fail(ERROR_FILE_NOT_FOUND_CODE);
        return INVALID_HANDLE_VALUE;
    }
    auto device = std::make_unique<TDevice>();
    DWORD error = ERROR_SUCCESS_CODE;
    if (!ConnectDriverProcess(folder.Get(), PpdevIo(), device->Bases, error)) {
        if (error != ERROR_FILE_NOT_FOUND_CODE) {
            Fail(error);
            return INVALID_HANDLE_VALUE;
        }
        std::shared_ptr<TVirtualPort> port = MapVirtualPort(folder.Get());
        if (!port) {
            Fail(LastDriverStartError(folder.Get()));
            return INVALID_HANDLE_VALUE;
        }
        for (unsigned slot = 0; slot < BASE_COUNT; ++slot)
            device->Bases[slot] = VirtualPortBase(port, slot);
    }
    for (; device->Claimed < BASE_COUNT; ++device->Claimed) {
        std::uint32_t claimError = 0;
        if (!device->Bases[device->Claimed]->Claim(claimError)) {
            Fail(claimError);
            return INVALID_HANDLE_VALUE;
        }
    }
    std::size_t slot = 0;
    while (slot < FDevices.size() && FDevices[slot])
        ++slot;
    if (slot == FDevices.size())
        FDevices.emplace_back();
    FDevices[slot] = std::move(device);
    return FIRST_DEVICE_HANDLE + static_cast<THandle>(slot) * 4;
}

bool TLinuxSystem::CloseHandle(THandle object) {
    if (!FindDevice(object)) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return false;
    }
    FDevices[static_cast<std::size_t>((object - FIRST_DEVICE_HANDLE) / 4)].reset();
    return true;
}

bool TLinuxSystem::DeviceIoControl(THandle device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                                   void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                                   void* /*overlapped*/) {
    TDevice* const open = FindDevice(device);
    if (!open) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return false;
    }
    const bool reading = ioControlCode == IOCTL_READ_PORTS;
    if (!reading && ioControlCode != IOCTL_WRITE_PORTS) {
        Fail(ERROR_INVALID_FUNCTION_CODE);
        return false;
    }
    if (!inBuffer || !outBuffer || inBufferSize == 0 || inBufferSize % 2 != 0 ||
        inBufferSize != outBufferSize) {
        Fail(ERROR_INVALID_PARAMETER_CODE);
        return false;
    }
    // The output may be the input buffer itself.
    const auto* in = static_cast<const std::uint8_t*>(inBuffer);
    auto* out = static_cast<std::uint8_t*>(outBuffer);
    std::uint32_t error = ERROR_SUCCESS_CODE;
    if (!RunBatch(open->Bases, reading, in, out, inBufferSize, error)) {
        Fail(error);
        return false;
    }
    if (bytesReturned)
        *bytesReturned = reading ? inBufferSize : 0;
    return true;
}

DWORD TLinuxSystem::GetLastError() {
    return tStandInLastError;
}

void TLinuxSystem::SetLastError(DWORD errorCode) {
    tStandInLastError = errorCode;
}

TModule TLinuxSystem::LoadLibraryA(const char* fileName) {
    if (!fileName || ::strcasecmp(fileName, ADVAPI32_NAME) != 0) {
        Fail(ERROR_MOD_NOT_FOUND_CODE);
        return 0;
    }
    ++gAdvApi32Loads;
    return ADVAPI32_MODULE;
}

TProc TLinuxSystem::GetProcAddress(TModule module, const char* procName) {
    if (module != ADVAPI32_MODULE || gAdvApi32Loads.load() <= 0) {
        Fail(ERROR_MOD_NOT_FOUND_CODE);
        return nullptr;
    }
    if (const TProc entry = ServiceEntryPoint(procName ? procName : ""))
        return entry;
    Fail(ERROR_PROC_NOT_FOUND_CODE);
    return nullptr;
}

bool TLinuxSystem::FreeLibrary(TModule module) {
    int loads = gAdvApi32Loads.load();
    while (module == ADVAPI32_MODULE && loads > 0)
        if (gAdvApi32Loads.compare_exchange_weak(loads, loads - 1))
            return true;
    Fail(ERROR_MOD_NOT_FOUND_CODE);
    return false;
}

TPpdevIo& TLinuxSystem::PpdevIo() {
    return SystemPpdevIo();
}

std::string TLinuxSystem::GetModuleFileNameA() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        Fail(ERROR_FILE_NOT_FOUND_CODE);
        return {};
    }
    return std::string(path, static_cast<std::size_t>(length));
}

// The processor's own port instructions serve the connection only off the NT family. This
// stand-in reports the NT family, so the connection always goes through the driver and never
// comes here; the instructions stay for completeness. They need I/O privilege, and without it
// they fault, so an address the process may not reach reads like an empty bus.
std::uint8_t TLinuxSystem::PortIn(std::uint16_t address) {
#if defined(LPTIO_X86_PORT_IO)
    if (::ioperm(address, 1, 1) != 0)
        return 0xFF;
    std::uint8_t value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(address));
    return value;
#else
    (void)address;
    return 0xFF;
#endif
}

void TLinuxSystem::PortOut(std::uint16_t address, std::uint8_t value) {
#if defined(LPTIO_X86_PORT_IO)
    if (::ioperm(address, 1, 1) != 0)
        return;
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(address));
#else
    (void)address;
    (void)value;
#endif
}

} // namespace lptio
