// The driver process on a scripted ppdev, for the tests of its start, service and end. The
// device path picks the script: /scripted/ok serves; /scripted/denied cannot be opened;
// /scripted/busy is held by another driver; /scripted/vanishing disappears after 40
// register accesses (of the driver and the copies together). Any other path fails to open as missing.
#include "driver_process.h"
#include "scripted_ppdev.h"

#include <cerrno>
#include <string>

namespace {

class TScriptedDevices final : public lptio::TPpdevIo {
  public:
    int Open(const char* path) override {
        const std::string name = path;
        if (name == "/scripted/denied")
            FPort.OpenErrno = EACCES;
        else if (name == "/scripted/busy")
            FPort.ClaimErrno = ENXIO;
        else if (name == "/scripted/vanishing") {
            FPort.Initial.AccessesLeft = 40;
            FPort.Initial.AccessErrno = ENODEV;
        } else if (name != "/scripted/ok")
            FPort.OpenErrno = ENOENT;
        return FPort.Open(path);
    }
    int Ioctl(int fd, unsigned long request, void* argument) override {
        return FPort.Ioctl(fd, request, argument);
    }
    void Close(int fd) override { FPort.Close(fd); }

  private:
    lptio::testing::TScriptedPpdev FPort;
};

} // namespace

int main(int argc, char** argv) {
    TScriptedDevices devices;
    return lptio::DriverProcessMain(argc, argv, devices);
}
