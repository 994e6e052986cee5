// The test's own view of the Windows service manager and of the system version, by the Win32
// calls themselves. Kept apart from the port code: <windows.h> and its macros stay in
// service_manager.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace win32test {

// A registered service as the service manager describes it.
struct TServiceInfo {
    bool Registered = false;
    // Last error of OpenServiceA when the service is not registered (1060: does not exist).
    std::uint32_t OpenError = 0;
    std::uint32_t ServiceType = 0;
    std::uint32_t StartType = 0;
    std::uint32_t ErrorControl = 0;
    std::uint32_t CurrentState = 0; // SERVICE_STOPPED 1, SERVICE_RUNNING 4
    std::string BinaryPath;
    std::string DisplayName;
};

TServiceInfo QueryService(const std::string& name);

// Registers a demand-start kernel driver service. Returns 0, or the last error of
// CreateServiceA.
std::uint32_t RegisterDriverService(const std::string& name, const std::string& imagePath);

// StartServiceA on the registered service. Returns 0, or its last error.
std::uint32_t StartRegisteredService(const std::string& name);

// Asks the service to stop and waits (up to 5 s) until it has. Returns 0, or the last error
// of OpenServiceA or ControlService.
std::uint32_t StopService(const std::string& name);

// Stops and removes the service if it is registered (a leftover of an earlier run that was
// killed).
void RemoveService(const std::string& name);

struct TVersion {
    std::uint32_t PlatformId = 0;
    std::uint32_t Major = 0;
    std::uint32_t Minor = 0;
};

TVersion QueryVersion();

// Full path of the running test program, as the system gives it.
std::string OwnFileName();

} // namespace win32test
