/*
 * Drives one parallel port by ioctls on a ppdev descriptor. Claim opens the device, asks for
 * exclusive use, claims it and only then stores the descriptor; ReadRegister and WriteRegister
 * turn register offsets into ppdev requests that go through Call, until Release gives the port
 * back. System calls go through a TPpdevIo, which hands errno values back as results, and separate
 * tables turn those into Win32 codes according to the step that failed. A descriptor claimed by
 * another process uses the same access path but skips claiming and releasing the port.
 */
#include "ppdev_port.h"

#include "lptio.h"
#include "stand_in_error.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lptio {

namespace {

// The control bits that drive output lines: STROBE, AUTOFD, INIT, SELECT IN.
constexpr std::uint8_t CONTROL_LINES = 0x0F;

// Open and Ioctl return errno as a value, so a later call cannot overwrite it before it is mapped.
// Calls cut short by a signal are repeated, so EINTR is not reported as a failure.
class TSystemPpdevIo final : public TPpdevIo {
  public:
    int Open(const char* path) override {
        int fd;
        do {
            fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        return fd >= 0 ? fd : -errno;
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        int result;
        do {
            result = ::ioctl(fd, request, argument);
        } while (result < 0 && errno == EINTR);
        return result < 0 ? errno : 0;
    }
    void Close(int fd) override { ::close(fd); }
};

// FFd is -1 whenever the port is not held. FIo is only borrowed and must outlive the backend,
// whose destructor still calls it.
class TPpdevPortBase final : public TPortBackend {
  public:
    TPpdevPortBase(TPpdevIo& io, std::string path) : FIo(io), FPath(std::move(path)) {}
    // A descriptor claimed elsewhere.
    TPpdevPortBase(TPpdevIo& io, int fd) : FIo(io), FFd(fd), FOwner(false) {}
    ~TPpdevPortBase() override { Release(); }
    TPpdevPortBase(const TPpdevPortBase&) = delete;
    TPpdevPortBase& operator=(const TPpdevPortBase&) = delete;

    bool Claim(std::uint32_t& error) override {
        if (!FOwner)
            return true;
        const int fd = FIo.Open(FPath.c_str());
        if (fd < 0) {
            error = PpdevOpenError(-fd);
            return false;
        }
        // Exclusive: registering fails at once while any other driver (the printer driver lp,
        // another ppdev user) has the port, instead of queueing behind it with no time limit.
        int failed = FIo.Ioctl(fd, PPEXCL, nullptr);
        // PPEXCL must come first, since ppdev refuses it on a port already claimed; when it fails,
        // PPCLAIM is not tried.
        if (failed == 0)
            failed = FIo.Ioctl(fd, PPCLAIM, nullptr);
        if (failed != 0) {
            FIo.Close(fd);
            error = PpdevClaimError(failed);
            return false;
        }
        // Stored only after both requests succeeded, so a failed claim leaves Release with nothing
        // to undo.
        FFd = fd;
        return true;
    }

    void Release() override {
        if (FFd < 0)
            return;
        if (FOwner)
            FIo.Ioctl(FFd, PPRELEASE, nullptr);
        FIo.Close(FFd);
        // Makes a second Release harmless, as when the destructor follows an explicit one;
        // otherwise a descriptor number reused meanwhile could be closed.
        FFd = -1;
    }

    int Descriptor() const override { return FFd; }

    bool ReadRegister(unsigned offset, std::uint8_t& value, std::uint32_t& error) override {
        unsigned long request;
        switch (offset) {
        case REG_DATA:
            request = PPRDATA;
            break;
        case REG_STATUS:
            request = PPRSTATUS;
            break;
        case REG_CONTROL:
            request = PPRCONTROL;
            break;
        default:
            // No request is sent, so this succeeds even while the port is not held.
            value = 0xFF;
            return true;
        }
        return Call(request, value, error);
    }

    bool WriteRegister(unsigned offset, std::uint8_t value, std::uint32_t& error) override {
        if (offset == REG_DATA)
            return Call(PPWDATA, value, error);
        if (offset == REG_CONTROL) {
            // Only the line bits go out: the kernel would take bit 5 as a switch of the data
            // lines to input. Bits 4-7 stay as the kernel keeps them.
            std::uint8_t lines = value & CONTROL_LINES;
            // A value of $2D goes out as $0D.
            return Call(PPWCONTROL, lines, error);
        }
        return true;
    }

  private:
    // ppdev reads or fills the argument through its address, so T must have the size the request
    // expects, one byte for those used here. The error is written only on failure.
    template <typename T> bool Call(unsigned long request, T& argument, std::uint32_t& error) {
        if (FFd < 0) {
            error = ERROR_DEVICE_NOT_CONNECTED_CODE;
            return false;
        }
        if (const int failed = FIo.Ioctl(FFd, request, &argument); failed != 0) {
            error = PpdevAccessError(failed);
            return false;
        }
        return true;
    }

    TPpdevIo& FIo;
    std::string FPath;
    int FFd = -1;
    bool FOwner = true;
};

} // namespace

TPpdevIo& SystemPpdevIo() {
    static TSystemPpdevIo io;
    return io;
}

DWORD PpdevOpenError(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND_CODE;
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED_CODE;
    case EBUSY:
        return ERROR_BUSY_CODE;
    default:
        return ERROR_GEN_FAILURE_CODE;
    }
}

// ENXIO means busy here but a missing device in PpdevOpenError, so the two tables cannot be
// merged.
DWORD PpdevClaimError(int error) {
    switch (error) {
    // ppdev refuses to register beside another driver of the port with ENXIO.
    case ENXIO:
    case EBUSY:
        return ERROR_BUSY_CODE;
    case ENODEV:
        return ERROR_FILE_NOT_FOUND_CODE;
    // Not a ppdev device.
    case ENOTTY:
    case EINVAL:
        return ERROR_BAD_DEVICE_CODE;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED_CODE;
    default:
        return ERROR_GEN_FAILURE_CODE;
    }
}

DWORD PpdevAccessError(int error) {
    return error == ENODEV || error == ENXIO || error == EIO ? ERROR_DEVICE_NOT_CONNECTED_CODE
                                                             : ERROR_GEN_FAILURE_CODE;
}

std::unique_ptr<TPortBackend> PpdevPortBase(TPpdevIo& io, std::string path) {
    return std::make_unique<TPpdevPortBase>(io, std::move(path));
}

std::unique_ptr<TPortBackend> ClaimedPpdevPortBase(TPpdevIo& io, int fd) {
    return std::make_unique<TPpdevPortBase>(io, fd);
}

} // namespace lptio
