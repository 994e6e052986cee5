// The driver image LPTWDMIO.SYS of the stand-in: our own small text format, which the build
// places beside the program. Its first line is the signature; each further line declares one
// port base of the driver:
//
//   port 378                  the virtual port (also "port 378 virtual")
//   port 378 real             the machine's real port at that base address, found through
//                             the kernel's list of parallel ports
//   port 378 /dev/parport0    the real port behind that ppdev device
//
// A file of the same name and format in $XDG_CONFIG_HOME/verdan/ (~/.config/verdan/) wins
// over the installed image, so a user chooses real ports without rebuilding and without root.
#pragma once

#include "port_backend.h"
#include "system_api.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lptio {

inline constexpr const char* DRIVER_IMAGE_SIGNATURE = "LPTWDMIO virtual parallel port driver 1";

enum class TBaseKind { Absent, Virtual, Real };

struct TImageBase {
    TBaseKind Kind = TBaseKind::Absent;
    // A real base: the ppdev device, or "" to find the port by its base address.
    std::string Device;
};

struct TDriverImage {
    std::array<TImageBase, BASE_COUNT> Bases; // by base slot

    // The bases of a kind (bits as in ALL_BASES).
    std::uint32_t BasesOf(TBaseKind kind) const;
};

// Reads the bases an image declares; false when the text is not a driver image.
bool ParseDriverImage(std::string_view text, TDriverImage& image);

// $XDG_CONFIG_HOME/verdan/LPTWDMIO.SYS when XDG_CONFIG_HOME is an absolute path, else
// $HOME/.config/verdan/LPTWDMIO.SYS; "" without either.
std::string UserDriverImagePath();

// Loads the image of a registered driver, with the user's own image in its place when there
// is one: ERROR_SUCCESS_CODE, or the Win32 error that StartServiceA reports (file not found,
// access denied, bad image).
DWORD LoadDriverImage(const std::string& path, TDriverImage& image);

} // namespace lptio
