// The driver process of the stand-in: when the driver image names a real port, starting the
// driver starts one process of the user (the program "lptaccessagent" beside the image),
// detached from the copy that started it. It claims the real ports once and serves every copy
// of the same user through a socket in the private folder, so two copies share one real port
// as they share one driver on Windows: the driver process passes its claimed ports on, and each
// copy's register accesses go straight to the kernel's driver on them, with no claim of their
// own (a claim per copy would queue, deadlock and restore each claimant's own control lines).
// The process ends by itself, giving the ports back, once no copy has had the device open for
// a few seconds; a copy whose driver process has gone fails every access.
//
// Right after a connection is accepted the process sends its greeting: 4 zero bytes (the
// Win32 error, native order), one byte with the slots of the passed ports, and their
// descriptors. Bases without a port there (virtual, absent) it serves itself: request one
// byte, 0 read or 1 write, then the pairs; reply the Win32 error of the batch (4 bytes), then
// for a read that was carried out the pairs with their values.
#pragma once

#include "driver_image.h"
#include "port_backend.h"
#include "ppdev_port.h"
#include "system_api.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lptio {

inline constexpr const char* DRIVER_SOCKET_NAME = "LptAccessAgent.sock";
// The Win32 error of the last start of the driver process that failed, as decimal text.
inline constexpr const char* DRIVER_FAILURE_FILE_NAME = "LptAccessAgent.failed";
inline constexpr const char* DRIVER_PROGRAM_NAME = "lptaccessagent";
inline constexpr std::uint32_t DRIVER_BATCH_LIMIT = 4096;
inline constexpr int DRIVER_IDLE_MILLISECONDS = 3000;

// Opens the device of the running driver process of the folder: the backends of its bases.
// A real base works on the claimed port that the driver passes on, through io, straight to
// the kernel's driver; the other bases the driver serves itself, one request and one reply
// each. False with ERROR_FILE_NOT_FOUND_CODE when no driver runs, or with the error that
// keeps the device shut.
bool ConnectDriverProcess(int folder, TPpdevIo& io, TPortBackends& bases, DWORD& error);

// Why the device cannot be opened while no driver runs: the error of the last failed start
// of the driver process, or ERROR_FILE_NOT_FOUND_CODE.
DWORD LastDriverStartError(int folder);

// Starts the driver process for the real and virtual bases of image: program, run detached,
// claims the ports and reports back. ERROR_SUCCESS_CODE once it serves; otherwise the Win32
// error of the start (already running, file not found, access denied, busy), which the
// folder also keeps for LastDriverStartError. The caller holds the folder's lock.
DWORD StartDriverProcess(int folder, const std::string& program, const TDriverImage& image,
                         int idleMilliseconds = DRIVER_IDLE_MILLISECONDS);

// The driver process itself, on the ppdev calls of io:
//   lptaccessagent --folder-fd N --report-fd N --idle-ms MS BASE BASE BASE
// with BASE "-" (absent), "virtual" or a ppdev device, for $3BC, $378 and $278.
int DriverProcessMain(int argc, char** argv, TPpdevIo& io);

} // namespace lptio
