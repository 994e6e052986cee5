#include "linux_system.h"

#include "lptio.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#define LPTIO_X86_PORT_IO 1
#include <sys/io.h>
#endif

namespace lptio {

namespace {

// Win32 keeps one last-error value per thread; so does the stand-in.
thread_local DWORD tLastError = 0;

void Fail(DWORD code) {
    tLastError = code;
}

// An owned file descriptor.
class TFd {
  public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    TFd(TFd&& other) noexcept : FFd(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Reset();
            FFd = other.Release();
        }
        return *this;
    }
    ~TFd() { Reset(); }

    int Get() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset() {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

  private:
    int FFd = -1;
};

// ---------------------------------------------------------------------------------------
// The private folder

bool IsPrivate(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Opens the private folder, creating it first when asked. Refuses a link, anything that is
// not a directory, a folder of another user and one that group or others may enter.
TFd OpenPrivateFolder(bool create) {
    const std::string path = PrivateFolderPath();
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    TFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return {};
    struct stat info {};
    if (::fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || !IsPrivate(info))
        return {};
    return folder;
}

// Opens a file of the private folder that must be a regular file of the user, closed to
// everybody else. O_NONBLOCK keeps a planted FIFO from blocking the open.
TFd OpenPrivateFile(int folder, const char* name, int access) {
    TFd file(::openat(folder, name, access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return {};
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !IsPrivate(info))
        return {};
    return file;
}

bool ReadAll(int fd, std::string& text, std::size_t limit) {
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        text.append(chunk, static_cast<std::size_t>(got));
        if (text.size() > limit)
            return false;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

enum class TPublish { Done, Exists, Failed };

// Makes a file appear under `name` complete or not at all: it is written under a temporary
// name first and then linked into place, which never replaces an existing entry.
// `replace` decides whether an existing entry found in the way is put aside (it is replaced by
// a rename, which never follows a link) or reported.
template <typename Replace>
TPublish PublishFile(int folder, const char* name, const void* data, std::size_t size, Replace replace) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    TFd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temp = ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        file = TFd(::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST)
            return TPublish::Failed;
    }
    if (!file)
        return TPublish::Failed;
    const bool written = ::fchmod(file.Get(), 0600) == 0 && WriteAll(file.Get(), data, size);
    file.Reset();
    TPublish result = TPublish::Failed;
    if (written) {
        if (::linkat(folder, temp.c_str(), folder, name, 0) == 0)
            result = TPublish::Done;
        else if (errno == EEXIST)
            result = replace() ? (::renameat(folder, temp.c_str(), folder, name) == 0 ? TPublish::Done
                                                                                      : TPublish::Failed)
                               : TPublish::Exists;
    }
    ::unlinkat(folder, temp.c_str(), 0);
    return result;
}

// ---------------------------------------------------------------------------------------
// The virtual port

constexpr char PORT_MAGIC[16] = "LPTWDMIO PORT 1";

// The shared-memory file. Its header is written before the file is published and never
// changes afterwards; the registers are reached only by single-byte atomic loads and stores.
struct TPortMemory {
    char Magic[16];
    std::uint32_t Size;
    // Bit 0: $3BC, bit 1: $378, bit 2: $278.
    std::uint32_t Present;
    std::uint8_t Registers[3][8];
};
static_assert(std::atomic_ref<std::uint8_t>::is_always_lock_free);

constexpr std::uint32_t ALL_BASES = 7;

// The register name byte as the driver reads it: bits 7-4 select the base (1: $3BC,
// 2: $378, anything else: $278), bits 2-0 the register, bit 3 is not looked at.
constexpr unsigned BaseSlot(std::uint8_t code) {
    const unsigned selector = code >> 4;
    return selector == 1 ? 0 : selector == 2 ? 1 : 2;
}

TPortMemory MakePortMemory(std::uint32_t present) {
    TPortMemory memory{};
    std::memcpy(memory.Magic, PORT_MAGIC, sizeof memory.Magic);
    memory.Size = sizeof(TPortMemory);
    memory.Present = present;
    for (unsigned slot = 0; slot < 3; ++slot) {
        std::memset(memory.Registers[slot], 0xFF, 8);
        if (present & (1u << slot)) {
            // Data and control latches start cleared. Status shows the idle inputs: bits 3-6
            // float high, the reserved bits 0-2 read 1, and BUSY (bit 7) reads 0 because
            // the port inverts Pin 11.
            memory.Registers[slot][REG_DATA] = 0x00;
            memory.Registers[slot][REG_STATUS] = 0x7F;
            memory.Registers[slot][REG_CONTROL] = 0x00;
        }
    }
    return memory;
}

class TPortMapping {
  public:
    TPortMapping() = default;
    explicit TPortMapping(void* address) : FMemory(static_cast<TPortMemory*>(address)) {}
    TPortMapping(TPortMapping&& other) noexcept : FMemory(std::exchange(other.FMemory, nullptr)) {}
    TPortMapping& operator=(TPortMapping&&) = delete;
    ~TPortMapping() {
        if (FMemory)
            ::munmap(FMemory, sizeof(TPortMemory));
    }
    TPortMemory* Get() const { return FMemory; }

  private:
    TPortMemory* FMemory = nullptr;
};

// Maps the virtual port of the folder when it is there and whole: the user's own regular
// file, of the right size, with a valid header.
TPortMapping MapVirtualPort(int folder) {
    TFd file = OpenPrivateFile(folder, VIRTUAL_PORT_FILE_NAME, O_RDWR);
    if (!file)
        return {};
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || info.st_size != static_cast<off_t>(sizeof(TPortMemory)))
        return {};
    void* address = ::mmap(nullptr, sizeof(TPortMemory), PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
    if (address == MAP_FAILED)
        return {};
    TPortMapping mapping(address);
    const TPortMemory& memory = *mapping.Get();
    if (std::memcmp(memory.Magic, PORT_MAGIC, sizeof memory.Magic) != 0 ||
        memory.Size != sizeof(TPortMemory) || (memory.Present & ~ALL_BASES) != 0)
        return {};
    return mapping;
}

// ---------------------------------------------------------------------------------------
// Driver images

constexpr std::size_t IMAGE_SIZE_LIMIT = 4096;

// Reads the bases an image declares; false when the text is not a driver image.
bool ParseDriverImage(std::string_view text, std::uint32_t& present) {
    present = 0;
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    bool first = true;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (first) {
            if (line != DRIVER_IMAGE_SIGNATURE)
                return false;
            first = false;
        } else {
            std::uint32_t bit = 0;
            if (line.size() == 8 && line.substr(0, 5) == "port ") {
                const std::string base(line.substr(5));
                if (::strcasecmp(base.c_str(), "3BC") == 0)
                    bit = 1;
                else if (base == "378")
                    bit = 2;
                else if (base == "278")
                    bit = 4;
            }
            if (bit == 0 || (present & bit))
                return false;
            present |= bit;
        }
        if (end == std::string_view::npos)
            return true;
        text.remove_prefix(end + 1);
    }
}

// Loads the image of a registered driver: the ports it declares, or the Win32 error that
// StartServiceA reports.
DWORD LoadDriverImage(const std::string& path, std::uint32_t& present) {
    TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return errno == EACCES ? ERROR_ACCESS_DENIED_CODE : ERROR_FILE_NOT_FOUND_CODE;
    struct stat info {};
    std::string text;
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !ReadAll(file.Get(), text, IMAGE_SIZE_LIMIT) || !ParseDriverImage(text, present))
        return ERROR_BAD_EXE_FORMAT_CODE;
    return ERROR_SUCCESS_CODE;
}

// ---------------------------------------------------------------------------------------
// The service manager: process-wide handle table over the registrations in the folder.

struct TScEntry {
    bool IsService = false;
    TFd Folder;
    std::string FileName; // the registration, for a service handle
};

std::mutex gScMutex;
std::map<TSCHandle, TScEntry> gScHandles;
TSCHandle gNextScHandle = 0x5C0000;

TSCHandle IssueScHandle(TScEntry entry) {
    gNextScHandle += 4;
    gScHandles.emplace(gNextScHandle, std::move(entry));
    return gNextScHandle;
}

TScEntry* FindScHandle(TSCHandle handle, bool service) {
    const auto found = gScHandles.find(handle);
    if (found == gScHandles.end() || found->second.IsService != service)
        return nullptr;
    return &found->second;
}

// The registration file of a service name, or "" when the name cannot be one.
std::string RegistrationFileName(const char* serviceName) {
    if (!serviceName || !*serviceName || serviceName[0] == '.' || std::strlen(serviceName) > 256)
        return {};
    std::string name;
    for (const char* c = serviceName; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch < 0x20 || ch == '/' || ch == '\\' || ch == 0x7F)
            return {};
        // Service names do not depend on case.
        name += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : static_cast<char>(ch);
    }
    return name + SERVICE_FILE_SUFFIX;
}

// The manager entry behind a handle and the registration file of a service name; nullptr, with
// the last error set, when either is not one.
TScEntry* ManagerOfRegistration(TSCHandle manager, const char* serviceName, std::string& fileName) {
    TScEntry* entry = FindScHandle(manager, false);
    if (!entry) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return nullptr;
    }
    fileName = RegistrationFileName(serviceName);
    if (fileName.empty()) {
        Fail(ERROR_INVALID_NAME_CODE);
        return nullptr;
    }
    return entry;
}

bool HasLineBreak(const char* text) {
    return text && std::strpbrk(text, "\r\n");
}

constexpr std::string_view PATH_FIELD = "path ";

// A registration holds one field per line; the image path comes last and runs to the end of
// the file.
std::string RegistrationText(const char* serviceName, const char* displayName, DWORD type, DWORD start,
                             DWORD error, const char* path) {
    return std::string("name ") + serviceName + "\ndisplay " + (displayName ? displayName : serviceName) +
           "\ntype " + std::to_string(type) + "\nstart " + std::to_string(start) + "\nerror " +
           std::to_string(error) + "\n" + std::string(PATH_FIELD) + path;
}

bool RegisteredImagePath(int folder, const std::string& fileName, std::string& path) {
    TFd file = OpenPrivateFile(folder, fileName.c_str(), O_RDONLY);
    std::string text;
    if (!file || !ReadAll(file.Get(), text, 64 * 1024))
        return false;
    const std::size_t field = text.find("\n" + std::string(PATH_FIELD));
    if (field == std::string::npos)
        return false;
    path = text.substr(field + 1 + PATH_FIELD.size());
    return true;
}

TSCHandle LPTIO_WINAPI ServiceOpenSCManagerA(const char* machineName, const char* /*databaseName*/,
                                             DWORD /*desiredAccess*/) {
    // Only the local manager exists; it belongs to the user, who has every right on it.
    if (machineName && *machineName) {
        Fail(ERROR_INVALID_NAME_CODE);
        return 0;
    }
    TFd folder = OpenPrivateFolder(true);
    if (!folder) {
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    }
    const std::lock_guard lock(gScMutex);
    return IssueScHandle({false, std::move(folder), {}});
}

int LPTIO_WINAPI ServiceCloseServiceHandle(TSCHandle handle) {
    const std::lock_guard lock(gScMutex);
    if (gScHandles.erase(handle) == 0) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return 0;
    }
    return 1;
}

TSCHandle LPTIO_WINAPI ServiceCreateServiceA(TSCHandle manager, const char* serviceName,
                                             const char* displayName, DWORD /*desiredAccess*/,
                                             DWORD serviceType, DWORD startType, DWORD errorControl,
                                             const char* binaryPathName, const char* /*loadOrderGroup*/,
                                             DWORD* /*tagId*/, const char* /*dependencies*/,
                                             const char* /*serviceStartName*/, const char* /*password*/) {
    const std::lock_guard lock(gScMutex);
    std::string fileName;
    TScEntry* entry = ManagerOfRegistration(manager, serviceName, fileName);
    if (!entry)
        return 0;
    if (!binaryPathName || !*binaryPathName || HasLineBreak(displayName) || HasLineBreak(serviceName)) {
        Fail(ERROR_INVALID_PARAMETER_CODE);
        return 0;
    }
    const std::string text =
        RegistrationText(serviceName, displayName, serviceType, startType, errorControl, binaryPathName);
    switch (
        PublishFile(entry->Folder.Get(), fileName.c_str(), text.data(), text.size(), [] { return false; })) {
    case TPublish::Exists:
        Fail(ERROR_SERVICE_EXISTS_CODE);
        return 0;
    case TPublish::Failed:
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    case TPublish::Done:
        break;
    }
    TFd folder(::fcntl(entry->Folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    }
    return IssueScHandle({true, std::move(folder), fileName});
}

TSCHandle LPTIO_WINAPI ServiceOpenServiceA(TSCHandle manager, const char* serviceName,
                                           DWORD /*desiredAccess*/) {
    const std::lock_guard lock(gScMutex);
    std::string fileName;
    TScEntry* entry = ManagerOfRegistration(manager, serviceName, fileName);
    if (!entry)
        return 0;
    if (!OpenPrivateFile(entry->Folder.Get(), fileName.c_str(), O_RDONLY)) {
        Fail(ERROR_SERVICE_DOES_NOT_EXIST_CODE);
        return 0;
    }
    TFd folder(::fcntl(entry->Folder.Get(), F_DUPFD_CLOEXEC, 0));
    if (!folder) {
        Fail(ERROR_ACCESS_DENIED_CODE);
        return 0;
    }
    return IssueScHandle({true, std::move(folder), fileName});
}

int LPTIO_WINAPI ServiceStartServiceA(TSCHandle service, DWORD /*numServiceArgs*/,
                                      const char** /*serviceArgVectors*/) {
    const std::lock_guard lock(gScMutex);
    TScEntry* entry = FindScHandle(service, true);
    if (!entry) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return 0;
    }
    const int folder = entry->Folder.Get();
    std::string imagePath;
    if (!RegisteredImagePath(folder, entry->FileName, imagePath)) {
        // The registration went away while this handle was open.
        Fail(ERROR_SERVICE_MARKED_FOR_DELETE_CODE);
        return 0;
    }
    std::uint32_t present = 0;
    if (const DWORD error = LoadDriverImage(imagePath, present); error != ERROR_SUCCESS_CODE) {
        Fail(error);
        return 0;
    }
    if (MapVirtualPort(folder).Get()) {
        Fail(ERROR_SERVICE_ALREADY_RUNNING_CODE);
        return 0;
    }
    // Bring the port up in one step. Whatever stands in the way and is not a running port
    // (a link, a file of the wrong kind, size or mode) is replaced, never followed.
    const TPortMemory memory = MakePortMemory(present);
    bool running = false;
    const TPublish published = PublishFile(folder, VIRTUAL_PORT_FILE_NAME, &memory, sizeof memory, [&] {
        running = MapVirtualPort(folder).Get() != nullptr;
        return !running;
    });
    if (published == TPublish::Done)
        return 1;
    Fail(running ? ERROR_SERVICE_ALREADY_RUNNING_CODE : ERROR_ACCESS_DENIED_CODE);
    return 0;
}

int LPTIO_WINAPI ServiceDeleteService(TSCHandle service) {
    const std::lock_guard lock(gScMutex);
    TScEntry* entry = FindScHandle(service, true);
    if (!entry) {
        Fail(ERROR_INVALID_HANDLE_CODE);
        return 0;
    }
    // Only the registration goes; a driver that runs goes on running until it is stopped.
    if (::unlinkat(entry->Folder.Get(), entry->FileName.c_str(), 0) != 0) {
        Fail(ERROR_SERVICE_MARKED_FOR_DELETE_CODE);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// ADVAPI32.DLL

constexpr TModule ADVAPI32_MODULE = 0x7DA00000u;
std::atomic<int> gAdvApi32Loads{0};

constexpr THandle FIRST_DEVICE_HANDLE = 0x1000;

} // namespace

std::string PrivateFolderPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime folder is not one to be used.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/verdan";
    return "/tmp/verdan-" + std::to_string(::geteuid());
}

struct TLinuxSystem::TDevice {
    TPortMapping Mapping;
    std::uint32_t Present = 0;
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
    const TFd folder = OpenPrivateFolder(false);
    TPortMapping mapping = folder ? MapVirtualPort(folder.Get()) : TPortMapping();
    if (!mapping.Get()) {
        Fail(ERROR_FILE_NOT_FOUND_CODE);
        return INVALID_HANDLE_VALUE;
    }
    auto device = std::make_unique<TDevice>(TDevice{std::move(mapping), 0});
    device->Present = device->Mapping.Get()->Present;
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
    // Pairs are handled one by one in buffer order, and each register access is a single
    // atomic byte access on the shared port, so another process may act between two of them,
    // as on the hardware. The output may be the input buffer itself.
    const auto* in = static_cast<const std::uint8_t*>(inBuffer);
    auto* out = static_cast<std::uint8_t*>(outBuffer);
    auto& registers = open->Mapping.Get()->Registers;
    for (DWORD i = 0; i < inBufferSize; i += 2) {
        const std::uint8_t code = in[i];
        const unsigned slot = BaseSlot(code);
        const unsigned offset = code & 7u;
        if (reading) {
            const std::uint8_t value = std::atomic_ref<std::uint8_t>(registers[slot][offset]).load();
            out[i] = code;
            out[i + 1] = value;
        } else if ((open->Present & (1u << slot)) && (offset == REG_DATA || offset == REG_CONTROL)) {
            // Only the data and control latches of a present base take writes; status is
            // input, the other offsets and absent bases ignore them like an empty bus.
            std::atomic_ref<std::uint8_t>(registers[slot][offset]).store(in[i + 1]);
        }
    }
    if (bytesReturned)
        *bytesReturned = reading ? inBufferSize : 0;
    return true;
}

DWORD TLinuxSystem::GetLastError() {
    return tLastError;
}

void TLinuxSystem::SetLastError(DWORD errorCode) {
    tLastError = errorCode;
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
    const std::string_view name = procName ? procName : "";
    if (name == "OpenSCManagerA")
        return reinterpret_cast<TProc>(&ServiceOpenSCManagerA);
    if (name == "CloseServiceHandle")
        return reinterpret_cast<TProc>(&ServiceCloseServiceHandle);
    if (name == "CreateServiceA")
        return reinterpret_cast<TProc>(&ServiceCreateServiceA);
    if (name == "StartServiceA")
        return reinterpret_cast<TProc>(&ServiceStartServiceA);
    if (name == "OpenServiceA")
        return reinterpret_cast<TProc>(&ServiceOpenServiceA);
    if (name == "DeleteService")
        return reinterpret_cast<TProc>(&ServiceDeleteService);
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
