// The stand-in's service manager, the part of ADVAPI32.DLL that the port connection uses: a
// per-user manager whose registrations are files of the private folder ("<name>.service"),
// and whose StartServiceA starts the driver of a registration from its image.
#pragma once

#include "system_api.h"

#include <string_view>

namespace lptio {

// A service registration is the file <service name in lower case><this> in the private folder.
inline constexpr const char* SERVICE_FILE_SUFFIX = ".service";

// The entry point of the service function of that name, as GetProcAddress gives it; nullptr
// for a name the manager does not offer.
TProc ServiceEntryPoint(std::string_view name);

} // namespace lptio
