// The real-port backend against a scripted ppdev, the search of the kernel's port list by
// base address, and the driver image's declarations of virtual and real bases.
#include "driver_image.h"
#include "lptio.h"
#include "parport_discovery.h"
#include "ppdev_port.h"
#include "scripted_ppdev.h"
#include "stand_in_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace lptio;
using lptio::testing::TScriptedPpdev;
namespace fs = std::filesystem;

namespace {

using TCalls = std::vector<std::string>;

// The scripted ppdev logs each call in order, so comparing the whole list proves both that a step
// happened and that nothing else did. The second Release must leave the log as it was: one
// PPRELEASE and one close.
TEST(PpdevPort, ClaimsOnceExclusivelyAndGivesThePortBackOnce) {
    TScriptedPpdev ppdev;
    {
        auto port = PpdevPortBase(ppdev, "/dev/parport1");
        EXPECT_TRUE(ppdev.Calls.empty()) << "nothing is opened before the claim";
        std::uint32_t error = 99;
        ASSERT_TRUE(port->Claim(error));
        EXPECT_EQ(ppdev.Calls, (TCalls{"open /dev/parport1", "PPEXCL", "PPCLAIM"}));
        port->Release();
        port->Release();
        EXPECT_EQ(ppdev.Calls, (TCalls{"open /dev/parport1", "PPEXCL", "PPCLAIM", "PPRELEASE", "close"}));
    }
    EXPECT_EQ(ppdev.OpenFiles, 0);
    {
        // This port is never released by hand. The log still ends in the first port's close, but
        // the claim adds its own entries after it, so a final close can come only from the
        // destruction of this port.
        auto port = PpdevPortBase(ppdev, "/dev/parport1");
        std::uint32_t error = 0;
        ASSERT_TRUE(port->Claim(error));
    }
    EXPECT_EQ(ppdev.Calls.back(), "close") << "the end of the backend gives the port back";
    EXPECT_EQ(ppdev.OpenFiles, 0);
}

TEST(PpdevPort, RegistersAreTheKernelsOwnAndWritesNeverTurnTheLinesAround) {
    TScriptedPpdev ppdev;
    // Three different values, so that a read sent to the wrong register shows up.
    ppdev.Initial.Data = 0x5A;
    ppdev.Initial.Status = 0x87;
    ppdev.Initial.Control = 0x0C;
    auto port = PpdevPortBase(ppdev, "/dev/parport0");
    std::uint32_t error = 0;
    ASSERT_TRUE(port->Claim(error));
    ppdev.Calls.clear();

    // Offsets 0 to 2 each take exactly one ioctl. Offsets 3 to 7 have no register behind them: the
    // read still succeeds, gives 0xFF and leaves the device alone.
    const struct {
        unsigned Offset;
        std::uint8_t Value;
        const char* Call; // nullptr: no ioctl
    } reads[] = {{0, 0x5A, "PPRDATA"}, {1, 0x87, "PPRSTATUS"}, {2, 0x0C, "PPRCONTROL"}, {3, 0xFF, nullptr},
                 {4, 0xFF, nullptr},   {5, 0xFF, nullptr},     {6, 0xFF, nullptr},      {7, 0xFF, nullptr}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.Offset);
        ppdev.Calls.clear();
        std::uint8_t value = 0;
        EXPECT_TRUE(port->ReadRegister(read.Offset, value, error));
        EXPECT_EQ(value, read.Value);
        EXPECT_EQ(ppdev.Calls, read.Call ? TCalls{read.Call} : TCalls{});
    }

    // Only the low four bits of a control write reach the kernel: 0xFF goes out as 0F, 0x12 as 02,
    // and 0x20, which is the direction bit alone, as 00. Writes to the status register and to the
    // offsets above 2 that are tried here report success without an ioctl.
    const struct {
        unsigned Offset;
        std::uint8_t Value;
        const char* Call;
    } writes[] = {{0, 0xA5, "PPWDATA A5"},    {2, 0x06, "PPWCONTROL 06"}, {2, 0xFF, "PPWCONTROL 0F"},
                  {2, 0x20, "PPWCONTROL 00"}, {2, 0x12, "PPWCONTROL 02"}, {1, 0x00, nullptr},
                  {3, 0x00, nullptr},         {7, 0x00, nullptr}};
    for (const auto& write : writes) {
        SCOPED_TRACE(write.Call ? write.Call : "ignored");
        ppdev.Calls.clear();
        EXPECT_TRUE(port->WriteRegister(write.Offset, write.Value, error));
        EXPECT_EQ(ppdev.Calls, write.Call ? TCalls{write.Call} : TCalls{});
    }
}

TEST(PpdevPort, EveryFailureNamesItsCause) {
    // The step at which an errno appears is part of its meaning: ENXIO from the open means there
    // is no such device, while ENXIO from the claim is reported as busy. EINTR + 1000 stands for a
    // number that has no mapping of its own and must end in the general failure.
    enum TStep { OpenStep, ExclusiveStep, ClaimStep };
    const struct {
        TStep Step;
        int Errno;
        DWORD Error;
    } claims[] = {
        {OpenStep, ENOENT, ERROR_FILE_NOT_FOUND_CODE},
        {OpenStep, ENXIO, ERROR_FILE_NOT_FOUND_CODE},
        {OpenStep, ENODEV, ERROR_FILE_NOT_FOUND_CODE},
        {OpenStep, EACCES, ERROR_ACCESS_DENIED_CODE},
        {OpenStep, EPERM, ERROR_ACCESS_DENIED_CODE},
        {OpenStep, EBUSY, ERROR_BUSY_CODE},
        {OpenStep, EIO, ERROR_GEN_FAILURE_CODE},
        {ExclusiveStep, EINVAL, ERROR_BAD_DEVICE_CODE},
        {ExclusiveStep, ENOTTY, ERROR_BAD_DEVICE_CODE},
        {ClaimStep, ENXIO, ERROR_BUSY_CODE},
        {ClaimStep, EBUSY, ERROR_BUSY_CODE},
        {ClaimStep, ENODEV, ERROR_FILE_NOT_FOUND_CODE},
        {ClaimStep, EINTR + 1000, ERROR_GEN_FAILURE_CODE},
    };
    for (const auto& claim : claims) {
        SCOPED_TRACE(std::to_string(claim.Step) + " errno " + std::to_string(claim.Errno));
        // A fresh device for each case, so that just one step fails. The conditional expression
        // below yields the chosen field itself, not a copy, which is why it can be assigned to.
        TScriptedPpdev ppdev;
        (claim.Step == OpenStep        ? ppdev.OpenErrno
         : claim.Step == ExclusiveStep ? ppdev.ExclusiveErrno
                                       : ppdev.ClaimErrno) = claim.Errno;
        auto port = PpdevPortBase(ppdev, "/dev/parport0");
        std::uint32_t error = 0;
        EXPECT_FALSE(port->Claim(error));
        EXPECT_EQ(error, claim.Error);
        // The exclusive and claim steps fail after the file has been opened, so Claim has to close
        // it again before it returns.
        EXPECT_EQ(ppdev.OpenFiles, 0) << "a failed claim keeps nothing open";
    }

    const struct {
        int Errno;
        DWORD Error;
    } accesses[] = {{ENODEV, ERROR_DEVICE_NOT_CONNECTED_CODE},
                    {ENXIO, ERROR_DEVICE_NOT_CONNECTED_CODE},
                    {EIO, ERROR_DEVICE_NOT_CONNECTED_CODE},
                    {EFAULT, ERROR_GEN_FAILURE_CODE}};
    for (const auto& access : accesses) {
        SCOPED_TRACE("access errno " + std::to_string(access.Errno));
        TScriptedPpdev ppdev;
        auto port = PpdevPortBase(ppdev, "/dev/parport0");
        std::uint32_t error = 0;
        ASSERT_TRUE(port->Claim(error));
        // Set after the claim, which has to succeed first: with no accesses left, the next
        // register ioctl fails with the scripted errno.
        ppdev.Registers().AccessesLeft = 0;
        ppdev.Registers().AccessErrno = access.Errno;
        std::uint8_t value = 0;
        EXPECT_FALSE(port->ReadRegister(REG_STATUS, value, error));
        EXPECT_EQ(error, access.Error);
        // Cleared so that the check below can't pass on the code left by the failed read.
        error = 0;
        EXPECT_FALSE(port->WriteRegister(REG_CONTROL, 0x02, error));
        EXPECT_EQ(error, access.Error);
    }

    // No errno is scripted here: the lack of a claim alone makes the access fail, with the same
    // code as a port that has gone away.
    TScriptedPpdev ppdev;
    auto unclaimed = PpdevPortBase(ppdev, "/dev/parport0");
    std::uint8_t value = 0;
    std::uint32_t error = 0;
    EXPECT_FALSE(unclaimed->ReadRegister(REG_DATA, value, error));
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED_CODE);
}

// Gives each test an empty folder of its own and removes it with its contents afterwards.
class TTempFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters
        // in place.
        char root[] = "/tmp/verdan-ppdev-XXXXXX";
        ASSERT_NE(::mkdtemp(root), nullptr);
        FRoot = root;
    }
    void TearDown() override {
        // With an error code passed in, remove_all reports a failed clean-up there instead of
        // throwing out of the teardown.
        std::error_code ignored;
        fs::remove_all(FRoot, ignored);
    }
    // Creates the missing parent folders and replaces a file that is already there, which lets a
    // test write the same path twice.
    void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path FRoot;
};

using TParportList = TTempFolder;

// The files hold decimal numbers and the search takes the address itself: 632 is 0x278, 888 is
// 0x378 and 956 is 0x3BC. Only the first number of a line counts, and a line without a second one
// is accepted.
TEST_F(TParportList, FindsEachPortByItsBaseAddressNeverByNumber) {
    // As the kernel lists two ports at 0x378 and 0x278: it numbers 0x278 first.
    Write(FRoot / "parport0/base-addr", "632\t0\n");
    Write(FRoot / "parport1/base-addr", "888\t1912\n");
    Write(FRoot / "parport12/base-addr", "956\n");
    // This entry and the next repeat base 888 under names that are not "parport" and a number, so
    // neither may be returned for 0x378.
    Write(FRoot / "default/base-addr", "888\n");
    Write(FRoot / "parportx/base-addr", "888\n");
    // Text that is no number, and below it a folder without the file: both are passed over and the
    // search goes on.
    Write(FRoot / "parport2/base-addr", "garbage\n");
    fs::create_directories(FRoot / "parport3");
    EXPECT_EQ(FindParportByBase(0x378, FRoot.string(), "/dev"), "/dev/parport1");
    EXPECT_EQ(FindParportByBase(0x278, FRoot.string(), "/dev"), "/dev/parport0");
    // The last argument is only the folder put before the name found; nothing exists at /devices
    // here.
    EXPECT_EQ(FindParportByBase(0x3BC, FRoot.string(), "/devices"), "/devices/parport12");
    EXPECT_EQ(FindParportByBase(0x100, FRoot.string(), "/dev"), "");
    EXPECT_EQ(FindParportByBase(0x378, (FRoot / "none").string(), "/dev"), "") << "no parport driver loaded";
}

// Points XDG_CONFIG_HOME into the temporary folder, so that a driver image in the real user's
// configuration can't change the results.
class TDriverImageTest : public TTempFolder {
  protected:
    void SetUp() override {
        TTempFolder::SetUp();
        // Kept as a string of its own, since setenv may invalidate the pointer from getenv. The
        // optional tells a variable that was unset from one that was empty, so that the teardown
        // can restore either state.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            FOldConfig = old;
        ::setenv("XDG_CONFIG_HOME", (FRoot / "config").c_str(), 1);
    }
    void TearDown() override {
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        TTempFolder::TearDown();
    }
    std::optional<std::string> FOldConfig;
};

TEST_F(TDriverImageTest, DeclaresEachBaseVirtualOrReal) {
    const std::string sig = std::string(DRIVER_IMAGE_SIGNATURE) + "\n";
    // Kinds and Devices are indexed by slot: 3BC is 0, 378 is 1 and 278 is 2. A base that is not
    // named is Absent, one without a kind is Virtual, and a device path implies Real. Invalid
    // cases leave both arrays empty because they are not compared. The texts with a NUL are built
    // with an explicit length; otherwise the string would end at the NUL and the case would test
    // something else.
    const struct {
        const char* Name;
        std::string Text;
        bool Valid;
        std::array<TBaseKind, 3> Kinds;
        std::array<const char*, 3> Devices;
    } cases[] = {
        {"virtual by default",
         sig + "port 378\nport 278 virtual",
         true,
         {TBaseKind::Absent, TBaseKind::Virtual, TBaseKind::Virtual},
         {"", "", ""}},
        {"real by address and by device",
         sig + "port 3bc real\nport 378 /dev/parport0\nport 278\n",
         true,
         {TBaseKind::Real, TBaseKind::Real, TBaseKind::Virtual},
         {"", "/dev/parport0", ""}},
        {"a base twice", sig + "port 378 real\nport 378\n", false, {}, {}},
        {"unknown kind", sig + "port 378 hardware\n", false, {}, {}},
        {"relative device", sig + "port 378 dev/parport0\n", false, {}, {}},
        {"device with a space", sig + "port 378 /dev/par port0\n", false, {}, {}},
        {"bare root", sig + "port 378 /\n", false, {}, {}},
        {"two spaces", sig + "port 378  real\n", false, {}, {}},
        {"a NUL after the base", sig + std::string("port 3BC\0\n", 10), false, {}, {}},
        {"a NUL in the device", sig + std::string("port 378 /dev/parport0\0x\n", 26), false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDriverImage image;
        ASSERT_EQ(ParseDriverImage(c.Text, image), c.Valid);
        if (!c.Valid)
            continue;
        for (unsigned slot = 0; slot < BASE_COUNT; ++slot) {
            EXPECT_EQ(image.Bases[slot].Kind, c.Kinds[slot]) << slot;
            EXPECT_EQ(image.Bases[slot].Device, c.Devices[slot]) << slot;
        }
    }
}

TEST_F(TDriverImageTest, TheUsersOwnImageWinsOverTheInstalledOne) {
    const std::string sig = std::string(DRIVER_IMAGE_SIGNATURE) + "\n";
    const fs::path installed = FRoot / "bin" / DRIVER_FILE_NAME;
    const fs::path user = FRoot / "config/verdan" / DRIVER_FILE_NAME;
    EXPECT_EQ(UserDriverImagePath(), user.string());
    Write(installed, sig + "port 378\n");

    TDriverImage image;
    ASSERT_EQ(LoadDriverImage(installed.string(), image), ERROR_SUCCESS_CODE);
    // BasesOf returns a mask with one bit per slot, not a count: 378 is slot 1, so 1 << 1 gives 2.
    // Below, 278 in slot 2 gives 4.
    EXPECT_EQ(image.BasesOf(TBaseKind::Virtual), 2u) << "no user image: the installed one";

    Write(user, sig + "port 278 real\n");
    ASSERT_EQ(LoadDriverImage(installed.string(), image), ERROR_SUCCESS_CODE);
    // The user's image replaces the installed one as a whole. Were the two merged, the virtual 378
    // would still be here.
    EXPECT_EQ(image.BasesOf(TBaseKind::Virtual), 0u);
    EXPECT_EQ(image.BasesOf(TBaseKind::Real), 4u);

    // The same declaration without the signature line, which makes the image invalid.
    Write(user, "port 278 real\n");
    EXPECT_EQ(LoadDriverImage(installed.string(), image), ERROR_BAD_EXE_FORMAT_CODE)
        << "a broken user image is reported, never passed over";

    // The broken user image is still in place, so getting "not found" rather than "bad format"
    // shows that the missing installed file takes precedence.
    fs::remove(installed);
    EXPECT_EQ(LoadDriverImage(installed.string(), image), ERROR_FILE_NOT_FOUND_CODE)
        << "the driver itself must be installed";

    ::unsetenv("XDG_CONFIG_HOME");
    // Copied before HOME is changed and put back at the end of the test, because the fixture
    // restores only XDG_CONFIG_HOME.
    const std::optional<std::string> home =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(UserDriverImagePath(), std::string("/home/someone/.config/verdan/") + DRIVER_FILE_NAME);
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks, and the
    // path falls back to .config under HOME.
    EXPECT_EQ(UserDriverImagePath(), std::string("/home/someone/.config/verdan/") + DRIVER_FILE_NAME);
    if (home)
        ::setenv("HOME", home->c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace
