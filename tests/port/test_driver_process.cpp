// The driver process of images that name a real port, on a scripted ppdev (the program
// scripted_agent stands in beside the image for lptaccessagent): its start by the connection,
// its service of two copies, its end by itself, its death, and the start errors the
// connection reports.
#include "driver_process.h"
#include "linux_system.h"
#include "lptio.h"
#include "scripted_ppdev.h"
#include "stand_in_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lptio;
using lptio::testing::TScriptedPpdev;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

// The stand-in as the program uses it, run from a folder of the test's choosing, on the
// scripted ppdev of the ports that the driver process passes on.
class TProgramSystem : public TLinuxSystem {
  public:
    // The system must outlive the connection built on it, so the tests declare it first; its path
    // is copied in and owned here.
    explicit TProgramSystem(std::string program) : FProgram(std::move(program)) {}
    // The file this path names is not created by the fixture; what matters is its folder, which
    // holds the image and the driver program.
    std::string GetModuleFileNameA() override { return FProgram; }
    // Public, so a test can read the calls and open devices of one copy. It lives in the test
    // process; the driver process has a scripted ppdev of its own.
    TScriptedPpdev Ppdev;

  protected:
    TPpdevIo& PpdevIo() override { return Ppdev; }

  private:
    std::string FProgram;
};

class TDriverProcessTest : public ::testing::Test {
  protected:
    // Both folders the program asks the environment for are moved below FRoot. The config folder
    // is named but not created, so an image of the user running the tests cannot take the place of
    // the one Image() writes.
    void SetUp() override {
        char root[] = "/tmp/verdan-driver-XXXXXX";
        ASSERT_NE(::mkdtemp(root), nullptr);
        FRoot = root;
        // A variable that was not set is not recorded, so TearDown, which unsets both first,
        // leaves it unset.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"})
            if (const char* old = std::getenv(name))
                FOld.emplace_back(name, old);
        ::setenv("XDG_RUNTIME_DIR", FRoot.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (FRoot / "config").c_str(), 1);
        fs::create_directories(FRoot / "program");
        // The scripted agent appears under the driver's program name. As it is a link, a test can
        // remove it without touching the built agent.
        fs::create_symlink(SCRIPTED_AGENT_PATH, FRoot / "program" / DRIVER_PROGRAM_NAME);
    }
    void TearDown() override {
        // A driver process still serving is ended by its id, so none outlives the test.
        if (const pid_t agent = AgentPid(); agent > 0)
            ::kill(agent, SIGTERM);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : FOld)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(FRoot, ignored);
    }

    // Writes the signature line and then the given lines, replacing an earlier image. The
    // temporary stream closes at the end of the statement, so the file is complete before a
    // connection reads it.
    void Image(const std::string& bases) {
        std::ofstream(FRoot / "program" / DRIVER_FILE_NAME) << DRIVER_IMAGE_SIGNATURE << "\n" << bases;
    }
    std::string Program() const { return (FRoot / "program" / "verdan").string(); }
    fs::path Socket() const { return FRoot / "verdan" / DRIVER_SOCKET_NAME; }

    // The id of the process behind the socket, or 0.
    pid_t AgentPid() const {
        // Connects briefly as a client and asks the kernel who is listening. Without a listener
        // the connect fails and the result is 0, which callers must test for: kill() with id 0
        // would signal the test's own process group.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket().c_str());
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool found = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        ::close(fd);
        return found ? peer.pid : 0;
    }

    // Polls every 50 ms up to the limit, then looks once more, and that last look decides.
    // symlink_status examines the path itself and follows no link.
    bool SocketGoneWithin(std::chrono::milliseconds limit) const {
        const TClock::time_point deadline = TClock::now() + limit;
        while (fs::exists(fs::symlink_status(Socket())) && TClock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return !fs::exists(fs::symlink_status(Socket()));
    }

    fs::path FRoot;
    std::vector<std::pair<std::string, std::string>> FOld;
};

TEST_F(TDriverProcessTest, OneDriverProcessServesTwoCopiesAndEndsWhenBothHaveGone) {
    Image("port 378 /scripted/ok\nport 278\n");
    TProgramSystem firstSystem(Program());
    // Held by pointer so that the test can end this copy at a chosen moment with reset().
    auto first = std::make_unique<TLptPortConnection>(firstSystem);
    ASSERT_TRUE(first->IsReady()) << firstSystem.GetLastError();
    EXPECT_TRUE(first->ServiceStarted());
    EXPECT_FALSE(first->Present3BC());
    EXPECT_TRUE(first->Present378()) << "the real base answers the probe";
    EXPECT_TRUE(first->Present278()) << "the virtual base of the same image too";

    struct stat info {};
    ASSERT_EQ(::lstat(Socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask takes the group and other bits: mode 0600 gives 0, while 0660 would give 0060 and
    // fail.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "closed to everybody else";
    const pid_t agent = AgentPid();
    ASSERT_GT(agent, 0);
    EXPECT_NE(::getpgid(agent), ::getpgid(0)) << "detached from the copy that started it";

    TProgramSystem secondSystem(Program());
    auto second = std::make_unique<TLptPortConnection>(secondSystem);
    ASSERT_TRUE(second->IsReady());
    EXPECT_FALSE(second->ServiceStarted()) << "the second copy finds the driver running";
    EXPECT_EQ(AgentPid(), agent);

    // One port for both, in both directions, virtual base beside the real one.
    EXPECT_TRUE(first->WriteRegister(PORT_378, REG_DATA, 0x5A));
    EXPECT_EQ(second->ReadRegister(PORT_378, REG_DATA), 0x5A);
    // $26 is 0010 0110 in binary, bits 1, 2 and 5. Of these the port keeps bits 0-3, so the other
    // copy reads $06.
    EXPECT_TRUE(second->WriteRegister(PORT_378, REG_CONTROL, 0x26));
    EXPECT_EQ(first->ReadRegister(PORT_378, REG_CONTROL), 0x06) << "bit 5 never reaches the port";
    EXPECT_EQ(first->ReadRegister(PORT_378, REG_STATUS), 0xD8);
    EXPECT_EQ(first->ReadRegister(PORT_378, 5), 0xFF);
    EXPECT_TRUE(first->WriteRegister(PORT_278, REG_DATA, 0x33));
    EXPECT_EQ(second->ReadRegister(PORT_278, REG_DATA), 0x33);
    // $3BC is not in the image, and a base without a port reads as an empty bus.
    EXPECT_EQ(second->ReadRegister(PORT_3BC, REG_DATA), 0xFF);

    // A batch of several pairs is one request with all its values.
    TPortPair pairs[] = {{PORT_378 | REG_DATA, 0}, {PORT_278 | REG_DATA, 0}, {PORT_378 | REG_CONTROL, 0}};
    // Real and virtual bases are mixed on purpose: the values must come back in the order of the
    // pairs, whoever serves them.
    ASSERT_TRUE(first->ReadBatch(pairs, 3));
    EXPECT_EQ(pairs[0].Value, 0x5A);
    EXPECT_EQ(pairs[1].Value, 0x33);
    EXPECT_EQ(pairs[2].Value, 0x06);

    // The real base's accesses go straight to the passed port, which no copy claims or gives
    // back itself.
    const auto& calls = firstSystem.Ppdev.Calls;
    // The list belongs to the fake in this process, so finding the write here shows that the copy
    // made it on the passed descriptor and did not ask the driver process.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "PPWDATA 5A"), calls.end());
    for (const auto* system : {&firstSystem, &secondSystem})
        for (const std::string& call : system->Ppdev.Calls)
            EXPECT_TRUE(call != "PPCLAIM" && call != "PPRELEASE" && call != "PPEXCL") << call;

    first.reset();
    EXPECT_EQ(firstSystem.Ppdev.OpenFiles, 0);
    // Waits past the idle limit with one copy still connected; a driver that counted idle time
    // from the first departure would be gone by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(DRIVER_IDLE_MILLISECONDS + 500));
    // Signal 0 delivers nothing and just reports whether the process exists.
    EXPECT_EQ(::kill(agent, 0), 0) << "serves as long as one copy has the device open";
    EXPECT_EQ(second->ReadRegister(PORT_378, REG_DATA), 0x5A);
    second.reset();
    EXPECT_TRUE(SocketGoneWithin(std::chrono::milliseconds(DRIVER_IDLE_MILLISECONDS + 3000)));
    const TClock::time_point deadline = TClock::now() + 3s;
    // The socket can go before the process does, so its end is awaited separately. An ended
    // process that has not been reaped still answers signal 0, hence the loop and not a single
    // look.
    while (::kill(agent, 0) == 0 && TClock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(::kill(agent, 0), 0) << "the driver process has ended";

    TProgramSystem laterSystem(Program());
    TLptPortConnection later(laterSystem);
    EXPECT_TRUE(later.IsReady()) << "a later copy starts it again";
    EXPECT_TRUE(later.ServiceStarted());
    // The earlier copies left $5A. Reading $00 shows that a new driver process opened a new device
    // with the script's initial registers.
    EXPECT_EQ(later.ReadRegister(PORT_378, REG_DATA), 0x00) << "a new port of the script";
}

TEST_F(TDriverProcessTest, DriverThatDiesOrLosesItsDeviceFailsBatchesNeverHangs) {
    Image("port 378 /scripted/vanishing\n");
    TProgramSystem system(Program());
    TLptPortConnection connection(system);
    ASSERT_TRUE(connection.IsReady());
    // The device disappears after 40 accesses: failing batches read 0 with its error.
    for (int i = 0; i < 40; ++i)
        connection.WriteRegister(PORT_378, REG_DATA, 0x11);
    // The access count sits in the shared registers, so accesses made during construction use it
    // up too and the 40 writes are enough to bring it to 0. Clearing the error makes sure that the
    // code checked below comes from the read and not from a failed write.
    system.SetLastError(0);
    EXPECT_EQ(connection.ReadRegister(PORT_378, REG_DATA), 0);
    EXPECT_EQ(system.GetLastError(), ERROR_DEVICE_NOT_CONNECTED_CODE);
    EXPECT_FALSE(connection.WriteRegister(PORT_378, REG_DATA, 0x22));

    // The id must be taken while the driver lives, since it is read through its socket. SIGKILL
    // cannot be caught, so the driver gets no chance to tell its copies.
    const pid_t agent = AgentPid();
    ASSERT_GT(agent, 0);
    ASSERT_EQ(::kill(agent, SIGKILL), 0);
    const TClock::time_point start = TClock::now();
    EXPECT_EQ(connection.ReadRegister(PORT_378, REG_DATA), 0);
    EXPECT_EQ(system.GetLastError(), ERROR_DEVICE_NOT_CONNECTED_CODE);
    EXPECT_FALSE(connection.WriteRegister(PORT_378, REG_CONTROL, 0x02));
    EXPECT_LT(TClock::now() - start, 1s) << "a dead driver answers at once";
}

TEST_F(TDriverProcessTest, StartErrorsNameTheirCause) {
    // Each image leads to a different failure: a path unknown to the script fails with ENOENT,
    // /scripted/denied with EACCES on opening, /scripted/busy with ENXIO on claiming. The
    // connection must report the matching Windows error code.
    const struct {
        const char* Name;
        std::string Image;
        DWORD Error;
    } cases[] = {
        {"no such device", "port 378 /dev/verdan-no-such-parport\n", ERROR_FILE_NOT_FOUND_CODE},
        {"device the user may not open", "port 378 /scripted/denied\n", ERROR_ACCESS_DENIED_CODE},
        {"port another driver holds", "port 378 /scripted/busy\n", ERROR_BUSY_CODE},
        {"no port at the address", "port 3BC real\n", ERROR_FILE_NOT_FOUND_CODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Image(c.Image);
        TProgramSystem system(Program());
        TLptPortConnection connection(system);
        EXPECT_FALSE(connection.IsReady());
        EXPECT_EQ(system.GetLastError(), c.Error);
        // A failed start must leave no socket behind, or the next round could find it.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Socket())));
    }

    // A good start afterwards forgets the failure.
    Image("port 378 /scripted/ok\n");
    {
        TProgramSystem system(Program());
        TLptPortConnection connection(system);
        EXPECT_TRUE(connection.IsReady());
    }
    // The driver from the block above may still be serving out its idle time. It has to be ended
    // and its socket gone, or the next copy would connect to it and be ready without needing the
    // program.
    fs::remove(FRoot / "program" / DRIVER_PROGRAM_NAME);
    if (const pid_t agent = AgentPid(); agent > 0)
        ::kill(agent, SIGTERM);
    ASSERT_TRUE(SocketGoneWithin(3s));
    TProgramSystem system(Program());
    TLptPortConnection connection(system);
    EXPECT_FALSE(connection.IsReady());
    EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND_CODE) << "the driver program is missing";
}

TEST_F(TDriverProcessTest, OtherUsersCannotReachTheDriver) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Image("port 378 /scripted/ok\n");
    TProgramSystem system(Program());
    TLptPortConnection connection(system);
    ASSERT_TRUE(connection.IsReady());
    // The child leaves through _exit, so it neither runs the fixture's teardown nor reports test
    // results a second time. Its codes: 0 the connect failed, 1 it succeeded, 3 the change of user
    // failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid the process no longer has the right to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket().c_str());
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning just for a normal exit, so that is tested first. Code 3 fails
    // here too, as nothing was shown about another user.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user connected";
}

} // namespace
