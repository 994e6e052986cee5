/*
 * Reads and writes parallel port registers through the driver's device when it opens, and with
 * port instructions otherwise, which is allowed only off NT. The constructor settles the path: it
 * tries the device, on NT registers and starts the driver if that failed and tries once more, then
 * probes the three bases. Single registers are batches of one, so they and the batch calls meet in
 * TransferBatch, which chooses the path by FDevice. Results travel in the system's last-error
 * value, so the order of calls around it matters.
 */
#include "lptio.h"

namespace lptio {

namespace {

// Keeps the closing separator, so a file name can be appended directly: "C:\app\run.exe" gives
// "C:\app\". A path without a separator gives an empty string, which the constructor takes as an
// unknown folder.
std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    const auto slash = path.find_last_of("/\\");
#else
    const auto slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// T has to match the export's true signature, as nothing checks the cast.
template <typename T> T LookUp(TSystemApi& system, TModule module, const char* name) {
    return reinterpret_cast<T>(system.GetProcAddress(module, name));
}

} // namespace

TLptPortConnection::TLptPortConnection(TSystemApi& system) : FSystem(system) {
    FDevice = INVALID_HANDLE_VALUE;
    FServiceStarted = false;
    FAdvApi32 = 0;

    TOsVersionInfo version{};
    // The Win32 call identifies the structure by this size, so it is set beforehand.
    version.dwOSVersionInfoSize = sizeof(TOsVersionInfo);
    FSystem.GetVersionExA(&version);
    FIsNT = version.dwPlatformId == VER_PLATFORM_WIN32_NT;

    // The last-error value is cleared first, so that what remains afterwards belongs to this
    // attempt and not to an earlier call.
    auto openDevice = [this] {
        FSystem.SetLastError(0);
        FDevice = FSystem.CreateFileA(DEVICE_NAME, GENERIC_READ_WRITE, FILE_SHARE_READ_WRITE, nullptr,
                                      OPEN_EXISTING_DISPOSITION, FILE_ATTRIBUTE_NORMAL_FLAG, 0);
    };
    openDevice();

    // Off NT a missing device is no failure: IsReady stays true and transfers use port
    // instructions.
    if (FDevice == INVALID_HANDLE_VALUE && FIsNT) {
        bool driverFolderUnknown = false;
        FAdvApi32 = FSystem.LoadLibraryA(ADVAPI32_NAME);
        if (FAdvApi32 != 0) {
            FOpenSCManager = LookUp<TOpenSCManagerA>(FSystem, FAdvApi32, "OpenSCManagerA");
            FCloseServiceHandle = LookUp<TCloseServiceHandle>(FSystem, FAdvApi32, "CloseServiceHandle");
            FCreateService = LookUp<TCreateServiceA>(FSystem, FAdvApi32, "CreateServiceA");
            FStartService = LookUp<TStartServiceA>(FSystem, FAdvApi32, "StartServiceA");
            FOpenService = LookUp<TOpenServiceA>(FSystem, FAdvApi32, "OpenServiceA");
            FDeleteService = LookUp<TDeleteService>(FSystem, FAdvApi32, "DeleteService");

            // A library that lacks an entry point is treated like a manager that does not open.
            const bool complete = FOpenSCManager && FCloseServiceHandle && FCreateService && FStartService &&
                                  FOpenService && FDeleteService;
            const TSCHandle manager =
                complete ? FOpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS_RIGHTS) : 0;
            if (manager != 0) {
                // Without the program's own folder the bare file name would be looked up in
                // the current directory, where anybody may have put a file of that name: no
                // driver is registered then.
                const std::string folder = FolderOf(FSystem.GetModuleFileNameA());
                driverFolderUnknown = folder.empty();
                if (!driverFolderUnknown)
                    RegisterAndStartService(manager, folder);
                // Closed before the second attempt, because closing could change the last-error
                // value that the attempt leaves.
                FCloseServiceHandle(manager);
            }
        }
        // The second attempt is made on every such path; nothing after it may touch the
        // last-error value, which start-up reports when the connection is not ready, except
        // to name the missing folder as the cause.
        openDevice();
        if (driverFolderUnknown && FDevice == INVALID_HANDLE_VALUE)
            FSystem.SetLastError(ERROR_PATH_NOT_FOUND_CODE);
    }

    // When the connection is not ready, the three presence flags keep their initial false.
    if (IsReady()) {
        FPresent3BC = IsPortPresent(PORT_3BC);
        FPresent378 = IsPortPresent(PORT_378);
        FPresent278 = IsPortPresent(PORT_278);
    }
}

void TLptPortConnection::RegisterAndStartService(TSCHandle manager, const std::string& folder) {
    FDriverPath = folder + DRIVER_FILE_NAME;
    TSCHandle service =
        FCreateService(manager, SERVICE_NAME, SERVICE_DISPLAY_NAME, SERVICE_ALL_ACCESS_RIGHTS,
                       SERVICE_KERNEL_DRIVER_TYPE, SERVICE_DEMAND_START_TYPE, SERVICE_ERROR_NORMAL_CONTROL,
                       FDriverPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // Creation fails when the service is already registered, among other causes. The existing
    // registration is then opened and keeps its own image path.
    if (service == 0)
        service = FOpenService(manager, SERVICE_NAME, SERVICE_ALL_ACCESS_RIGHTS);
    if (service != 0) {
        FServiceArgs = nullptr;
        FStartService(service, 0, FServiceArgs);
        // Follows from holding a service handle, not from the result of the start, so the
        // destructor also deletes a registration whose driver did not start.
        FServiceStarted = true;
        FCloseServiceHandle(service);
    }
}

TLptPortConnection::~TLptPortConnection() {
    // The device is closed first, since an open handle keeps the driver in use.
    if (FDevice != INVALID_HANDLE_VALUE)
        FSystem.CloseHandle(FDevice);
    // FServiceStarted is set only after the manager was opened, which required all six entry
    // points, so they need no test here. The manager is opened anew because the constructor closed
    // its handle.
    if (FServiceStarted && FIsNT && FAdvApi32 != 0) {
        const TSCHandle manager = FOpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS_RIGHTS);
        if (manager != 0) {
            const TSCHandle service = FOpenService(manager, SERVICE_NAME, SERVICE_ALL_ACCESS_RIGHTS);
            if (service != 0) {
                FDeleteService(service);
                FCloseServiceHandle(service);
            }
            FCloseServiceHandle(manager);
        }
    }
    // The library stays loaded for the whole life of the connection: the entry points above
    // belong to it.
    if (FAdvApi32 != 0)
        FSystem.FreeLibrary(FAdvApi32);
}

bool TLptPortConnection::TransferBatch(DWORD ioControlCode, TPortPair* pairs, std::uint32_t count) {
    // Counts whose byte size would not fit the call are refused like an unready connection.
    if (count == 0 || count > 0x7FFFFFFFu)
        return false;
    if (!IsReady())
        return false;
    if (FDevice != INVALID_HANDLE_VALUE) {
        // Two bytes for each pair: 3 pairs make 6. The largest count let through, 0x7FFFFFFF,
        // gives 0xFFFFFFFE, which still fits 32 bits; one more would wrap to 0.
        const DWORD size = 2 * count;
        DWORD returned = 0;
        FSystem.SetLastError(0);
        // One buffer serves both ways, so values read replace those in the caller's pairs. Success
        // is judged by the last-error value alone, and a successful call need not reset it, hence
        // the clearing just before.
        FSystem.DeviceIoControl(FDevice, ioControlCode, pairs, size, pairs, size, &returned, nullptr);
        return FSystem.GetLastError() == 0;
    }
    // Reached only off NT without a device. Code 0x21, for instance, becomes address $379. Port
    // instructions report no errors, so this path always succeeds.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint16_t address = DecodeRegisterAddress(pairs[i].Code);
        if (ioControlCode == IOCTL_READ_PORTS)
            pairs[i].Value = PortIn(address);
        else
            PortOut(address, pairs[i].Value);
    }
    return true;
}

bool TLptPortConnection::ReadBatch(TPortPair* pairs, std::uint32_t count) {
    return TransferBatch(IOCTL_READ_PORTS, pairs, count);
}

bool TLptPortConnection::WriteBatch(TPortPair* pairs, std::uint32_t count) {
    return TransferBatch(IOCTL_WRITE_PORTS, pairs, count);
}

// The port code fills the high four bits and the offset the low ones, so OR joins them: 0x20 and 1
// give 0x21. The result of the transfer is not passed on; on an unready connection the caller gets
// the initial 0.
std::uint8_t TLptPortConnection::ReadRegister(std::uint8_t port, std::uint8_t offset) {
    TPortPair pair{static_cast<std::uint8_t>(port | offset), 0};
    ReadBatch(&pair, 1);
    return pair.Value;
}

bool TLptPortConnection::WriteRegister(std::uint8_t port, std::uint8_t offset, std::uint8_t value) {
    TPortPair pair{static_cast<std::uint8_t>(port | offset), value};
    return WriteBatch(&pair, 1);
}

// Looks for a data latch that returns what was written. 0x00 rules out a bus that floats at $FF,
// and 0x55 with 0xAA drives each bit both ways. A base that reads 0 throughout passes the first
// pattern but fails the second.
bool TLptPortConnection::IsPortPresent(std::uint8_t port) {
    const std::uint8_t saved = ReadRegister(port, REG_DATA);
    WriteRegister(port, REG_DATA, 0x00);
    bool dataTest = ReadRegister(port, REG_DATA) == 0x00;
    WriteRegister(port, REG_DATA, 0x55);
    if (dataTest)
        dataTest = ReadRegister(port, REG_DATA) == 0x55;
    WriteRegister(port, REG_DATA, 0xAA);
    if (dataTest)
        dataTest = ReadRegister(port, REG_DATA) == 0xAA;
    // Put back before any return, so the probe leaves the latch as it was read. The patterns do
    // appear on the data pins for a moment.
    WriteRegister(port, REG_DATA, saved);
    if (dataTest)
        return true;
    // A base whose data does not read back still counts if control or status shows a mix of ones
    // and zeros, such as an idle status of 0x7F. All zeros or all ones in both means absent.
    const std::uint8_t control = ReadRegister(port, REG_CONTROL);
    if (control != 0x00 && control != 0xFF)
        return true;
    const std::uint8_t status = ReadRegister(port, REG_STATUS);
    return status != 0x00 && status != 0xFF;
}

// Takes an I/O address, not a register name byte, and uses neither the device nor IsReady.
std::uint8_t TLptPortConnection::PortIn(std::uint16_t address) {
    return FSystem.PortIn(address);
}

void TLptPortConnection::PortOut(std::uint16_t address, std::uint8_t value) {
    FSystem.PortOut(address, value);
}

} // namespace lptio
