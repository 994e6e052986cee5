// A real parallel port through the kernel's ppdev driver (/dev/parportN): the backend that the
// stand-in's driver process uses for a base that its image declares real. The port is opened
// and claimed once, exclusively, so no other claimant can queue behind it, and held until the
// backend is released.
//
// Values are the register's own bits as the kernel reads them (data and status straight from
// the port; control from the kernel's copy, bits 0-3 as written and 4-7 as 0). Writes reach
// only the data register and control bits 0-3, so the program can never switch the data lines
// to input (bit 5) or change the interrupt enable (bit 4). Offsets 3 to 7 read $FF, as on a
// simple port, and ignore writes, like the status register.
#pragma once

#include "port_backend.h"
#include "system_api.h"

#include <memory>
#include <string>

namespace lptio {

// The ppdev calls behind a small interface, so the backend runs against a scripted ppdev in
// the tests.
class TPpdevIo {
  public:
    virtual ~TPpdevIo() = default;
    // A file descriptor, or -errno.
    virtual int Open(const char* path) = 0;
    // 0, or the errno of the failed call.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void Close(int fd) = 0;
};

// The real calls: open(2), ioctl(2), close(2).
TPpdevIo& SystemPpdevIo();

// The Win32 errors of a failed open or claim (file not found, access denied, busy, ...) and
// of a register access once the port is held (device not connected, general failure).
DWORD PpdevOpenError(int error);
DWORD PpdevClaimError(int error);
DWORD PpdevAccessError(int error);

// The backend of the ppdev device at path; nothing is opened before Claim.
std::unique_ptr<TPortBackend> PpdevPortBase(TPpdevIo& io, std::string path);

// The backend of a ppdev device that another process opened and claimed and passed on: its
// Claim does nothing, and its Release only closes this process's descriptor, leaving the
// claim to its owner.
std::unique_ptr<TPortBackend> ClaimedPpdevPortBase(TPpdevIo& io, int fd);

} // namespace lptio
