// lptaccessagent: the driver process of the Linux stand-in, on the kernel's ppdev driver. The
// stand-in's StartServiceA starts it; it is of no use started by hand.
#include "driver_process.h"
#include "ppdev_port.h"

int main(int argc, char** argv) {
    return lptio::DriverProcessMain(argc, argv, lptio::SystemPpdevIo());
}
