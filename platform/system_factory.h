// Which system interface the program runs on is decided here and nowhere else.
#pragma once

#include "system_api.h"

#include <memory>

namespace lptio {

// The Win32 calls themselves on Windows; the Linux stand-in with its virtual port elsewhere.
std::unique_ptr<TSystemApi> CreateSystemApi();

} // namespace lptio
