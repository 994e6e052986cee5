/*
 * Queries, registers, starts, stops and deletes services by direct Win32 calls, and reads the
 * system version and the program's own path. Apart from registration, the service operations go
 * through WithService, which opens the manager, then the service, and hands the handle to a
 * callable. Handles close on return, so nothing stays open between calls. Errors travel as Win32
 * codes, with 0 for success.
 */
#include "service_manager.h"

#include <windows.h>

#include <vector>

namespace win32test {

namespace {

// A service-manager or service handle, closed when it goes out of scope.
class TScHandle {
  public:
    explicit TScHandle(SC_HANDLE handle) : FHandle(handle) {}
    ~TScHandle() {
        if (FHandle)
            CloseServiceHandle(FHandle);
    }
    // Copying would close one handle twice. OpenManager can still return by value, as C++17 builds
    // the result directly in the caller's variable.
    TScHandle(const TScHandle&) = delete;
    TScHandle& operator=(const TScHandle&) = delete;
    SC_HANDLE Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }

  private:
    SC_HANDLE FHandle;
};

TScHandle OpenManager() {
    return TScHandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

// Runs action on the service, opened with all access: the last error of the open of the
// manager or of the service when either fails, else what action gives.
template <typename TAction> std::uint32_t WithService(const std::string& name, TAction action) {
    const TScHandle manager = OpenManager();
    // The error code is read into the return value before the destructors run, so closing a handle
    // cannot change it.
    if (!manager)
        return GetLastError();
    const TScHandle service(OpenServiceA(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!service)
        return GetLastError();
    return action(service.Get());
}

std::uint32_t ResultOf(BOOL done) {
    return done ? 0 : GetLastError();
}

// The stop request is answered before the driver has gone; this waits (up to 5 s) until it has.
std::uint32_t StopAndWait(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status))
        return GetLastError();
    // 250 looks 20 ms apart make the 5 s. Running out of looks or a failed query also ends in 0:
    // the result tells that the stop request was accepted.
    for (int look = 0; look < 250 && status.dwCurrentState != SERVICE_STOPPED; ++look) {
        Sleep(20);
        if (!QueryServiceStatus(service, &status))
            break;
    }
    return 0;
}

} // namespace

TServiceInfo QueryService(const std::string& name) {
    TServiceInfo info;
    info.OpenError = WithService(name, [&info](SC_HANDLE service) {
        info.Registered = true;
        DWORD needed = 0;
        // This call has no buffer and only fetches the size needed, since the strings lie behind
        // the structure in the same block.
        QueryServiceConfigA(service, nullptr, 0, &needed);
        std::vector<unsigned char> buffer(needed ? needed : sizeof(QUERY_SERVICE_CONFIGA));
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
        if (QueryServiceConfigA(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
            info.ServiceType = config->dwServiceType;
            info.StartType = config->dwStartType;
            info.ErrorControl = config->dwErrorControl;
            // The pointers lead into buffer, so the text is copied before it goes.
            info.BinaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : "";
            info.DisplayName = config->lpDisplayName ? config->lpDisplayName : "";
        }
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status))
            info.CurrentState = status.dwCurrentState;
        return std::uint32_t{0};
    });
    return info;
}

std::uint32_t RegisterDriverService(const std::string& name, const std::string& imagePath) {
    const TScHandle manager = OpenManager();
    if (!manager)
        return GetLastError();
    const TScHandle service(CreateServiceA(manager.Get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    return service ? 0 : GetLastError();
}

std::uint32_t StartRegisteredService(const std::string& name) {
    return WithService(name, [](SC_HANDLE service) { return ResultOf(StartServiceA(service, 0, nullptr)); });
}

std::uint32_t StopService(const std::string& name) {
    return WithService(name, StopAndWait);
}

void RemoveService(const std::string& name) {
    WithService(name, [](SC_HANDLE service) {
        // The result is dropped on purpose: a service that is not running refuses the stop, yet
        // must still be deleted.
        StopAndWait(service);
        return ResultOf(DeleteService(service));
    });
}

TVersion QueryVersion() {
    OSVERSIONINFOA version{};
    // The call requires the structure's size to be set beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    return {version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion};
}

std::string OwnFileName() {
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // Taking the returned length gives an empty string on failure, and stays within the array when
    // a long path is cut off.
    return std::string(path, length);
}

} // namespace win32test
