// The last-error value of the Linux stand-in. Win32 keeps one per thread; so does the
// stand-in, and every part of it (kernel32 calls, service manager, port backends) sets it
// through Fail.
#pragma once

#include "system_api.h"

namespace lptio {

inline thread_local DWORD tStandInLastError = 0;

inline void Fail(DWORD code) {
    tStandInLastError = code;
}

} // namespace lptio
