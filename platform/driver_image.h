// The driver image LPTWDMIO.SYS of the stand-in: our own small text format, which the build
// places beside the program. Its first line is the signature; each further line declares one
// port base of the driver, "port 378".
#pragma once

#include "system_api.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lptio {

inline constexpr const char* DRIVER_IMAGE_SIGNATURE = "LPTWDMIO virtual parallel port driver 1";

// Reads the bases an image declares (bits as in ALL_BASES); false when the text is not a
// driver image.
bool ParseDriverImage(std::string_view text, std::uint32_t& present);

// Loads the image of a registered driver: the bases it declares, or the Win32 error that
// StartServiceA reports (file not found, access denied, bad image).
DWORD LoadDriverImage(const std::string& path, std::uint32_t& present);

} // namespace lptio
