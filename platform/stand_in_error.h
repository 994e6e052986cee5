// The last-error value of the Linux stand-in. Win32 keeps one per thread; so does the
// stand-in, and every part of it (kernel32 calls, service manager, port backends) sets it
// through Fail.
#pragma once

#include "system_api.h"

namespace lptio {

// Win32 errors that only the stand-in's driver reports.
inline constexpr DWORD ERROR_GEN_FAILURE_CODE = 31;
inline constexpr DWORD ERROR_BUSY_CODE = 170;
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED_CODE = 1167;
inline constexpr DWORD ERROR_BAD_DEVICE_CODE = 1200;

inline thread_local DWORD tStandInLastError = 0;

inline void Fail(DWORD code) {
    tStandInLastError = code;
}

} // namespace lptio
