// A scripted ppdev behind the backend's interface: one port's data, status and control
// registers in memory, the calls it was given, and the errno that each kind of call fails
// with. Control keeps bits 0-3, as the kernel's copy does.
#pragma once

#include "ppdev_port.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <linux/ppdev.h>
#include <sys/ioctl.h>

namespace lptio::testing {

class TScriptedPpdev final : public TPpdevIo {
  public:
    int OpenErrno = 0;
    int ExclusiveErrno = 0;
    int ClaimErrno = 0;
    int AccessErrno = 0;   // every register access once AccessesLeft has run out
    int AccessesLeft = -1; // -1: no limit

    std::uint8_t Data = 0x00;
    std::uint8_t Status = 0xD8;
    std::uint8_t Control = 0x0C;

    std::vector<std::string> Calls; // "open PATH", "PPCLAIM", "PPWDATA 5A", "close", ...
    int OpenFiles = 0;

    int Open(const char* path) override {
        Calls.push_back(std::string("open ") + path);
        if (OpenErrno)
            return -OpenErrno;
        ++OpenFiles;
        return 40;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        if (fd != 40)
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
        if (AccessesLeft == 0)
            return AccessErrno;
        if (AccessesLeft > 0)
            --AccessesLeft;
        switch (request) {
        case PPRDATA:
            Calls.push_back("PPRDATA");
            *byte = Data;
            return 0;
        case PPRSTATUS:
            Calls.push_back("PPRSTATUS");
            *byte = Status;
            return 0;
        case PPRCONTROL:
            Calls.push_back("PPRCONTROL");
            *byte = Control;
            return 0;
        case PPWDATA:
            Calls.push_back("PPWDATA " + Hex(*byte));
            Data = *byte;
            return 0;
        case PPWCONTROL:
            Calls.push_back("PPWCONTROL " + Hex(*byte));
            Control = *byte & 0x0F;
            return 0;
        default:
            Calls.push_back("unknown ioctl");
            return ENOTTY;
        }
    }

    void Close(int fd) override {
        if (fd == 40) {
            Calls.push_back("close");
            --OpenFiles;
        }
    }

  private:
    static std::string Hex(unsigned value) {
        static const char DIGITS[] = "0123456789ABCDEF";
        return {DIGITS[(value >> 4) & 15], DIGITS[value & 15]};
    }
};

} // namespace lptio::testing
