// A scripted ppdev behind the backend's interface: one port's data, status and control
// registers in a shared-memory file per open device, so a descriptor passed to another process
// reaches the same registers, as a passed ppdev descriptor does. It records the calls it was
// given and fails each kind of call with the errno it is told. Control keeps bits 0-3, as the
// kernel's copy does.
#pragma once

#include "ppdev_port.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace lptio::testing {

struct TScriptedRegisters {
    std::uint8_t Data;
    std::uint8_t Status;
    std::uint8_t Control;
    int AccessesLeft; // register accesses before AccessErrno; -1: no limit
    int AccessErrno;
};

class TScriptedPpdev final : public TPpdevIo {
  public:
    int OpenErrno = 0;
    int ExclusiveErrno = 0;
    int ClaimErrno = 0;
    // What a device opened from now on starts with.
    TScriptedRegisters Initial{0x00, 0xD8, 0x0C, -1, 0};

    std::vector<std::string> Calls; // "open PATH", "PPCLAIM", "PPWDATA 5A", "close", ...
    int OpenFiles = 0;              // devices in use, opened here or passed in

    ~TScriptedPpdev() override {
        for (const auto& [fd, port] : FPorts)
            ::munmap(port, sizeof *port);
    }

    // The registers of the device opened last.
    TScriptedRegisters& Registers() { return *FPorts.at(FLast); }

    int Open(const char* path) override {
        Calls.push_back(std::string("open ") + path);
        if (OpenErrno)
            return -OpenErrno;
        const int fd = ::memfd_create("scripted-ppdev", MFD_CLOEXEC);
        if (fd < 0 || ::ftruncate(fd, sizeof(TScriptedRegisters)) != 0 || !Port(fd))
            return -EIO;
        *Port(fd) = Initial;
        FLast = fd;
        return fd;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        TScriptedRegisters* port = Port(fd);
        if (!port)
            return EBADF;
        auto* byte = static_cast<unsigned char*>(argument);
        switch (request) {
        case PPEXCL:
            Calls.push_back("PPEXCL");
            return ExclusiveErrno;
        case PPCLAIM:
            Calls.push_back("PPCLAIM");
            return ClaimErrno;
        case PPRELEASE:
            Calls.push_back("PPRELEASE");
            return 0;
        default:
            break;
        }
        if (port->AccessesLeft == 0)
            return port->AccessErrno;
        if (port->AccessesLeft > 0)
            --port->AccessesLeft;
        switch (request) {
        case PPRDATA:
            Calls.push_back("PPRDATA");
            *byte = port->Data;
            return 0;
        case PPRSTATUS:
            Calls.push_back("PPRSTATUS");
            *byte = port->Status;
            return 0;
        case PPRCONTROL:
            Calls.push_back("PPRCONTROL");
            *byte = port->Control;
            return 0;
        case PPWDATA:
            Calls.push_back("PPWDATA " + Hex(*byte));
            port->Data = *byte;
            return 0;
        case PPWCONTROL:
            Calls.push_back("PPWCONTROL " + Hex(*byte));
            port->Control = *byte & 0x0F;
            return 0;
        default:
            Calls.push_back("unknown ioctl");
            return ENOTTY;
        }
    }

    void Close(int fd) override {
        if (const auto found = FPorts.find(fd); found != FPorts.end()) {
            ::munmap(found->second, sizeof(TScriptedRegisters));
            FPorts.erase(found);
            Calls.push_back("close");
            --OpenFiles;
        }
        ::close(fd);
    }

  private:
    // The registers behind a descriptor, mapped on first use; nullptr for one that is none.
    TScriptedRegisters* Port(int fd) {
        if (const auto found = FPorts.find(fd); found != FPorts.end())
            return found->second;
        void* address =
            ::mmap(nullptr, sizeof(TScriptedRegisters), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED)
            return nullptr;
        ++OpenFiles;
        return FPorts[fd] = static_cast<TScriptedRegisters*>(address);
    }

    static std::string Hex(unsigned value) {
        static const char DIGITS[] = "0123456789ABCDEF";
        return {DIGITS[(value >> 4) & 15], DIGITS[value & 15]};
    }

    std::map<int, TScriptedRegisters*> FPorts;
    int FLast = -1;
};

} // namespace lptio::testing
