// The Linux stand-in: its service manager, its driver with the virtual port, and the port
// connection running on it. Each test gets a private runtime folder of its own.
#include "linux_system.h"
#include "lptio.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lptio;
namespace fs = std::filesystem;

namespace {

// A user other than the one running the tests; giving a file to them needs root.
uid_t OtherUser() {
    // The result differs from the effective user whoever runs the tests: user 65534 gets 65533,
    // and anyone else gets 65534. The number need not belong to an existing account, since chown
    // takes plain ids.
    return ::geteuid() == 65534 ? 65533 : 65534;
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body,
// ahead of any set-up. Inside a helper or lambda it would leave just that function and the test
// would run on.
#define SKIP_UNLESS_ROOT()                                                                                   \
    if (!RunningAsRoot())                                                                                    \
    GTEST_SKIP() << "skipped: needs root (only root can give a file to another user)"

// The stand-in as the program uses it, with the program's folder movable and a count of the
// service-manager look-ups.
class TProgramSystem : public TLinuxSystem {
  public:
    // Empty means the real answer of the base class is used. A test sets it to a path inside a
    // temporary folder to choose where the driver image is looked for.
    std::string ModuleFileName;
    // Stays 0 when a connection finds the device already open to it, because the service manager's
    // library is then not needed.
    int LibraryLoads = 0;

    std::string GetModuleFileNameA() override {
        return ModuleFileName.empty() ? TLinuxSystem::GetModuleFileNameA() : ModuleFileName;
    }
    TModule LoadLibraryA(const char* fileName) override {
        // Counted before the call is passed on, so a load that fails counts as a look-up too.
        ++LibraryLoads;
        return TLinuxSystem::LoadLibraryA(fileName);
    }
};

// The service entry points of the stand-in's ADVAPI32.DLL.
struct TServices {
    // Module is loaded in the initializer list because the look-ups in the body need it. The names
    // must be spelled exactly as the library exports them, since an unknown name gives a null
    // pointer.
    explicit TServices(TSystemApi& system) : System(system), Module(system.LoadLibraryA("ADVAPI32.DLL")) {
        OpenSCManager = reinterpret_cast<TOpenSCManagerA>(system.GetProcAddress(Module, "OpenSCManagerA"));
        CloseServiceHandle =
            reinterpret_cast<TCloseServiceHandle>(system.GetProcAddress(Module, "CloseServiceHandle"));
        CreateService = reinterpret_cast<TCreateServiceA>(system.GetProcAddress(Module, "CreateServiceA"));
        StartService = reinterpret_cast<TStartServiceA>(system.GetProcAddress(Module, "StartServiceA"));
        OpenService = reinterpret_cast<TOpenServiceA>(system.GetProcAddress(Module, "OpenServiceA"));
        DeleteService = reinterpret_cast<TDeleteService>(system.GetProcAddress(Module, "DeleteService"));
    }
    // The system is held by reference and used here once more, so it has to outlive this object.
    // The tests declare it first for that reason.
    ~TServices() { System.FreeLibrary(Module); }

    // Registers the driver under its usual name, to be started on demand. The image is not
    // examined at this point: an absent or malformed file still gets a registration, and
    // StartService is the call that reports it. A result of 0 means failure, with the reason in
    // the system's last error.
    TSCHandle Register(TSCHandle manager, const std::string& imagePath) const {
        return CreateService(manager, SERVICE_NAME, SERVICE_DISPLAY_NAME, SERVICE_ALL_ACCESS_RIGHTS,
                             SERVICE_KERNEL_DRIVER_TYPE, SERVICE_DEMAND_START_TYPE,
                             SERVICE_ERROR_NORMAL_CONTROL, imagePath.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr);
    }

    TSystemApi& System;
    TModule Module;
    TOpenSCManagerA OpenSCManager;
    TCloseServiceHandle CloseServiceHandle;
    TCreateServiceA CreateService;
    TStartServiceA StartService;
    TOpenServiceA OpenService;
    TDeleteService DeleteService;
};

// The smallest useful image: the signature line, then one line for each port, its base in
// hexadecimal without a prefix. This one declares $378, so Present378 is true and the other two
// are false.
std::string DefaultImage() {
    return std::string(DRIVER_IMAGE_SIGNATURE) + "\nport 378\n";
}

// Opening the stream truncates an existing file in place, so its inode and permissions stay as
// they were. A new file gets its mode from the umask, which is why callers that need an exact mode
// set it afterwards.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened yields an empty string rather than an error, so a comparison with
// expected text fails in the test itself.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points both XDG variables into a new temporary folder for the length of one test and puts them
// back afterwards. The environment belongs to the whole process, so tests of this fixture must not
// run in parallel threads.
class TVirtualPortTest : public ::testing::Test {
  protected:
    // The old values are copied into strings before setenv runs, because the pointer from getenv
    // may no longer be valid after the variable changes.
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal. The folder it creates has mode 0700.
        char root[] = "/tmp/verdan-test-XXXXXX";
        ASSERT_NE(::mkdtemp(root), nullptr);
        FRoot = root;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            FOldRuntime = old;
        UseRuntime(FRoot);
        // No user image of whoever runs the tests takes the place of the test's own.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            FOldConfig = old;
        ::setenv("XDG_CONFIG_HOME", (FRoot / "config").c_str(), 1);
    }
    // Runs after the locals of the test body are gone, so the connections declared there have
    // already been closed. An unset variable is unset again instead of being left as an empty
    // string, which is a different state.
    void TearDown() override {
        if (FOldRuntime)
            ::setenv("XDG_RUNTIME_DIR", FOldRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        if (FOldConfig)
            ::setenv("XDG_CONFIG_HOME", FOldConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // The overload with an error code does not throw on a file system error, so a leftover
        // that cannot be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(FRoot, ignored);
    }

    // Affects what is opened from now on. A connection that is already running keeps the port it
    // opened, which lets a test hold ports in several runtime folders at once.
    void UseRuntime(const fs::path& runtime) { ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1); }
    // This path and the two below are built on FRoot, not on the current runtime folder. Tests
    // that switch to a subfolder with UseRuntime have to build their own paths.
    fs::path Folder() const { return FRoot / "verdan"; }
    fs::path Registration() const { return Folder() / (std::string(SERVICE_NAME) + SERVICE_FILE_SUFFIX); }
    fs::path PortFile() const { return Folder() / VIRTUAL_PORT_FILE_NAME; }

    // A folder with a driver image in it, for a program said to run from there.
    fs::path ProgramFolder(const std::string& name, const std::optional<std::string>& image) {
        // Without an image the folder is still created but holds no driver file, which is how the
        // tests produce a start that finds nothing.
        const fs::path folder = FRoot / name;
        fs::create_directories(folder);
        if (image)
            WriteFile(folder / DRIVER_FILE_NAME, *image);
        return folder;
    }

    void ExpectFolderRefused(const std::string& name,
                             const std::function<void(const fs::path& folder, const fs::path& root)>& plant);
    // Declared here and defined beside its tests further down. An incomplete type is enough for
    // the return type of a declaration.
    struct TLivePort;
    TLivePort StartLivePort(TProgramSystem& system, std::optional<TLptPortConnection>& connection);
    void ExpectPlantedPortReplaced(const std::string& name,
                                   const std::function<void(const fs::path& port)>& plant);

    fs::path FRoot;
    std::optional<std::string> FOldRuntime;
    // Numbers the runtime folders of the two Expect helpers: the first case of a test uses case-1,
    // the next case-2. A driver left running by one case is therefore out of reach of the next.
    int FCases = 0;
    std::optional<std::string> FOldConfig;
};

// Uses lstat so that a symbolic link fails the test even when its target would pass. The mode must
// be exactly 0600; both 0640 and 0400 are refused.
bool IsPrivateRegularFile(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 0777) == 0600;
}

} // namespace

// Does without the fixture, as nothing is created on disk, and so saves and restores the variable
// itself.
TEST(PrivateFolder, FollowsTheRuntimeFolderOrFallsBack) {
    const std::optional<std::string> old = std::getenv("XDG_RUNTIME_DIR")
                                               ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR"))
                                               : std::nullopt;
    // The user id keeps the fallback folders of different users apart: user 1000 gets
    // /tmp/verdan-1000.
    const std::string fallback = "/tmp/verdan-" + std::to_string(::geteuid());
    struct TCase {
        const char* Runtime;
        std::string Folder;
    };
    // An empty value and a relative path count as unset, so they lead to the same fallback. The
    // last row has no leading slash and would otherwise depend on the current directory.
    const TCase cases[] = {{"/run/user/1000", "/run/user/1000/verdan"},
                           {nullptr, fallback},
                           {"", fallback},
                           {"run/user", fallback}};
    for (const auto& c : cases) {
        if (c.Runtime)
            ::setenv("XDG_RUNTIME_DIR", c.Runtime, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(PrivateFolderPath(), c.Folder) << (c.Runtime ? c.Runtime : "unset");
    }
    if (old)
        ::setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(TVirtualPortTest, FirstConnectionRegistersAndStartsTheDriver) {
    {
        // The inner scope ends the first connection before the second begins. Its destructor
        // removes the registration, and the lines after the block look at what is left.
        TProgramSystem system;
        TLptPortConnection connection(system);
        ASSERT_TRUE(connection.IsReady());
        EXPECT_TRUE(connection.ServiceStarted());
        EXPECT_FALSE(connection.Present3BC());
        EXPECT_TRUE(connection.Present378());
        EXPECT_FALSE(connection.Present278());
        EXPECT_TRUE(IsPrivateRegularFile(Registration()));
        EXPECT_TRUE(IsPrivateRegularFile(PortFile()));
        // Mode 0700. Any permission for group or others would make the service manager refuse the
        // folder later.
        EXPECT_EQ(fs::status(Folder()).permissions(), fs::perms::owner_all);

        EXPECT_TRUE(connection.WriteRegister(PORT_378, REG_CONTROL, 0x0B));
        EXPECT_EQ(connection.ReadRegister(PORT_378, REG_CONTROL), 0x0B);
        // The status register is not a latch: it reads 0x7F whatever was written to the control
        // register.
        EXPECT_EQ(connection.ReadRegister(PORT_378, REG_STATUS), 0x7F);
    }
    // The registration is gone, the driver runs on with its port: the next run opens it.
    EXPECT_FALSE(fs::exists(Registration()));
    TProgramSystem system;
    TLptPortConnection connection(system);
    EXPECT_TRUE(connection.IsReady());
    EXPECT_FALSE(connection.ServiceStarted());
    // A running driver's device opens at the first try, so the path through ADVAPI32.DLL is not
    // taken at all.
    EXPECT_EQ(system.LibraryLoads, 0);
    // The value written by the first connection is still there, which shows that the register
    // state belongs to the port file and not to a connection.
    EXPECT_EQ(connection.ReadRegister(PORT_378, REG_CONTROL), 0x0B);
}

TEST_F(TVirtualPortTest, SecondProcessOpensTheDeviceAndSharesTheRegisters) {
    TProgramSystem system;
    TLptPortConnection first(system);
    ASSERT_TRUE(first.IsReady());
    // Written before the fork, so the child can find it only through the shared port and not
    // through anything it does itself.
    first.WriteRegister(PORT_378, REG_DATA, 0x5A);

    // The child inherits a copy of `first` but leaves through _exit, which runs no destructors. A
    // normal return would destroy that copy and take away the registration the parent still holds.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second copy of the program: report what it found through the exit status.
        int faults = 0;
        {
            // A fresh system starts its count of look-ups at 0, while the inherited one has
            // already loaded the library for `first`. The scope closes the connection before
            // _exit, which would skip its destructor.
            TProgramSystem second;
            TLptPortConnection connection(second);
            // Each finding has its own bit, so several can be reported together: not ready and
            // wrong data give 1 + 8 = 9.
            faults |= connection.IsReady() ? 0 : 1;
            faults |= connection.ServiceStarted() ? 2 : 0;
            faults |= second.LibraryLoads == 0 ? 0 : 4;
            faults |= connection.ReadRegister(PORT_378, REG_DATA) == 0x5A ? 0 : 8;
            connection.WriteRegister(PORT_378, REG_CONTROL, 0x0E);
        }
        ::_exit(faults);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to decode, so this has to hold before
    // WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not ready, 2: started the service, 4: looked for the "
                                         "service manager, 8: did not read the first copy's data";
    EXPECT_EQ(first.ReadRegister(PORT_378, REG_CONTROL), 0x0E);
    EXPECT_EQ(first.ReadRegister(PORT_378, REG_DATA), 0x5A);
    // The child's connection did not start the service, so closing it must leave the registration
    // of the first one in place.
    EXPECT_TRUE(fs::exists(Registration()));
}

TEST_F(TVirtualPortTest, MissingDriverImageLeavesTheConnectionNotReady) {
    const fs::path program = ProgramFolder("elsewhere", std::nullopt);
    TProgramSystem system;
    // The image is looked for beside the program file. That file itself need not exist, since only
    // its path is used here.
    system.ModuleFileName = (program / "verdan").string();
    {
        TLptPortConnection connection(system);
        EXPECT_FALSE(connection.IsReady());
        EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND_CODE);
        // True although the driver could not be brought up: the connection did register the
        // service, and it therefore has the registration to remove at its end.
        EXPECT_TRUE(connection.ServiceStarted());
        // Has to be read while the connection lives, because its destructor deletes the
        // registration.
        const std::string registration = ReadFile(Registration());
        EXPECT_NE(registration.find((program / DRIVER_FILE_NAME).string()), std::string::npos)
            << registration;
    }
    EXPECT_FALSE(fs::exists(Registration()));
    EXPECT_FALSE(fs::exists(PortFile()));
}

// The private folder planted by `plant` makes the service manager refuse to open: nothing is
// registered or brought up anywhere under the runtime folder.
void TVirtualPortTest::ExpectFolderRefused(
    const std::string& name, const std::function<void(const fs::path&, const fs::path&)>& plant) {
    SCOPED_TRACE(name);
    // A new root for each case, so the entries found at the end can only come from this case.
    const fs::path root = FRoot / ("case-" + std::to_string(++FCases));
    fs::create_directory(root);
    UseRuntime(root);
    plant(root / "verdan", root);

    TProgramSystem system;
    {
        TLptPortConnection connection(system);
        EXPECT_FALSE(connection.IsReady());
        // What start-up reports is the second open's error, not the manager's.
        EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND_CODE);
        EXPECT_FALSE(connection.ServiceStarted());
    }
    // Asks the service manager directly, since the connection above hides its error behind that of
    // the second open.
    TServices services(system);
    EXPECT_EQ(services.OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS_RIGHTS), 0u);
    EXPECT_EQ(system.GetLastError(), ERROR_ACCESS_DENIED_CODE);

    // Looks for the service name anywhere in a file name, so a leftover with something added to
    // the name is found too. The iterator does not follow directory links, but a link target
    // inside the root is walked in its own right.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().find(SERVICE_NAME), std::string::npos) << entry.path();
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_NE(entry.path().filename(), VIRTUAL_PORT_FILE_NAME) << entry.path();
}

TEST_F(TVirtualPortTest, UnusablePrivateFolderDeniesTheServiceManager) {
    // The target has the right owner and mode 0700, so the link itself is the sole reason for the
    // refusal.
    ExpectFolderRefused("a link to a private folder", [](const fs::path& folder, const fs::path& root) {
        fs::create_directory(root / "real");
        fs::permissions(root / "real", fs::perms::owner_all);
        fs::create_directory_symlink(root / "real", folder);
    });
    // Mode 0755, a common default for new folders. It is set explicitly because the mode given by
    // create_directory depends on the umask.
    ExpectFolderRefused("a folder open to group and others", [](const fs::path& folder, const fs::path&) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    });
    // Mode 0703: the group has no access here, so the permissions of others must be looked at
    // separately.
    ExpectFolderRefused("a folder others may write to", [](const fs::path& folder, const fs::path&) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
    });
    ExpectFolderRefused("a file in its place",
                        [](const fs::path& folder, const fs::path&) { WriteFile(folder, "x"); });
}

TEST_F(TVirtualPortTest, AsRootFolderOfAnotherUserDeniesTheServiceManager) {
    SKIP_UNLESS_ROOT();
    // The mode is right and just the owner is wrong. Root can enter any folder, so the kernel
    // would not refuse this one; the refusal has to come from comparing the owner.
    ExpectFolderRefused("a folder of another user", [](const fs::path& folder, const fs::path&) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        ASSERT_EQ(::chown(folder.c_str(), OtherUser(), OtherUser()), 0) << "cannot give the folder away";
    });
}

TEST_F(TVirtualPortTest, ServiceManagerKeepsItsRegistrations) {
    TProgramSystem system;
    TServices services(system);
    const std::string image = (ProgramFolder("program", DefaultImage()) / DRIVER_FILE_NAME).string();

    const TSCHandle manager = services.OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS_RIGHTS);
    ASSERT_NE(manager, 0u);
    EXPECT_EQ(services.OpenService(manager, SERVICE_NAME, SERVICE_ALL_ACCESS_RIGHTS), 0u);
    EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST_CODE);

    const TSCHandle service = services.Register(manager, image);
    ASSERT_NE(service, 0u);
    EXPECT_EQ(services.Register(manager, image), 0u);
    EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_EXISTS_CODE);
    // The same service name in capitals collides with the existing registration, so names are
    // compared without regard to case.
    EXPECT_EQ(services.CreateService(manager, "LPTWDMIO", "x", 0, 1, 3, 1, image.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_EXISTS_CODE);
    // A registration is a file named after its service. A name with a path separator would reach
    // outside the private folder and is refused as invalid.
    EXPECT_EQ(services.CreateService(manager, "../escape", "x", 0, 1, 3, 1, image.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(system.GetLastError(), ERROR_INVALID_NAME_CODE);

    // Registering alone does not bring up the device; it cannot be opened until StartService has
    // succeeded.
    EXPECT_EQ(system.CreateFileA(DEVICE_NAME, GENERIC_READ_WRITE, FILE_SHARE_READ_WRITE, nullptr,
                                 OPEN_EXISTING_DISPOSITION, FILE_ATTRIBUTE_NORMAL_FLAG, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND_CODE);

    EXPECT_EQ(services.StartService(service, 0, nullptr), 1);
    EXPECT_EQ(services.StartService(service, 0, nullptr), 0);
    EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_ALREADY_RUNNING_CODE);

    // A second handle to the same service, opened under a different spelling. Deleting through it
    // must also affect the first handle.
    const TSCHandle again = services.OpenService(manager, "LptWdmIo", SERVICE_ALL_ACCESS_RIGHTS);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(services.DeleteService(again), 1);
    EXPECT_EQ(services.OpenService(manager, SERVICE_NAME, SERVICE_ALL_ACCESS_RIGHTS), 0u);
    EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST_CODE);
    // The first handle is still valid, but its service is deleted. That is reported ahead of the
    // fact that the driver is still running.
    EXPECT_EQ(services.StartService(service, 0, nullptr), 0);
    EXPECT_EQ(system.GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE_CODE);

    // No stop request was sent: the device opens after the registration is gone.
    const THandle device = system.CreateFileA(DEVICE_NAME, GENERIC_READ_WRITE, FILE_SHARE_READ_WRITE, nullptr,
                                              OPEN_EXISTING_DISPOSITION, FILE_ATTRIBUTE_NORMAL_FLAG, 0);
    EXPECT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(system.CloseHandle(device));

    // Deleting a service does not close its handles, so both handles to it still have to be
    // closed, each once.
    EXPECT_EQ(services.CloseServiceHandle(again), 1);
    EXPECT_EQ(services.CloseServiceHandle(service), 1);
    EXPECT_EQ(services.CloseServiceHandle(manager), 1);
    // A closed handle is rejected both when closed again and when used as the manager for a
    // look-up.
    EXPECT_EQ(services.CloseServiceHandle(manager), 0);
    EXPECT_EQ(system.GetLastError(), ERROR_INVALID_HANDLE_CODE);
    EXPECT_EQ(services.OpenService(manager, SERVICE_NAME, SERVICE_ALL_ACCESS_RIGHTS), 0u);
    EXPECT_EQ(system.GetLastError(), ERROR_INVALID_HANDLE_CODE);
}

TEST_F(TVirtualPortTest, LibraryAndEntryPointLookUps) {
    TLinuxSystem system;
    // Lower case here and upper case in TServices: the library is found under either spelling.
    const TModule module = system.LoadLibraryA("advapi32.dll");
    ASSERT_NE(module, 0u);
    EXPECT_EQ(system.GetProcAddress(module, "OpenSCManagerW"), nullptr);
    EXPECT_EQ(system.GetLastError(), ERROR_PROC_NOT_FOUND_CODE);
    EXPECT_TRUE(system.FreeLibrary(module));
    // A name that does exist, so the failure comes from the freed module. The error code tells the
    // two apart: unknown module here, unknown entry point above.
    EXPECT_EQ(system.GetProcAddress(module, "OpenSCManagerA"), nullptr);
    EXPECT_EQ(system.GetLastError(), ERROR_MOD_NOT_FOUND_CODE);
    EXPECT_EQ(system.LoadLibraryA("KERNEL32.DLL"), 0u);
    EXPECT_EQ(system.GetLastError(), ERROR_MOD_NOT_FOUND_CODE);

    TOsVersionInfo version{};
    // The Win32 call expects the caller to fill in the structure's size before calling.
    version.dwOSVersionInfoSize = sizeof version;
    EXPECT_TRUE(system.GetVersionExA(&version));
    EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
}

TEST_F(TVirtualPortTest, DriverImagesDeclareThePortsOrAreRefused) {
    struct TCase {
        const char* Name;
        std::optional<std::string> Image; // none: no file at all
        // 0 means that the driver must start. Present is compared in that case only, so refused
        // images leave it empty.
        DWORD StartError;
        std::array<bool, 3> Present; // $3BC, $378, $278
    };
    const std::string sig = DRIVER_IMAGE_SIGNATURE;
    // The format is strict: an exact signature line, then lines of the form "port 378" with
    // nothing before or after. Only the final line break is optional. In the binary row the length
    // 8 is passed explicitly because the text contains zero bytes, and the literal is split
    // because the E of ELF would otherwise be read as part of the hexadecimal escape.
    const TCase cases[] = {
        {"one port", DefaultImage(), 0, {false, true, false}},
        {"two ports, no final line break", sig + "\nport 3bc\nport 278", 0, {true, false, true}},
        {"no port", sig + "\n", 0, {false, false, false}},
        {"missing", std::nullopt, ERROR_FILE_NOT_FOUND_CODE, {}},
        {"empty", "", ERROR_BAD_EXE_FORMAT_CODE, {}},
        {"other signature",
         "LPTWDMIO virtual parallel port driver 2\nport 378\n",
         ERROR_BAD_EXE_FORMAT_CODE,
         {}},
        {"not a standard base", sig + "\nport 379\n", ERROR_BAD_EXE_FORMAT_CODE, {}},
        {"base with prefix", sig + "\nport 0x378\n", ERROR_BAD_EXE_FORMAT_CODE, {}},
        {"trailing space", sig + "\nport 378 \n", ERROR_BAD_EXE_FORMAT_CODE, {}},
        {"port twice", sig + "\nport 378\nport 378\n", ERROR_BAD_EXE_FORMAT_CODE, {}},
        {"blank line", sig + "\n\nport 378\n", ERROR_BAD_EXE_FORMAT_CODE, {}},
        {"carriage returns", sig + "\r\nport 378\r\n", ERROR_BAD_EXE_FORMAT_CODE, {}},
        {"binary",
         std::string("\x7F"
                     "ELF\0\0\x01\x02",
                     8),
         ERROR_BAD_EXE_FORMAT_CODE,
         {}},
        {"too large", sig + "\n" + std::string(8192, 'p'), ERROR_BAD_EXE_FORMAT_CODE, {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        // Deleting a service does not stop its driver, so with a shared runtime folder the next
        // case would find the port of the one before it.
        const fs::path runtime = FRoot / ("runtime" + std::to_string(i));
        fs::create_directory(runtime);
        UseRuntime(runtime);
        const fs::path image = ProgramFolder("program" + std::to_string(i), c.Image) / DRIVER_FILE_NAME;

        TProgramSystem system;
        TServices services(system);
        const TSCHandle manager = services.OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS_RIGHTS);
        const TSCHandle service = services.Register(manager, image.string());
        ASSERT_NE(service, 0u);
        const int started = services.StartService(service, 0, nullptr);
        EXPECT_EQ(started, c.StartError == 0 ? 1 : 0);
        if (!started) {
            // Read straight after the start, before the clean-up calls below can set another
            // error.
            EXPECT_EQ(system.GetLastError(), c.StartError);
        }
        services.DeleteService(service);
        services.CloseServiceHandle(service);
        services.CloseServiceHandle(manager);
        if (started) {
            // The registration is already deleted, so the connection must open the running driver
            // and not start one. It is ready even for the image without ports: being ready means
            // that the device opened, not that a port is present.
            TLptPortConnection connection(system);
            EXPECT_TRUE(connection.IsReady());
            EXPECT_FALSE(connection.ServiceStarted());
            // The extra parentheses keep the commas inside the braces from being taken as
            // separators of macro arguments.
            EXPECT_EQ((std::array<bool, 3>{connection.Present3BC(), connection.Present378(),
                                           connection.Present278()}),
                      c.Present);
        } else {
            // A refused image must be rejected before anything is published, otherwise a later run
            // would take the port file for a running driver.
            EXPECT_FALSE(fs::exists(runtime / "verdan" / VIRTUAL_PORT_FILE_NAME));
        }
    }
}

TEST_F(TVirtualPortTest, ImageThatIsAFolderIsNoDriver) {
    const fs::path program = ProgramFolder("program", std::nullopt);
    // The path exists, so the error is a bad format and not a file that was not found.
    fs::create_directory(program / DRIVER_FILE_NAME);
    TProgramSystem system;
    TServices services(system);
    const TSCHandle manager = services.OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS_RIGHTS);
    const TSCHandle service = services.Register(manager, (program / DRIVER_FILE_NAME).string());
    EXPECT_EQ(services.StartService(service, 0, nullptr), 0);
    EXPECT_EQ(system.GetLastError(), ERROR_BAD_EXE_FORMAT_CODE);
    services.CloseServiceHandle(service);
    services.CloseServiceHandle(manager);
}

TEST_F(TVirtualPortTest, DeviceOpensOnlyByItsNameWhileTheDriverRuns) {
    TProgramSystem system;
    const auto open = [&](const char* name) {
        return system.CreateFileA(name, GENERIC_READ_WRITE, FILE_SHARE_READ_WRITE, nullptr,
                                  OPEN_EXISTING_DISPOSITION, FILE_ATTRIBUTE_NORMAL_FLAG, 0);
    };
    EXPECT_EQ(open(DEVICE_NAME), INVALID_HANDLE_VALUE);
    EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND_CODE);

    TLptPortConnection connection(system);
    ASSERT_TRUE(connection.IsReady());
    // The bare device name without its prefix is refused as well, and so is a real Linux device
    // path: names are not passed on to the file system.
    for (const char* other : {"\\\\.\\LPT1", "/dev/port", "LptAccessAgent", ""}) {
        // Cleared first, because the expected code is the one the previous attempt left behind.
        system.SetLastError(0);
        EXPECT_EQ(open(other), INVALID_HANDLE_VALUE) << other;
        EXPECT_EQ(system.GetLastError(), ERROR_FILE_NOT_FOUND_CODE) << other;
    }
    EXPECT_EQ(open(nullptr), INVALID_HANDLE_VALUE);

    // Handles stay apart and each closes once.
    const THandle a = open(DEVICE_NAME);
    // The device name is matched without regard to case.
    const THandle b = open("\\\\.\\lptaccessagent");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    EXPECT_TRUE(system.CloseHandle(a));
    EXPECT_FALSE(system.CloseHandle(a));
    EXPECT_EQ(system.GetLastError(), ERROR_INVALID_HANDLE_CODE);
    // One pair is two bytes, a register name and a value; the same buffer serves as input and
    // output.
    TPortPair pair{0x20, 0};
    DWORD returned = 0;
    EXPECT_FALSE(system.DeviceIoControl(a, IOCTL_READ_PORTS, &pair, 2, &pair, 2, &returned, nullptr));
    EXPECT_EQ(system.GetLastError(), ERROR_INVALID_HANDLE_CODE);
    EXPECT_TRUE(system.CloseHandle(b));
}

TEST_F(TVirtualPortTest, DeviceControlRefusesWhatIsNoTransfer) {
    TProgramSystem system;
    TLptPortConnection connection(system);
    ASSERT_TRUE(connection.IsReady());
    const THandle device = system.CreateFileA(DEVICE_NAME, GENERIC_READ_WRITE, FILE_SHARE_READ_WRITE, nullptr,
                                              OPEN_EXISTING_DISPOSITION, FILE_ATTRIBUTE_NORMAL_FLAG, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    // Two pairs of name and value: 0x20 names the data register of $378 and 0x22 its control
    // register.
    std::uint8_t in[4] = {0x20, 0, 0x22, 0};
    std::uint8_t out[4] = {};
    struct TCase {
        const char* Name;
        THandle Device;
        DWORD Code;
        void* In;
        DWORD InSize;
        void* Out;
        DWORD OutSize;
        DWORD Error;
    };
    // Each row breaks one condition of a transfer: an open device handle, a known code, two
    // buffers that are not null, and sizes that are equal, even and not zero.
    const TCase cases[] = {
        {"unknown handle", 0x7777, IOCTL_READ_PORTS, in, 2, out, 2, ERROR_INVALID_HANDLE_CODE},
        {"invalid handle", INVALID_HANDLE_VALUE, IOCTL_READ_PORTS, in, 2, out, 2, ERROR_INVALID_HANDLE_CODE},
        {"other code", device, 0x220054, in, 2, out, 2, ERROR_INVALID_FUNCTION_CODE},
        {"no input", device, IOCTL_READ_PORTS, nullptr, 2, out, 2, ERROR_INVALID_PARAMETER_CODE},
        {"no output", device, IOCTL_WRITE_PORTS, in, 2, nullptr, 2, ERROR_INVALID_PARAMETER_CODE},
        {"empty", device, IOCTL_READ_PORTS, in, 0, out, 0, ERROR_INVALID_PARAMETER_CODE},
        {"odd size", device, IOCTL_WRITE_PORTS, in, 3, out, 3, ERROR_INVALID_PARAMETER_CODE},
        {"sizes differ", device, IOCTL_READ_PORTS, in, 2, out, 4, ERROR_INVALID_PARAMETER_CODE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        DWORD returned = 0;
        system.SetLastError(0);
        EXPECT_FALSE(
            system.DeviceIoControl(c.Device, c.Code, c.In, c.InSize, c.Out, c.OutSize, &returned, nullptr));
        EXPECT_EQ(system.GetLastError(), c.Error);
        // The value byte of the first output pair is still 0, so a refused call has written
        // nothing there.
        EXPECT_EQ(out[1], 0);
    }

    // A transfer that succeeds leaves the last error alone, and may use separate buffers.
    connection.WriteRegister(PORT_378, REG_CONTROL, 0x0C);
    // An arbitrary marker that no call here would set, so finding it afterwards proves that the
    // last error was not touched.
    system.SetLastError(4242);
    DWORD returned = 0;
    EXPECT_TRUE(system.DeviceIoControl(device, IOCTL_READ_PORTS, in, 4, out, 4, &returned, nullptr));
    EXPECT_EQ(system.GetLastError(), 4242u);
    // Counted in bytes, not pairs: two pairs give 4.
    EXPECT_EQ(returned, 4u);
    // The names are copied to the output along with the values. Data is 0x00 because nothing has
    // written it, and control is the 0x0C from above.
    EXPECT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}),
              (std::array<std::uint8_t, 4>{0x20, 0x00, 0x22, 0x0C}));
    // The count pointer may be null, and the input buffer may serve as the output.
    EXPECT_TRUE(system.DeviceIoControl(device, IOCTL_WRITE_PORTS, in, 2, in, 2, nullptr, nullptr));
    EXPECT_EQ(system.GetLastError(), 4242u);
    system.CloseHandle(device);
}

TEST_F(TVirtualPortTest, EveryRegisterNameByteActsLikeTheHardware) {
    TProgramSystem system;
    TLptPortConnection connection(system);
    ASSERT_TRUE(connection.IsReady());

    // What the port holds, by I/O address: only the latches of the present base $378 keep
    // what was written.
    std::array<int, 0x400> model{};
    // An address without a present port reads 0xFF, and writes to it have no effect.
    model.fill(0xFF);
    model[0x378] = 0x00;
    // The status register cannot be written, so its entry stays 0x7F throughout.
    model[0x379] = 0x7F;
    model[0x37A] = 0x00;
    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<std::uint8_t>(code);
        const std::uint16_t address = DecodeRegisterAddress(byte);
        // XOR with a constant gives every code a different value, so a write that lands in the
        // wrong latch shows up. Code 0x28 writes 0x8D, for example.
        const auto value = static_cast<std::uint8_t>(code ^ 0xA5);
        // With 0 as the register, the first argument is the whole name byte. The write succeeds
        // even where no latch exists to take the value.
        EXPECT_TRUE(connection.WriteRegister(byte, 0, value)) << code;
        if (address == 0x378 || address == 0x37A)
            model[address] = value;
        // Reading all codes after each write would take 65536 reads. Steps of 17 pick 16 codes,
        // 0x00, 0x11 and so on up to 0xFF.
        for (int check = 0; check < 256; check += 17) {
            const auto checked = static_cast<std::uint8_t>(check);
            ASSERT_EQ(connection.ReadRegister(checked, 0), model[DecodeRegisterAddress(checked)])
                << "after writing code " << code << ", code " << check;
        }
    }

    // One batch of every name byte reads the same as the single reads.
    std::vector<TPortPair> batch(256);
    for (int code = 0; code < 256; ++code)
        batch[code] = {static_cast<std::uint8_t>(code), 0x42};
    ASSERT_TRUE(connection.ReadBatch(batch.data(), 256));
    for (int code = 0; code < 256; ++code) {
        EXPECT_EQ(batch[code].Code, code);
        EXPECT_EQ(batch[code].Value, model[DecodeRegisterAddress(static_cast<std::uint8_t>(code))]) << code;
    }
    // A write batch takes its pairs in order: the last write to a latch stays.
    for (int code = 0; code < 256; ++code)
        batch[code].Value = static_cast<std::uint8_t>(code);
    ASSERT_TRUE(connection.WriteBatch(batch.data(), 256));
    // Each pair writes its own code, so a latch ends up holding the highest code that names it:
    // 0x28 for data and 0x2A for control.
    EXPECT_EQ(connection.ReadRegister(PORT_378, REG_DATA), 0x28);
    EXPECT_EQ(connection.ReadRegister(PORT_378, REG_CONTROL), 0x2A);
    EXPECT_EQ(connection.ReadRegister(PORT_378, REG_STATUS), 0x7F);
}

// A running port in another runtime folder, as a target worth reaching through a link; what
// is planted at this run's port path must not pass for a running driver, and the other port
// stays untouched.
struct TVirtualPortTest::TLivePort {
    fs::path File;
    // A copy of the file taken after 0x77 was written. Nothing writes to that port on purpose
    // afterwards, so the file must still equal it at the end.
    std::string Bytes;
};

// The connection goes into the caller's optional because it has to stay open while the cases run.
// The runtime variable is left pointing at the other folder, and each case switches to its own.
TVirtualPortTest::TLivePort TVirtualPortTest::StartLivePort(TProgramSystem& system,
                                                            std::optional<TLptPortConnection>& connection) {
    const fs::path otherRuntime = FRoot / "other";
    fs::create_directory(otherRuntime);
    UseRuntime(otherRuntime);
    connection.emplace(system);
    // A function that returns a value cannot use the ASSERT macros, which contain a plain return.
    EXPECT_TRUE(connection->IsReady());
    connection->WriteRegister(PORT_378, REG_DATA, 0x77);
    const fs::path file = otherRuntime / "verdan" / VIRTUAL_PORT_FILE_NAME;
    return {file, ReadFile(file)};
}

void TVirtualPortTest::ExpectPlantedPortReplaced(const std::string& name,
                                                 const std::function<void(const fs::path&)>& plant) {
    SCOPED_TRACE(name);
    const fs::path runtime = FRoot / ("case-" + std::to_string(++FCases));
    // The private folder must already exist with mode 0700. With a wrong mode the service manager
    // would refuse it, and the entry inside would not be put to the test.
    fs::create_directories(runtime / "verdan");
    fs::permissions(runtime / "verdan", fs::perms::owner_all);
    const fs::path port = runtime / "verdan" / VIRTUAL_PORT_FILE_NAME;
    plant(port);
    struct stat planted {};
    // Records the inode of the entry itself, not that of a link's target, for the comparison at
    // the end.
    ASSERT_EQ(::lstat(port.c_str(), &planted), 0);
    UseRuntime(runtime);

    TProgramSystem system;
    TLptPortConnection connection(system);
    ASSERT_TRUE(connection.IsReady());
    // The planted entry did not pass for a running driver: this run started its own.
    EXPECT_TRUE(connection.ServiceStarted());
    // A new port starts at 0x00. The live port holds 0x77, so that value would mean its bytes or
    // its file had been taken over.
    EXPECT_EQ(connection.ReadRegister(PORT_378, REG_DATA), 0x00);
    // If this run had reached the live port through a link, 0x13 would replace the 0x77 that the
    // caller reads back later.
    connection.WriteRegister(PORT_378, REG_DATA, 0x13);
    EXPECT_TRUE(IsPrivateRegularFile(port));
    struct stat now {};
    ASSERT_EQ(::lstat(port.c_str(), &now), 0);
    // A different inode shows that a new file took the path, rather than the old one being
    // repaired and reused.
    EXPECT_NE(now.st_ino, planted.st_ino);
}

TEST_F(TVirtualPortTest, NeverUsesWhatIsPlantedAtThePortPath) {
    TProgramSystem otherSystem;
    std::optional<TLptPortConnection> other;
    const TLivePort live = StartLivePort(otherSystem, other);

    ExpectPlantedPortReplaced("a link to a running port",
                              [&](const fs::path& port) { fs::create_symlink(live.File, port); });
    // The content is that of a sound port, so the mode 0606 is what has to rule it out.
    ExpectPlantedPortReplaced("a whole port file open to others", [&](const fs::path& port) {
        WriteFile(port, live.Bytes);
        fs::permissions(port, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
                                  fs::perms::others_write);
    });
    // Mode 0640: read access for the group is enough to rule the file out, even though nobody else
    // can write to it.
    ExpectPlantedPortReplaced("a whole port file the group may read", [&](const fs::path& port) {
        WriteFile(port, live.Bytes);
        fs::permissions(port, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    });
    ExpectPlantedPortReplaced("a cut-off port file",
                              [&](const fs::path& port) { WriteFile(port, live.Bytes.substr(0, 20)); });
    ExpectPlantedPortReplaced("a file of the right size with another header", [&](const fs::path& port) {
        WriteFile(port, std::string(live.Bytes.size(), 'x'));
    });
    ExpectPlantedPortReplaced("a FIFO",
                              [&](const fs::path& port) { ASSERT_EQ(::mkfifo(port.c_str(), 0600), 0); });

    // Both views of the live port are compared, its register through the open connection and its
    // bytes on disk.
    EXPECT_EQ(other->ReadRegister(PORT_378, REG_DATA), 0x77);
    EXPECT_EQ(ReadFile(live.File), live.Bytes);
}

TEST_F(TVirtualPortTest, AsRootNeverUsesAPortFileOfAnotherUser) {
    SKIP_UNLESS_ROOT();
    TProgramSystem otherSystem;
    std::optional<TLptPortConnection> other;
    const TLivePort live = StartLivePort(otherSystem, other);

    // Content and mode are right and the owner alone is wrong. As root could open the file anyway,
    // the owner has to be compared explicitly.
    ExpectPlantedPortReplaced("a whole port file of another user", [&](const fs::path& port) {
        WriteFile(port, live.Bytes);
        fs::permissions(port, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(::chown(port.c_str(), OtherUser(), OtherUser()), 0) << "cannot give the file away";
    });
    EXPECT_EQ(other->ReadRegister(PORT_378, REG_DATA), 0x77);
}

// Copies that start together over a damaged port file all end up on one port: the check for
// a running port and the publishing of a new one are one step for every process of the user.
TEST_F(TVirtualPortTest, CopiesStartedTogetherOverADamagedPortShareOnePort) {
    // The outcome depends on how the processes are scheduled, so the start is repeated in fresh
    // folders to give a bad interleaving several chances to appear.
    constexpr int ROUNDS = 8;
    constexpr int COPIES = 12;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path runtime = FRoot / ("together" + std::to_string(round));
        fs::create_directories(runtime / "verdan");
        fs::permissions(runtime / "verdan", fs::perms::owner_all);
        // Given mode 0600 below, so the file is ruled out by its content and not by its
        // permissions.
        WriteFile(runtime / "verdan" / VIRTUAL_PORT_FILE_NAME, std::string(48, '\0'));
        fs::permissions(runtime / "verdan" / VIRTUAL_PORT_FILE_NAME,
                        fs::perms::owner_read | fs::perms::owner_write);
        UseRuntime(runtime);

        // Three pipes set the order: closing `go` starts the copies together, each copy reports on
        // `ready` once its connection is built, and closing `check` lets them read the data
        // register. A waiting read ends when the last write end is closed, so each child first
        // closes the write ends it inherited.
        int go[2], ready[2], check[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(check), 0);
        std::vector<pid_t> copies;
        for (int copy = 0; copy < COPIES; ++copy) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::close(go[1]);
                ::close(ready[0]);
                ::close(check[1]);
                char byte;
                (void)!::read(go[0], &byte, 1); // returns when the parent lets all go at once
                int result = 0;
                {
                    // The connection stays open while the copy waits for `check`, so it reads
                    // through the port it found at start-up and not through one opened later.
                    TProgramSystem system;
                    TLptPortConnection connection(system);
                    (void)!::write(ready[1], "r", 1);
                    (void)!::read(check[0], &byte, 1);
                    // 2 means the copy has no port, 0 that it sees the value the parent wrote, and
                    // 1 that it ended up on a different port.
                    result = !connection.IsReady()                                 ? 2
                             : connection.ReadRegister(PORT_378, REG_DATA) == 0x5A ? 0
                                                                                   : 1;
                }
                ::_exit(result);
            }
            copies.push_back(child);
        }
        ::close(go[0]);
        ::close(ready[1]);
        ::close(check[0]);
        ::close(go[1]);
        int started = 0;
        char byte;
        // The parent has closed its own write end of `ready`, so the read returns 0 once no copy
        // holds one any more. A copy that dies early therefore shortens the count instead of
        // blocking the test.
        while (started < COPIES && ::read(ready[0], &byte, 1) == 1)
            ++started;
        ::close(ready[0]);
        {
            // A copy started afterwards writes; every copy of the round must see it.
            TProgramSystem system;
            TLptPortConnection connection(system);
            EXPECT_TRUE(connection.IsReady());
            // Written before `check` is closed, so the value is in place by the time any copy
            // reads it.
            connection.WriteRegister(PORT_378, REG_DATA, 0x5A);
            ::close(check[1]);
            for (const pid_t child : copies) {
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status));
                EXPECT_EQ(WEXITSTATUS(status), 0) << "1: on another port than the others, 2: not ready";
            }
        }
        // Compared after the children have been waited for, so a low count does not leave them
        // behind.
        EXPECT_EQ(started, COPIES);
    }
}

TEST_F(TVirtualPortTest, NeverFollowsALinkPlantedAtTheRegistration) {
    // A registration elsewhere whose image would start fine.
    const std::string image = (ProgramFolder("program", DefaultImage()) / DRIVER_FILE_NAME).string();
    const fs::path elsewhere = FRoot / "elsewhere";
    fs::create_directory(elsewhere);
    UseRuntime(elsewhere);
    {
        TProgramSystem system;
        TServices services(system);
        const TSCHandle manager = services.OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS_RIGHTS);
        // Closing the handle leaves the registration in place; it takes DeleteService to remove
        // it.
        services.CloseServiceHandle(services.Register(manager, image));
        services.CloseServiceHandle(manager);
    }
    UseRuntime(FRoot);
    fs::create_directory(Folder());
    fs::permissions(Folder(), fs::perms::owner_all);
    // The link points to a valid registration of the same name, so following it would succeed and
    // bring up a port.
    fs::create_symlink(elsewhere / "verdan" / Registration().filename(), Registration());

    TProgramSystem system;
    {
        TLptPortConnection connection(system);
        // The link is neither a registration to open nor one to replace: no service, no port.
        EXPECT_FALSE(connection.IsReady());
        EXPECT_FALSE(connection.ServiceStarted());
    }
    // Both the link and its target are left alone: the connection started no service, so it has
    // nothing to clean up.
    EXPECT_TRUE(fs::is_symlink(Registration()));
    EXPECT_TRUE(fs::exists(elsewhere / "verdan" / Registration().filename()));
    EXPECT_FALSE(fs::exists(PortFile()));
}

// Another process of the user damages the port file under a running connection. The
// connection lives on: its transfers fail as those of a failing driver do, and read 0. The
// next connection to start publishes a new, sound port, which the damaged one never reaches.
TEST_F(TVirtualPortTest, PortFileDamagedUnderARunningConnection) {
    struct TCase {
        const char* Name;
        std::function<void(const fs::path& port)> Damage;
    };
    // The cases differ in what happens to the inode the connection has open. It is emptied, loses
    // its name, loses its name to another file, or keeps its name and size with other content. In
    // the last row the size is read before WriteFile truncates the file.
    const TCase cases[] = {
        {"truncated to nothing", [](const fs::path& port) { fs::resize_file(port, 0); }},
        {"removed", [](const fs::path& port) { fs::remove(port); }},
        {"replaced by a file of another kind",
         [](const fs::path& port) {
             // Built under another name in the same folder and moved over the port, so the path
             // changes in one step and the running connection still holds the old file.
             const fs::path other = port.parent_path() / "other";
             WriteFile(other, "not a port\n");
             fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write);
             fs::rename(other, port);
         }},
        {"overwritten in place, size kept",
         [](const fs::path& port) { WriteFile(port, std::string(fs::file_size(port), 'x')); }},
    };
    int index = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path runtime = FRoot / ("damaged" + std::to_string(index++));
        fs::create_directory(runtime);
        UseRuntime(runtime);
        const fs::path port = runtime / "verdan" / VIRTUAL_PORT_FILE_NAME;

        TProgramSystem system;
        TLptPortConnection running(system);
        ASSERT_TRUE(running.IsReady());
        ASSERT_TRUE(running.WriteRegister(PORT_378, REG_CONTROL, 0x0B));
        c.Damage(port);

        // A truncation fails the next access at once; the other damages within a moment.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running.WriteRegister(PORT_378, REG_CONTROL, 0x0B) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The values start at 0x55, so the 0 expected below must have been stored by the failing
        // read.
        TPortPair pairs[] = {{PORT_378 | REG_CONTROL, 0x55}, {PORT_378 | REG_STATUS, 0x55}};
        EXPECT_FALSE(running.ReadBatch(pairs, 2));
        EXPECT_NE(system.GetLastError(), ERROR_SUCCESS_CODE);
        EXPECT_EQ(pairs[0].Value, 0) << "the failing pair reads 0 and ends the batch";
        EXPECT_EQ(running.ReadRegister(PORT_378, REG_STATUS), 0);
        EXPECT_FALSE(running.WriteBatch(pairs, 2));

        TProgramSystem nextSystem;
        // Started while the damaged connection is still open, so it has to judge the port by its
        // file and not by whether someone uses it.
        TLptPortConnection next(nextSystem);
        ASSERT_TRUE(next.IsReady());
        EXPECT_TRUE(next.Present378());
        EXPECT_TRUE(IsPrivateRegularFile(port));
        EXPECT_EQ(next.ReadRegister(PORT_378, REG_STATUS), 0x7F);
        // The damaged port held 0x0B in this register, so 0x00 shows that its state was not
        // carried over.
        EXPECT_EQ(next.ReadRegister(PORT_378, REG_CONTROL), 0x00) << "a new port";
        EXPECT_TRUE(next.WriteRegister(PORT_378, REG_CONTROL, 0x0C));
        // Had the old connection moved to the new port, it would read the 0x0C just written there.
        EXPECT_EQ(running.ReadRegister(PORT_378, REG_CONTROL), 0) << "the damaged connection stays failed";
    }
}
