// The port connection on the real Win32 calls, under Wine: a system of the NT family whose
// service manager registers kernel driver services, but on which the port driver cannot
// start, because no such driver exists there. What the connection must do then is fixed:
// not ready, with the last error of its final attempt to open the device; the service
// registered and asked to start by this run, and deleted again when the connection goes.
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
//   OpenServiceA fails with 1060 (does not exist). Its result is not looked at either.
#include "lptio.h"
#include "service_manager.h"
#include "win32_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace win32test;

constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr std::uint32_t SERVICE_STOPPED = 1;

// Where the connection looks for the driver image: beside the running program.
std::string DriverImagePath() {
    const std::string program = OwnFileName();
    return program.substr(0, program.find_last_of('\\') + 1) + lptio::DRIVER_FILE_NAME;
}

class Win32Connection : public ::testing::Test {
  protected:
    void SetUp() override {
        // A run that was killed half-way may have left its registration behind.
        RemoveService(lptio::SERVICE_NAME);
        ASSERT_EQ(QueryService(lptio::SERVICE_NAME).OpenError, ERROR_SERVICE_DOES_NOT_EXIST);
    }
    void TearDown() override {
        std::filesystem::remove(DriverImagePath());
        RemoveService(lptio::SERVICE_NAME);
    }

    // The image beside the program: none, or a file that is no driver.
    void PlaceImage(bool present) {
        if (present)
            std::ofstream(DriverImagePath()) << "not a driver\n";
        else
            std::filesystem::remove(DriverImagePath());
    }

    // A connection that did not become ready, with the last error its construction left.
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
    for (const bool imagePresent : {false, true}) {
        PlaceImage(imagePresent);
        // The second run finds the system as the first one found it: Destroy removed all.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(std::string(imagePresent ? "a file that is no driver" : "no image") +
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

    lptio::DWORD openError = 0;
    {
        FSystem.SetLastError(0);
        const lptio::THandle device = FSystem.CreateFileA(
            lptio::DEVICE_NAME, lptio::GENERIC_READ_WRITE, lptio::FILE_SHARE_READ_WRITE, nullptr,
            lptio::OPEN_EXISTING_DISPOSITION, lptio::FILE_ATTRIBUTE_NORMAL_FLAG, 0);
        openError = FSystem.GetLastError();
        ASSERT_EQ(device, lptio::INVALID_HANDLE_VALUE) << "a device of the driver exists here";
    }

    PlaceImage(false);
    ASSERT_EQ(RegisterDriverService(lptio::SERVICE_NAME, DriverImagePath()), 0u);
    const std::uint32_t existsError = RegisterDriverService(lptio::SERVICE_NAME, DriverImagePath());
    EXPECT_NE(existsError, 0u) << "a second registration of the same name succeeded";
    const std::uint32_t missingStart = StartRegisteredService(lptio::SERVICE_NAME);
    EXPECT_NE(missingStart, 0u) << "a missing image started";
    PlaceImage(true);
    const std::uint32_t fileStart = StartRegisteredService(lptio::SERVICE_NAME);
    EXPECT_NE(fileStart, 0u) << "a file that is no driver started";

    const std::string answers = "GetVersionExA: platform " + std::to_string(version.PlatformId) +
                                ", version " + std::to_string(version.Major) + "." +
                                std::to_string(version.Minor) +
                                "; CreateFileA of the device: " + std::to_string(openError) +
                                "; CreateServiceA of an existing name: " + std::to_string(existsError) +
                                "; StartServiceA, image missing: " + std::to_string(missingStart) +
                                "; StartServiceA, file that is no driver: " + std::to_string(fileStart);
    RecordProperty("SystemAnswers", answers);
    std::cout << "System answers: " << answers << "\n";
}

} // namespace
