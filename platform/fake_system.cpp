/*
 * Simulates the Windows calls the program makes, so that a test can script the outcome and read
 * back what was asked for. Member functions log a call to Trace, check their arguments against
 * Script and the list of open handles, and leave a failure code in FLastError. The service
 * functions do the same, but they are handed out as plain function pointers and find their object
 * through a global pointer. Register transfers from DeviceIoControl and from PortIn and PortOut
 * meet in ReadPort and WritePort, which keep PortTrace and the simulated latches. Service calls
 * change Script itself, so later calls see their effect.
 */
#include "fake_system.h"

#include "lptio.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace lptio {

namespace {

// Set by the constructor and cleared by the destructor. The service functions have Win32
// signatures with no room for an object, so this is their only way to the fake. It is a plain
// pointer without a lock.
TFakeSystem* gActive = nullptr;

// The one library the fake knows, and the handle it gives for it.
constexpr TModule ADVAPI32_MODULE = 0x7DA00000u;

// The digits argument is a minimum width padded with zeros, never a cut: Hex(5, 2) gives "05" and
// Hex(0x220050) gives "220050". The buffer holds the 16 digits of a 64-bit value with room to
// spare.
std::string Hex(unsigned long value, int digits = 1) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

std::string Text(const char* text) {
    return text ? std::string(text) : std::string("null");
}

// Ignores case, as Windows does for such names. A null matches nothing, not even another null.
bool SameName(const char* a, const char* b) {
    return a && b && ::strcasecmp(a, b) == 0;
}

// Index of an address in the register file of the three bases, or -1 outside them.
int RegisterIndex(std::uint16_t address) {
    // The position in this list fixes the place in FLatch and FScripted, 8 slots per base. For
    // example 0x37A lies in the second range, 0x378 to 0x37F, and gives 1 * 8 + 2 = 10.
    static constexpr std::uint16_t bases[3] = {0x3BC, 0x378, 0x278};
    for (int i = 0; i < 3; ++i)
        if (address >= bases[i] && address < bases[i] + 8)
            return i * 8 + (address - bases[i]);
    return -1;
}

std::uint16_t BaseOf(int index) {
    // Must keep the same order as the list in RegisterIndex, whose result it reverses: index 10
    // gives 10 / 8 = 1, so 0x378. Callers rule out -1 first, because -1 / 8 is 0 and would pass
    // for 0x3BC.
    static constexpr std::uint16_t bases[3] = {0x3BC, 0x378, 0x278};
    return bases[index / 8];
}

} // namespace

// The six service entry points that GetProcAddress hands out; each reaches the fake alive now.
struct TFakeServices {
    static TSCHandle LPTIO_WINAPI OpenSCManagerA(const char* machineName, const char* databaseName,
                                                 DWORD desiredAccess) {
        // With no fake alive there is nowhere to log or to leave an error, so each service
        // function just returns 0.
        TFakeSystem* fake = TFakeSystem::Active();
        if (!fake)
            return 0;
        fake->Trace.push_back("OpenSCManagerA(" + Text(machineName) + "," + Text(databaseName) + "," +
                              Hex(desiredAccess) + ")");
        if (!fake->Script.ManagerOpens) {
            fake->FLastError = fake->Script.ManagerError;
            return 0;
        }
        return fake->Issue(TFakeSystem::TKind::Manager);
    }

    static int LPTIO_WINAPI CloseServiceHandle(TSCHandle handle) {
        TFakeSystem* fake = TFakeSystem::Active();
        if (!fake)
            return 0;
        // Logged before the entry is erased, since KindOf can name a handle only while it is still
        // in the list.
        fake->Trace.push_back(std::string("CloseServiceHandle(") + fake->KindOf(handle) + ")");
        auto& handles = fake->FHandles;
        // Device handles share this list but are passed over here, so closing one through the
        // service call fails and leaves it open. CloseHandle makes the opposite choice.
        const auto found = std::find_if(handles.begin(), handles.end(), [handle](const auto& entry) {
            return entry.first == handle && entry.second != TFakeSystem::TKind::Device;
        });
        if (found == handles.end()) {
            fake->FLastError = ERROR_INVALID_HANDLE_CODE;
            return 0;
        }
        handles.erase(found);
        return 1;
    }

    static TSCHandle LPTIO_WINAPI CreateServiceA(TSCHandle manager, const char* serviceName,
                                                 const char* displayName, DWORD desiredAccess,
                                                 DWORD serviceType, DWORD startType, DWORD errorControl,
                                                 const char* binaryPathName, const char* loadOrderGroup,
                                                 DWORD* tagId, const char* dependencies,
                                                 const char* serviceStartName, const char* password) {
        TFakeSystem* fake = TFakeSystem::Active();
        if (!fake)
            return 0;
        fake->Trace.push_back("CreateServiceA(" + Text(serviceName) + "," + Text(displayName) + "," +
                              Hex(desiredAccess) + "," + std::to_string(serviceType) + "," +
                              std::to_string(startType) + "," + std::to_string(errorControl) + "," +
                              Text(binaryPathName) + "," + Text(loadOrderGroup) + "," +
                              (tagId ? "tag" : "null") + "," + Text(dependencies) + "," +
                              Text(serviceStartName) + "," + Text(password) + ")");
        // The handle is checked before the scripted refusals, so a bad manager handle gives the
        // invalid handle error whatever the script says.
        if (!fake->Holds(manager, TFakeSystem::TKind::Manager)) {
            fake->FLastError = ERROR_INVALID_HANDLE_CODE;
            return 0;
        }
        if (fake->Script.ServiceRefused) {
            fake->FLastError = ERROR_ACCESS_DENIED_CODE;
            return 0;
        }
        // Comes after the refusal check: when both flags are set, the caller sees access denied
        // and not that the service exists.
        if (fake->Script.ServiceRegistered) {
            fake->FLastError = ERROR_SERVICE_EXISTS_CODE;
            return 0;
        }
        // The registration lives in Script and not in the handle, so it outlasts
        // CloseServiceHandle and a later OpenServiceA finds it.
        fake->Script.ServiceRegistered = true;
        return fake->Issue(TFakeSystem::TKind::Service);
    }

    static int LPTIO_WINAPI StartServiceA(TSCHandle service, DWORD numServiceArgs,
                                          const char** serviceArgVectors) {
        TFakeSystem* fake = TFakeSystem::Active();
        if (!fake)
            return 0;
        fake->Trace.push_back(std::string("StartServiceA(") + fake->KindOf(service) + "," +
                              std::to_string(numServiceArgs) + "," + (serviceArgVectors ? "args" : "null") +
                              ")");
        if (!fake->Holds(service, TFakeSystem::TKind::Service)) {
            fake->FLastError = ERROR_INVALID_HANDLE_CODE;
            return 0;
        }
        // A service handle can outlive its registration, because DeleteService clears the flag but
        // leaves the handle open. Starting through such a handle ends here, even if the driver is
        // running.
        if (!fake->Script.ServiceRegistered) {
            fake->FLastError = ERROR_SERVICE_MARKED_FOR_DELETE_CODE;
            return 0;
        }
        if (fake->Script.DriverRunning) {
            fake->FLastError = ERROR_SERVICE_ALREADY_RUNNING_CODE;
            return 0;
        }
        if (!fake->Script.ServiceStarts) {
            fake->FLastError = fake->Script.StartError;
            return 0;
        }
        // This is what makes the next CreateFileA on the device succeed.
        fake->Script.DriverRunning = true;
        return 1;
    }

    static TSCHandle LPTIO_WINAPI OpenServiceA(TSCHandle manager, const char* serviceName,
                                               DWORD desiredAccess) {
        TFakeSystem* fake = TFakeSystem::Active();
        if (!fake)
            return 0;
        fake->Trace.push_back("OpenServiceA(" + Text(serviceName) + "," + Hex(desiredAccess) + ")");
        if (!fake->Holds(manager, TFakeSystem::TKind::Manager)) {
            fake->FLastError = ERROR_INVALID_HANDLE_CODE;
            return 0;
        }
        if (fake->Script.ServiceRefused) {
            fake->FLastError = ERROR_ACCESS_DENIED_CODE;
            return 0;
        }
        // The name counts here: a registered service is found only under SERVICE_NAME, in any case
        // of letters.
        if (!fake->Script.ServiceRegistered || !SameName(serviceName, SERVICE_NAME)) {
            fake->FLastError = ERROR_SERVICE_DOES_NOT_EXIST_CODE;
            return 0;
        }
        return fake->Issue(TFakeSystem::TKind::Service);
    }

    static int LPTIO_WINAPI DeleteService(TSCHandle service) {
        TFakeSystem* fake = TFakeSystem::Active();
        if (!fake)
            return 0;
        fake->Trace.push_back(std::string("DeleteService(") + fake->KindOf(service) + ")");
        if (!fake->Holds(service, TFakeSystem::TKind::Service)) {
            fake->FLastError = ERROR_INVALID_HANDLE_CODE;
            return 0;
        }
        if (!fake->Script.ServiceRegistered) {
            fake->FLastError = ERROR_SERVICE_MARKED_FOR_DELETE_CODE;
            return 0;
        }
        // The handle stays in the list and still has to be closed with CloseServiceHandle.
        // DriverRunning is left alone, so a driver that was started goes on serving the device.
        fake->Script.ServiceRegistered = false;
        return 1;
    }
};

// The newest fake takes over the service functions, even if an older one is still alive.
TFakeSystem::TFakeSystem() {
    gActive = this;
}

TFakeSystem::~TFakeSystem() {
    // An older fake that dies after a newer one was made must not disconnect the newer one.
    if (gActive == this)
        gActive = nullptr;
}

TFakeSystem* TFakeSystem::Active() {
    return gActive;
}

std::uint8_t TFakeSystem::Register(std::uint16_t address) const {
    const int index = RegisterIndex(address);
    if (index < 0)
        return 0xFF;
    // Tested before the presence of the base, so that a test can give a value to a register of an
    // absent base too.
    if (FScripted[index])
        return FLatch[index];
    if (!Script.PresentBases.count(BaseOf(index)))
        return 0xFF;
    // Each base owns 8 consecutive slots, so the remainder is the offset from the base: index 10
    // gives 2.
    switch (index % 8) {
    case REG_DATA:
    case REG_CONTROL:
        return FLatch[index];
    case REG_STATUS:
        // Idle inputs: BUSY (bit 7) reads 0 because the port inverts it, the rest read 1.
        return 0x7F;
    default:
        return 0xFF;
    }
}

void TFakeSystem::SetRegister(std::uint16_t address, std::uint8_t value) {
    const int index = RegisterIndex(address);
    if (index < 0)
        return;
    FLatch[index] = value;
    // The mark makes Register return the latch for registers that otherwise read a fixed value,
    // such as status. Only a write to data or control of a present base removes it.
    FScripted[index] = true;
}

std::uint8_t TFakeSystem::ReadPort(std::uint16_t address) {
    // Logged before the hook runs, so the hook finds the current read as the last entry of
    // PortTrace.
    PortTrace.push_back("R " + Hex(address, 3));
    if (OnRead) {
        // A negative result falls through to Register, which is consulted afterwards. A hook can
        // therefore call SetRegister and have this same read return the new value.
        const int value = OnRead(address);
        if (value >= 0)
            return static_cast<std::uint8_t>(value);
    }
    return Register(address);
}

void TFakeSystem::WritePort(std::uint16_t address, std::uint8_t value) {
    // Writes that are dropped below are logged as well, so PortTrace shows what was attempted and
    // not just what took effect.
    PortTrace.push_back("W " + Hex(address, 3) + " " + Hex(value, 2));
    const int index = RegisterIndex(address);
    if (index < 0 || !Script.PresentBases.count(BaseOf(index)))
        return;
    const int offset = index % 8;
    // The other registers ignore writes, so a scripted status value survives them. A write to data
    // or control replaces the scripted value and ends the scripting.
    if (offset == REG_DATA || offset == REG_CONTROL) {
        FLatch[index] = value;
        FScripted[index] = false;
    }
}

// Numbers only go up, starting at 0x104, and one counter serves the three kinds. A closed handle
// is thus not given out again, and its later use is caught as invalid.
std::uintptr_t TFakeSystem::Issue(TKind kind) {
    FNextHandle += 4;
    FHandles.emplace_back(FNextHandle, kind);
    return FNextHandle;
}

// Value and kind must both match, so a manager handle passed where a service handle is needed
// counts as invalid.
bool TFakeSystem::Holds(std::uintptr_t handle, TKind kind) const {
    return std::any_of(FHandles.begin(), FHandles.end(),
                       [&](const auto& entry) { return entry.first == handle && entry.second == kind; });
}

const char* TFakeSystem::KindOf(std::uintptr_t handle) const {
    for (const auto& [value, kind] : FHandles)
        if (value == handle)
            return kind == TKind::Device ? "device" : kind == TKind::Manager ? "manager" : "service";
    return "invalid";
}

// Each successful LoadLibraryA counts as one until its FreeLibrary, so a result of 0 means that
// everything handed out was given back.
std::size_t TFakeSystem::OpenHandleCount() const {
    return FHandles.size() + static_cast<std::size_t>(FLibraryLoads);
}

bool TFakeSystem::GetVersionExA(TOsVersionInfo* info) {
    Trace.push_back("GetVersionExA(" +
                    (info ? std::to_string(info->dwOSVersionInfoSize) : std::string("null")) + ")");
    // The caller must fill in the size before the call. Any other size fails and leaves the
    // structure untouched.
    if (!info || info->dwOSVersionInfoSize != sizeof(TOsVersionInfo)) {
        FLastError = ERROR_INSUFFICIENT_BUFFER_CODE;
        return false;
    }
    // The version follows the scripted platform so that the fields agree with each other: 5.1
    // build 2600 for NT, 4.10 build 2222 for anything else.
    const bool nt = Script.PlatformId == VER_PLATFORM_WIN32_NT;
    info->dwMajorVersion = nt ? 5 : 4;
    info->dwMinorVersion = nt ? 1 : 10;
    info->dwBuildNumber = nt ? 2600 : 2222;
    info->dwPlatformId = Script.PlatformId;
    info->szCSDVersion[0] = '\0';
    return true;
}

THandle TFakeSystem::CreateFileA(const char* fileName, DWORD desiredAccess, DWORD shareMode,
                                 void* securityAttributes, DWORD creationDisposition,
                                 DWORD flagsAndAttributes, THandle templateFile) {
    Trace.push_back("CreateFileA(" + Text(fileName) + "," + Hex(desiredAccess) + "," + Hex(shareMode) + "," +
                    Hex(creationDisposition) + "," + Hex(flagsAndAttributes) +
                    (securityAttributes ? ",sa" : "") + (templateFile ? ",template" : "") + ")");
    // A wrong name and a stopped driver leave the same scripted error. Access, sharing and the
    // other arguments are logged but do not affect the result.
    if (!Script.DriverRunning || !SameName(fileName, DEVICE_NAME)) {
        FLastError = Script.OpenError;
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<THandle>(Issue(TKind::Device));
}

bool TFakeSystem::CloseHandle(THandle object) {
    const auto handle = static_cast<std::uintptr_t>(object);
    Trace.push_back(std::string("CloseHandle(") + KindOf(handle) + ")");
    // Accepts device handles alone; manager and service handles have to go through
    // CloseServiceHandle.
    const auto found = std::find_if(FHandles.begin(), FHandles.end(), [handle](const auto& entry) {
        return entry.first == handle && entry.second == TKind::Device;
    });
    if (found == FHandles.end()) {
        FLastError = ERROR_INVALID_HANDLE_CODE;
        return false;
    }
    FHandles.erase(found);
    return true;
}

bool TFakeSystem::DeviceIoControl(THandle device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                                  void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned,
                                  void* overlapped) {
    Trace.push_back("DeviceIoControl(" + Hex(ioControlCode) + "," +
                    (inBuffer == outBuffer ? "in=out" : "in!=out") + "," + std::to_string(inBufferSize) +
                    "," + std::to_string(outBufferSize) + (overlapped ? ",overlapped" : "") + ")");
    // The transfer runs before the scripted result is applied, so registers, byte count and last
    // error keep their real outcome. With IoctlResult true and IoctlError 5, the call returns true
    // while the last error is 5.
    const bool done =
        TransferPairs(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned);
    return Script.IoctlResult.value_or(done);
}

bool TFakeSystem::TransferPairs(THandle device, DWORD ioControlCode, void* inBuffer, DWORD inBufferSize,
                                void* outBuffer, DWORD outBufferSize, DWORD* bytesReturned) {
    if (!Holds(static_cast<std::uintptr_t>(device), TKind::Device)) {
        FLastError = ERROR_INVALID_HANDLE_CODE;
        return false;
    }
    // Stops before any register is touched, so a scripted failure adds nothing to PortTrace.
    if (Script.IoctlError != 0) {
        FLastError = Script.IoctlError;
        return false;
    }
    if (ioControlCode != IOCTL_READ_PORTS && ioControlCode != IOCTL_WRITE_PORTS) {
        FLastError = ERROR_INVALID_FUNCTION_CODE;
        return false;
    }
    // A pair takes two bytes, so an odd size cannot be a whole number of pairs. The buffers must
    // be equally long, for writes too.
    if (!inBuffer || !outBuffer || inBufferSize == 0 || inBufferSize % 2 != 0 ||
        inBufferSize != outBufferSize) {
        FLastError = ERROR_INVALID_PARAMETER_CODE;
        return false;
    }
    const auto* in = static_cast<const TPortPair*>(inBuffer);
    auto* out = static_cast<TPortPair*>(outBuffer);
    // The size is in bytes: 6 bytes make 3 pairs, carried out in order.
    for (DWORD i = 0; i < inBufferSize / 2; ++i) {
        // Copied first because the output may be the input buffer, where storing the result
        // overwrites the pair.
        const TPortPair pair = in[i];
        const std::uint16_t address = DecodeRegisterAddress(pair.Code);
        if (ioControlCode == IOCTL_READ_PORTS) {
            out[i].Code = pair.Code;
            out[i].Value = ReadPort(address);
        } else {
            WritePort(address, pair.Value);
        }
    }
    // Counts bytes, not pairs, and is 0 for a write, which stores nothing in the output buffer. On
    // a failure the caller's variable keeps its old value.
    if (bytesReturned)
        *bytesReturned = ioControlCode == IOCTL_READ_PORTS ? inBufferSize : 0;
    return true;
}

DWORD TFakeSystem::GetLastError() {
    Trace.push_back("GetLastError()");
    return FLastError;
}

void TFakeSystem::SetLastError(DWORD errorCode) {
    Trace.push_back("SetLastError(" + std::to_string(errorCode) + ")");
    FLastError = errorCode;
}

TModule TFakeSystem::LoadLibraryA(const char* fileName) {
    Trace.push_back("LoadLibraryA(" + Text(fileName) + ")");
    if (!Script.LibraryLoads || !SameName(fileName, ADVAPI32_NAME)) {
        FLastError = ERROR_MOD_NOT_FOUND_CODE;
        return 0;
    }
    // Each load returns the same module value, so only this count tells how many FreeLibrary calls
    // are still due.
    ++FLibraryLoads;
    return ADVAPI32_MODULE;
}

TProc TFakeSystem::GetProcAddress(TModule module, const char* procName) {
    Trace.push_back("GetProcAddress(" + Text(procName) + ")");
    if (module != ADVAPI32_MODULE || FLibraryLoads == 0) {
        FLastError = ERROR_MOD_NOT_FOUND_CODE;
        return nullptr;
    }
    // A null name becomes the text "null", which matches no entry point and so ends as not found.
    const std::string name = Text(procName);
    TProc proc = nullptr;
    // Names are compared exactly, case included, unlike library and device names. The casts erase
    // the signature, so a caller must cast back to the right function type before calling.
    if (!Script.MissingEntryPoints.count(name)) {
        if (name == "OpenSCManagerA")
            proc = reinterpret_cast<TProc>(&TFakeServices::OpenSCManagerA);
        else if (name == "CloseServiceHandle")
            proc = reinterpret_cast<TProc>(&TFakeServices::CloseServiceHandle);
        else if (name == "CreateServiceA")
            proc = reinterpret_cast<TProc>(&TFakeServices::CreateServiceA);
        else if (name == "StartServiceA")
            proc = reinterpret_cast<TProc>(&TFakeServices::StartServiceA);
        else if (name == "OpenServiceA")
            proc = reinterpret_cast<TProc>(&TFakeServices::OpenServiceA);
        else if (name == "DeleteService")
            proc = reinterpret_cast<TProc>(&TFakeServices::DeleteService);
    }
    if (!proc)
        FLastError = ERROR_PROC_NOT_FOUND_CODE;
    return proc;
}

bool TFakeSystem::FreeLibrary(TModule module) {
    // Worked out before the count drops, so the trace names the library on the last release as
    // well. One release too many is logged as "invalid" and fails.
    const bool known = module == ADVAPI32_MODULE && FLibraryLoads > 0;
    Trace.push_back(std::string("FreeLibrary(") + (known ? ADVAPI32_NAME : "invalid") + ")");
    if (!known) {
        FLastError = ERROR_MOD_NOT_FOUND_CODE;
        return false;
    }
    --FLibraryLoads;
    return true;
}

std::string TFakeSystem::GetModuleFileNameA() {
    Trace.push_back("GetModuleFileNameA()");
    return Script.ModuleFileName;
}

// Leaves a line in both traces, "PortIn(37A)" in Trace and "R 37A" in PortTrace. Needs no open
// device and no running driver, and does not change the last error.
std::uint8_t TFakeSystem::PortIn(std::uint16_t address) {
    Trace.push_back("PortIn(" + Hex(address, 3) + ")");
    return ReadPort(address);
}

void TFakeSystem::PortOut(std::uint16_t address, std::uint8_t value) {
    Trace.push_back("PortOut(" + Hex(address, 3) + "," + Hex(value, 2) + ")");
    WritePort(address, value);
}

} // namespace lptio
