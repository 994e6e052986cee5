// The port connection on the real Win32 calls, under Wine: a system of the NT family whose
// service manager registers and starts kernel driver services.
// - When the driver cannot start (no image beside the program, or a file that is no
//   driver), the connection is not ready, with the last error of its final attempt to open
//   the device; the service is registered and asked to start by this run, and deleted again
//   when the connection goes.
// - With a driver that starts (the tests' own, lpt_test_driver.c, in the image's place),
//   every transfer goes through the driver's device; a second connection finds the device
//   open and leaves the service alone; the first one deletes the service at its end
//   without stopping the driver.
//
// What the real system answers, call by call (measured under Wine 8), and why the outcome
// does not hang on it:
// - GetVersionExA: platform 2 (NT), version 6.1. Only the platform is used; it sends the
//   connection down the driver path. Any NT version would do the same.
// - CreateFileA("\\.\LptAccessAgent"): fails with 2, file not found, as there is no such
//   device. This is the value the connection must leave behind when it is not ready.
// - CreateServiceA of a name that is registered already: fails with 1073 (service exists).
//   The connection then opens the registration; it looks only at the handle it gets.
// - StartServiceA: fails with 1114 when the image is missing and also when it is a file that
//   is no driver. The connection does not look at the result: the second CreateFileA
//   decides, and the service counts as started by this run either way.
// - DeleteService marks the service; once the last handle is closed it is gone, and
//   OpenServiceA fails with 1060 (does not exist). A running driver's service stays marked
//   until the driver stops: meanwhile CreateServiceA fails with 1072. Its result is not
//   looked at either.
// - DeviceIoControl of a code the driver refuses: fails, and the last error is 87 (invalid
//   parameter). The connection's transfers decide by the last error alone.
#include "lptio.h"
#include "service_manager.h"
#include "win32_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace win32test;

constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr std::uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr std::uint32_t ERROR_SERVICE_EXISTS = 1073;
constexpr std::uint32_t SERVICE_STOPPED = 1;
constexpr std::uint32_t SERVICE_RUNNING = 4;

std::string OwnFolder() {
    const std::string program = OwnFileName();
    return program.substr(0, program.find_last_of('\\') + 1);
}

// Where the connection looks for the driver image: beside the running program.
std::string DriverImagePath() {
    return OwnFolder() + lptio::DRIVER_FILE_NAME;
}

// What lies beside the program as the driver image.
enum class TImage { None, NotADriver, Driver };

class Win32Connection : public ::testing::Test {
  protected:
    void SetUp() override {
        // A run that was killed half-way may have left its registration behind.
        RemoveService(lptio::SERVICE_NAME);
        ASSERT_EQ(QueryService(lptio::SERVICE_NAME).OpenError, ERROR_SERVICE_DOES_NOT_EXIST);
    }
    void TearDown() override {
        RemoveService(lptio::SERVICE_NAME);
        RemoveImage();
    }

    // A driver that has just stopped may hold its image a moment longer.
    static void RemoveImage() {
        std::error_code error;
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (std::filesystem::remove(DriverImagePath(), error) || !error)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "cannot remove " << DriverImagePath() << ": " << error.message();
    }

    void PlaceImage(TImage image) {
        RemoveImage();
        if (image == TImage::NotADriver)
            std::ofstream(DriverImagePath()) << "not a driver\n";
        else if (image == TImage::Driver)
            std::filesystem::copy_file(OwnFolder() + "test-driver\\lpt_test_driver.sys", DriverImagePath());
    }

    // The driver's device, opened as the connection opens it.
    lptio::THandle OpenDeviceHandle() {
        FSystem.SetLastError(0);
        return FSystem.CreateFileA(lptio::DEVICE_NAME, lptio::GENERIC_READ_WRITE,
                                   lptio::FILE_SHARE_READ_WRITE, nullptr, lptio::OPEN_EXISTING_DISPOSITION,
                                   lptio::FILE_ATTRIBUTE_NORMAL_FLAG, 0);
    }
    // 0 when the device opens (it is closed again), else the last error of the open.
    std::uint32_t OpenDevice() {
        const lptio::THandle device = OpenDeviceHandle();
        if (device == lptio::INVALID_HANDLE_VALUE)
            return FSystem.GetLastError();
        FSystem.CloseHandle(device);
        return 0;
    }

    // A new connection, with the last error its construction left.
    struct TConnected {
        std::unique_ptr<lptio::TLptPortConnection> Connection;
        std::uint32_t LastError;
    };
    TConnected Connect() {
        auto connection = std::make_unique<lptio::TLptPortConnection>(FSystem);
        // Read before anything else can change the thread's last error.
        const std::uint32_t lastError = FSystem.GetLastError();
        return {std::move(connection), lastError};
    }

    // With the connection not ready no transfer reaches the system; a port instruction
    // would fault on the NT family and end the test program.
    static void ExpectTransfersRefused(lptio::TLptPortConnection& connection) {
        for (std::uint8_t port : {lptio::PORT_3BC, lptio::PORT_378, lptio::PORT_278}) {
            EXPECT_EQ(connection.ReadRegister(port, lptio::REG_STATUS), 0);
            EXPECT_FALSE(connection.WriteRegister(port, lptio::REG_DATA, 0x55));
            EXPECT_FALSE(connection.IsPortPresent(port));
        }
        EXPECT_FALSE(connection.Present3BC() || connection.Present378() || connection.Present278());
    }

    lptio::TWin32System FSystem;
};

TEST_F(Win32Connection, DriverThatCannotStartLeavesTheConnectionNotReady) {
    for (const TImage image : {TImage::None, TImage::NotADriver}) {
        PlaceImage(image);
        // The second run finds the system as the first one found it: Destroy removed all.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(image == TImage::None ? "no image" : "a file that is no driver") +
                         " beside the program, run " + std::to_string(run));
            {
                auto [connection, lastError] = Connect();
                EXPECT_FALSE(connection->IsReady());
                EXPECT_EQ(lastError, ERROR_FILE_NOT_FOUND);
                EXPECT_TRUE(connection->ServiceStarted());

                const TServiceInfo service = QueryService(lptio::SERVICE_NAME);
                ASSERT_TRUE(service.Registered) << "OpenServiceA failed with " << service.OpenError;
                EXPECT_EQ(service.ServiceType, 1u); // kernel driver
                EXPECT_EQ(service.StartType, 3u);   // on demand
                EXPECT_EQ(service.ErrorControl, 1u);
                EXPECT_EQ(service.DisplayName, lptio::SERVICE_DISPLAY_NAME);
                EXPECT_EQ(service.BinaryPath, DriverImagePath());
                EXPECT_EQ(service.CurrentState, SERVICE_STOPPED);

                ExpectTransfersRefused(*connection);
            }
            EXPECT_EQ(QueryService(lptio::SERVICE_NAME).OpenError, ERROR_SERVICE_DOES_NOT_EXIST);
        }
    }
}

TEST_F(Win32Connection, DriverThatStartsCarriesEveryTransfer) {
    PlaceImage(TImage::Driver);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        {
            auto [first, firstError] = Connect();
            ASSERT_TRUE(first->IsReady()) << "last error " << firstError;
            EXPECT_TRUE(first->ServiceStarted());
            EXPECT_EQ(QueryService(lptio::SERVICE_NAME).CurrentState, SERVICE_RUNNING);
            // The probe at construction went through the driver, whose one port is $378.
            EXPECT_FALSE(first->Present3BC());
            EXPECT_TRUE(first->Present378());
            EXPECT_FALSE(first->Present278());

            EXPECT_TRUE(first->WriteRegister(lptio::PORT_378, lptio::REG_DATA, 0xA5));
            EXPECT_TRUE(first->WriteRegister(lptio::PORT_378, lptio::REG_CONTROL, 0x04));
            EXPECT_EQ(first->ReadRegister(lptio::PORT_378, lptio::REG_DATA), 0xA5);
            EXPECT_EQ(first->ReadRegister(lptio::PORT_378, lptio::REG_CONTROL), 0x04);
            EXPECT_EQ(first->ReadRegister(lptio::PORT_378, lptio::REG_STATUS), 0x7F);
            EXPECT_EQ(first->ReadRegister(lptio::PORT_3BC, lptio::REG_DATA), 0xFF);
            lptio::TPortPair batch[] = {{0x22, 0}, {0x20, 0}, {0x31, 0}};
            EXPECT_TRUE(first->ReadBatch(batch, 3));
            EXPECT_EQ(batch[0].Value, 0x04);
            EXPECT_EQ(batch[1].Value, 0xA5);
            EXPECT_EQ(batch[2].Value, 0xFF);

            {
                // A second copy: the device opens at once, and the service is not its business.
                auto [second, secondError] = Connect();
                ASSERT_TRUE(second->IsReady()) << "last error " << secondError;
                EXPECT_FALSE(second->ServiceStarted());
                EXPECT_TRUE(second->Present378());
                EXPECT_EQ(second->ReadRegister(lptio::PORT_378, lptio::REG_DATA), 0xA5);
            }
            EXPECT_EQ(RegisterDriverService(lptio::SERVICE_NAME, DriverImagePath()), ERROR_SERVICE_EXISTS)
                << "the second copy deleted the service";
        }
        // Deleted, but not stopped: the driver runs on, and its service goes when it stops.
        EXPECT_EQ(RegisterDriverService(lptio::SERVICE_NAME, DriverImagePath()),
                  ERROR_SERVICE_MARKED_FOR_DELETE);
        EXPECT_EQ(OpenDevice(), 0u);
        ASSERT_EQ(StopService(lptio::SERVICE_NAME), 0u);
        EXPECT_EQ(QueryService(lptio::SERVICE_NAME).OpenError, ERROR_SERVICE_DOES_NOT_EXIST);
        EXPECT_EQ(OpenDevice(), ERROR_FILE_NOT_FOUND);
    }
}

// A registration that was there before: the connection opens it, starts it, and deletes it
// at the end, as it would one of its own.
TEST_F(Win32Connection, ServiceRegisteredBeforeIsOpenedStartedAndDeleted) {
    const std::string elsewhere = "C:\\verdan-elsewhere\\LPTWDMIO.SYS";
    ASSERT_EQ(RegisterDriverService(lptio::SERVICE_NAME, elsewhere), 0u);
    {
        auto [connection, lastError] = Connect();
        EXPECT_FALSE(connection->IsReady());
        EXPECT_EQ(lastError, ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(connection->ServiceStarted());
        // Not replaced by a registration of its own.
        EXPECT_EQ(QueryService(lptio::SERVICE_NAME).BinaryPath, elsewhere);
        ExpectTransfersRefused(*connection);
    }
    EXPECT_EQ(QueryService(lptio::SERVICE_NAME).OpenError, ERROR_SERVICE_DOES_NOT_EXIST);
}

// The answers of the system that the tests above stand on. Only what they need is asserted;
// the codes themselves are printed and recorded, for they may differ between versions.
TEST_F(Win32Connection, SystemAnswersTheTestsStandOn) {
    const TVersion version = QueryVersion();
    ASSERT_EQ(version.PlatformId, 2u) << "not of the NT family: the connection would take the direct path";

    const std::uint32_t openError = OpenDevice();
    ASSERT_NE(openError, 0u) << "a device of the driver exists here";

    PlaceImage(TImage::None);
    ASSERT_EQ(RegisterDriverService(lptio::SERVICE_NAME, DriverImagePath()), 0u);
    const std::uint32_t existsError = RegisterDriverService(lptio::SERVICE_NAME, DriverImagePath());
    EXPECT_NE(existsError, 0u) << "a second registration of the same name succeeded";
    const std::uint32_t missingStart = StartRegisteredService(lptio::SERVICE_NAME);
    EXPECT_NE(missingStart, 0u) << "a missing image started";
    PlaceImage(TImage::NotADriver);
    const std::uint32_t fileStart = StartRegisteredService(lptio::SERVICE_NAME);
    EXPECT_NE(fileStart, 0u) << "a file that is no driver started";

    // A call that the running driver refuses.
    RemoveService(lptio::SERVICE_NAME);
    PlaceImage(TImage::Driver);
    ASSERT_EQ(RegisterDriverService(lptio::SERVICE_NAME, DriverImagePath()), 0u);
    ASSERT_EQ(StartRegisteredService(lptio::SERVICE_NAME), 0u);
    const lptio::THandle device = OpenDeviceHandle();
    ASSERT_NE(device, lptio::INVALID_HANDLE_VALUE);
    lptio::TPortPair pair{0x20, 0};
    lptio::DWORD returned = 0;
    FSystem.SetLastError(0);
    EXPECT_FALSE(
        FSystem.DeviceIoControl(device, lptio::IOCTL_READ_PORTS + 4, &pair, 2, &pair, 2, &returned, nullptr));
    const std::uint32_t refusedError = FSystem.GetLastError();
    EXPECT_EQ(refusedError, ERROR_INVALID_PARAMETER);
    FSystem.CloseHandle(device);

    const std::string answers =
        "GetVersionExA: platform " + std::to_string(version.PlatformId) + ", version " +
        std::to_string(version.Major) + "." + std::to_string(version.Minor) +
        "; CreateFileA of the device: " + std::to_string(openError) +
        "; CreateServiceA of an existing name: " + std::to_string(existsError) +
        "; StartServiceA, image missing: " + std::to_string(missingStart) +
        "; StartServiceA, file that is no driver: " + std::to_string(fileStart) +
        "; DeviceIoControl of a code the driver refuses: " + std::to_string(refusedError);
    RecordProperty("SystemAnswers", answers);
    std::cout << "System answers: " << answers << "\n";
}

} // namespace
