// The port connection against the recording fake: register names, batches, the probe, and
// what construction and destruction ask of the system, call by call.
#include "fake_system.h"
#include "lptio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lptio;

namespace {

using TLines = std::vector<std::string>;

const std::string OPEN_DEVICE = "CreateFileA(\\\\.\\LptAccessAgent,C0000000,3,3,80)";
// The calls that open each construction in the life cases. The error is cleared just before the
// open, so that whatever is found afterwards comes from that open.
const std::string START_OF_CREATE[] = {"GetVersionExA(148)", "SetLastError(0)", OPEN_DEVICE};
const TLines LOOK_UPS = {"GetProcAddress(OpenSCManagerA)", "GetProcAddress(CloseServiceHandle)",
                         "GetProcAddress(CreateServiceA)", "GetProcAddress(StartServiceA)",
                         "GetProcAddress(OpenServiceA)",   "GetProcAddress(DeleteService)"};
const std::string OPEN_MANAGER = "OpenSCManagerA(null,null,F003F)";
// The path of the driver file is built from the folder of the program, which is why
// GetModuleFileNameA comes just before this call in the expected steps.
const std::string CREATE_SERVICE = "CreateServiceA(lptwdmio,LPT port direct access service,F01FF,1,3,1,"
                                   "/opt/verdan/bin/LPTWDMIO.SYS,null,null,null,null,null)";
// Expected in two places: in construction when creating the service fails, and in destruction
// before deleting it.
const std::string OPEN_SERVICE = "OpenServiceA(lptwdmio,F01FF)";
// Destruction opens manager and service afresh, because construction has closed its handles by
// then. The library goes last, as the service calls before it are entry points looked up in it.
const TLines DELETE_SERVICE = {OPEN_MANAGER,
                               OPEN_SERVICE,
                               "DeleteService(service)",
                               "CloseServiceHandle(service)",
                               "CloseServiceHandle(manager)",
                               "FreeLibrary(ADVAPI32.DLL)"};

// Puts expected traces together from shared parts, in the order given, so that a changed step is
// edited in one place.
TLines Join(std::initializer_list<TLines> parts) {
    TLines all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// rfind with position 0 can match at the start of the line and nowhere else, so this is a test for
// a prefix.
bool IsTransfer(const std::string& line) {
    return line.rfind("DeviceIoControl(", 0) == 0 || line.rfind("PortIn(", 0) == 0 ||
           line.rfind("PortOut(", 0) == 0;
}

// The trace without the register transfers: each driver transfer is framed by
// SetLastError(0) and GetLastError(), which go with it.
TLines WithoutTransfers(const TLines& trace) {
    // The neighbours are looked up in the full trace and not in what is kept so far, because the
    // transfer beside a framing call is itself dropped.
    TLines rest;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (IsTransfer(trace[i]))
            continue;
        // Construction also clears the error before opening the device, and that call must stay.
        // Of SetLastError(0), CreateFileA, SetLastError(0), DeviceIoControl, GetLastError() the
        // first two lines are kept and the last three dropped.
        if (trace[i] == "SetLastError(0)" && i + 1 < trace.size() &&
            trace[i + 1].rfind("DeviceIoControl(", 0) == 0)
            continue;
        if (trace[i] == "GetLastError()" && i > 0 && trace[i - 1].rfind("DeviceIoControl(", 0) == 0)
            continue;
        rest.push_back(trace[i]);
    }
    return rest;
}

// Adds the comparison itself, which counts as 1 for a line that begins with the prefix and 0 for
// any other.
std::size_t CountPrefix(const TLines& trace, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& line : trace)
        count += line.rfind(prefix, 0) == 0;
    return count;
}

// Three hex digits as the traces write addresses, so $378 gives "378". Used for failure messages.
std::string Address(std::uint16_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "%03X", address);
    return text;
}

class TConnectionTest : public ::testing::Test {
  protected:
    // A connection whose construction is done: the traces hold only what follows.
    std::unique_ptr<TLptPortConnection> Connect() {
        // The probe of construction fills both traces, so they are emptied here. A test must set
        // its script before calling this, since construction already acts on it.
        auto connection = std::make_unique<TLptPortConnection>(FFake);
        FFake.Trace.clear();
        FFake.PortTrace.clear();
        return connection;
    }

    // A member, so it outlives the connections that the test bodies hold and is still there when
    // their destructors call it.
    TFakeSystem FFake;
};

} // namespace

TEST(RegisterName, DecodesBaseAndOffset) {
    struct TCase {
        std::uint8_t Code;
        std::uint16_t Address;
    };
    // The high four bits choose the base and the low three are added to it. $2A has 2 for $378 and
    // 010 for offset 2, giving $37A, with bit 3 ignored; $17 gives $3BC + 7 = $3C3.
    const TCase cases[] = {
        {0x11, 0x3BD}, {0x22, 0x37A}, {0x30, 0x278}, {0x42, 0x27A}, {0x2A, 0x37A}, // bit 3 is not part of it
        {0x10, 0x3BC}, {0x17, 0x3C3}, {0x27, 0x37F}, {0x3F, 0x27F}, {0x1B, 0x3BF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeRegisterAddress(c.Code), c.Address) << "code " << int(c.Code);
    // Every other selector names the $278 base.
    for (int code = 0; code < 256; ++code) {
        // The codes with a selector of 1, 2 or 3 are sampled in the table above. The rest fall
        // back to $278: code $47 gives $278 + 7 = $27F.
        if (code >= 0x10 && code < 0x40)
            continue;
        EXPECT_EQ(DecodeRegisterAddress(static_cast<std::uint8_t>(code)), 0x278 + (code & 7))
            << "code " << code;
    }
}

TEST_F(TConnectionTest, DirectPathSendsEachPairToItsDecodedAddress) {
    FFake.Script.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
    FFake.Script.DriverRunning = false;
    auto connection = Connect();
    ASSERT_TRUE(connection->IsReady());

    // A register set by hand reads back even on a base that is absent from the fake. Selector $40
    // is none of the three names, so the read must land on $27A.
    FFake.SetRegister(0x27A, 0xC4);
    EXPECT_EQ(connection->ReadRegister(0x40, REG_CONTROL), 0xC4);
    EXPECT_TRUE(connection->WriteRegister(PORT_378 | 0x08, REG_CONTROL, 0x21));
    // The read replaces both values, including the $99, with $FF. The write then sends the same
    // buffer back, which is why the trace shows FF going out to $3BD and $278.
    TPortPair batch[] = {{0x11, 0}, {0x30, 0x99}};
    EXPECT_TRUE(connection->ReadBatch(batch, 2));
    EXPECT_EQ(batch[0].Value, 0xFF); // $3BC is absent: an empty bus
    EXPECT_EQ(batch[1].Value, 0xFF);
    EXPECT_TRUE(connection->WriteBatch(batch, 2));

    // Pairs go out one at a time in their order. No error calls frame them, unlike the transfers
    // through the driver.
    EXPECT_EQ(FFake.Trace, (TLines{"PortIn(27A)", "PortOut(37A,21)", "PortIn(3BD)", "PortIn(278)",
                                   "PortOut(3BD,FF)", "PortOut(278,FF)"}));
    EXPECT_EQ(FFake.Register(0x37A), 0x21);
}

TEST_F(TConnectionTest, NotReadyConnectionTouchesNothing) {
    FFake.Script.DriverRunning = false;
    // With no driver running and a service that does not start, no path to the port is left, so
    // the probe must not run either.
    FFake.Script.ServiceStarts = false;
    FFake.SetRegister(0x378, 0x3C);
    auto connection = std::make_unique<TLptPortConnection>(FFake);
    ASSERT_FALSE(connection->IsReady());
    EXPECT_TRUE(FFake.PortTrace.empty());
    EXPECT_FALSE(connection->Present3BC() || connection->Present378() || connection->Present278());
    FFake.Trace.clear();

    for (std::uint8_t port : {PORT_3BC, PORT_378, PORT_278}) {
        for (std::uint8_t offset : {REG_DATA, REG_STATUS, REG_CONTROL})
            EXPECT_EQ(connection->ReadRegister(port, offset), 0);
        EXPECT_FALSE(connection->WriteRegister(port, REG_DATA, 0x55));
        EXPECT_FALSE(connection->IsPortPresent(port));
    }
    TPortPair pair{0x20, 0x77};
    EXPECT_FALSE(connection->ReadBatch(&pair, 1));
    EXPECT_FALSE(connection->WriteBatch(&pair, 1));
    // A refused batch leaves the caller's buffer as it was, while ReadRegister above gives 0.
    EXPECT_EQ(pair.Value, 0x77);

    // Not even the last error may be cleared here: start-up still has to read the one that the
    // failed open left.
    EXPECT_TRUE(FFake.Trace.empty());
    EXPECT_TRUE(FFake.PortTrace.empty());
    EXPECT_EQ(FFake.Register(0x378), 0x3C);
}

TEST_F(TConnectionTest, DriverBatchIsOneCallOnTheSamePairBuffer) {
    auto connection = Connect();
    // A stale error from before must not count against the transfer.
    FFake.SetLastError(1234);
    // Emptied after planting the error, so the trace begins with the calls of the transfer itself.
    FFake.Trace.clear();

    EXPECT_TRUE(connection->WriteRegister(PORT_378, REG_DATA, 0x5A));
    EXPECT_EQ(connection->ReadRegister(PORT_378, REG_DATA), 0x5A);
    // The sizes are in bytes and a pair is two, its code and its value, so one register is 2 in
    // and 2 out. "in=out" says that the driver got the same buffer for both directions.
    EXPECT_EQ(FFake.Trace,
              (TLines{"SetLastError(0)", "DeviceIoControl(220060,in=out,2,2)", "GetLastError()",
                      "SetLastError(0)", "DeviceIoControl(220050,in=out,2,2)", "GetLastError()"}));
    EXPECT_EQ(FFake.PortTrace, (TLines{"W 378 5A", "R 378"}));

    // Three pairs make 6 bytes in a single call. $20 is the data register written above, $21 an
    // idle status reading $7F, and $12 lies on the absent $3BC and reads $FF.
    TPortPair batch[] = {{0x20, 0}, {0x21, 0}, {0x12, 0}};
    FFake.Trace.clear();
    EXPECT_TRUE(connection->ReadBatch(batch, 3));
    EXPECT_EQ(FFake.Trace[1], "DeviceIoControl(220050,in=out,6,6)");
    EXPECT_EQ(batch[0].Value, 0x5A);
    EXPECT_EQ(batch[1].Value, 0x7F);
    EXPECT_EQ(batch[2].Value, 0xFF);
    // The driver fills the buffer it was given, so the code must survive beside the new value.
    EXPECT_EQ(batch[2].Code, 0x12);

    // Nothing to transfer: refused without a call.
    FFake.Trace.clear();
    // A count of 0 gives false, not an empty success.
    EXPECT_FALSE(connection->ReadBatch(batch, 0));
    EXPECT_FALSE(connection->WriteBatch(batch, 0));
    EXPECT_TRUE(FFake.Trace.empty());
}

// A batch is judged by the last error the call leaves, not by the call's own result.
TEST_F(TConnectionTest, DriverBatchIsJudgedByTheLastErrorAlone) {
    struct TCase {
        const char* Name;
        DWORD IoctlError;
        // Without a value the script forces no result of its own on the call.
        std::optional<bool> IoctlResult;
        bool Done;
    };
    const TCase cases[] = {
        {"fails and leaves an error", 31, std::nullopt, false},
        {"says it succeeded but leaves an error", 31, true, false},
        {"transfers but says it failed, leaving no error", 0, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The faults of the round before are taken back first, because construction probes through
        // the same calls. This round's faults are set once the connection stands.
        FFake.Script.IoctlError = 0;
        FFake.Script.IoctlResult.reset();
        auto connection = Connect();
        FFake.SetRegister(0x378, 0x5A);
        FFake.Script.IoctlError = c.IoctlError;
        FFake.Script.IoctlResult = c.IoctlResult;

        EXPECT_EQ(connection->ReadRegister(PORT_378, REG_DATA), c.Done ? 0x5A : 0);
        EXPECT_EQ(connection->WriteRegister(PORT_378, REG_DATA, 0x11), c.Done);
        // The probe overwrites the data register with test patterns and then puts back what it
        // read, so the check of the register below still finds $11 in the case that transfers.
        EXPECT_EQ(connection->IsPortPresent(PORT_378), c.Done);
        EXPECT_EQ(FFake.GetLastError(), c.IoctlError);
        // In the two failing cases neither the write nor the probe's patterns have reached the
        // register, so it keeps $5A.
        EXPECT_EQ(FFake.Register(0x378), c.Done ? 0x11 : 0x5A);
    }
}

namespace {

struct TProbeCase {
    const char* Name;
    std::uint8_t Port;
    // Runs after construction, so the probe made there sees the plain fake and the one under test
    // sees the arranged port.
    std::function<void(TFakeSystem&)> Arrange;
    bool Present;
    TLines PortTrace;
};

// The probe saves the data register, then writes 00, 55 and AA and reads each back. After the
// first mismatch the remaining patterns are still written but no longer read. Three matches mean
// present. Otherwise, once the old value is restored, the control register decides: a value such
// as CC means present, while 00 or FF leaves it to the status register, where 00 or FF means
// absent.
const TProbeCase PROBE_CASES[] = {
    {"latches read back",
     PORT_378,
     [](TFakeSystem& fake) { fake.SetRegister(0x378, 0x3C); },
     true,
     {"R 378", "W 378 00", "R 378", "W 378 55", "R 378", "W 378 AA", "R 378", "W 378 3C"}},
    {"empty bus, control FF, status 00",
     PORT_3BC,
     [](TFakeSystem& fake) { fake.SetRegister(0x3BD, 0x00); },
     false,
     {"R 3BC", "W 3BC 00", "R 3BC", "W 3BC 55", "W 3BC AA", "W 3BC FF", "R 3BE", "R 3BD"}},
    {"empty bus, control CC",
     PORT_3BC,
     [](TFakeSystem& fake) { fake.SetRegister(0x3BE, 0xCC); },
     true,
     {"R 3BC", "W 3BC 00", "R 3BC", "W 3BC 55", "W 3BC AA", "W 3BC FF", "R 3BE"}},
    {"empty bus, control 00, status FF",
     PORT_3BC,
     [](TFakeSystem& fake) { fake.SetRegister(0x3BE, 0x00); },
     false,
     {"R 3BC", "W 3BC 00", "R 3BC", "W 3BC 55", "W 3BC AA", "W 3BC FF", "R 3BE", "R 3BD"}},
    {"data stuck at 00, status of idle inputs",
     PORT_278,
     [](TFakeSystem& fake) {
         fake.Script.PresentBases = {0x278};
         // Returning -1 leaves the read to the fake. Data stuck at 00 passes the first pattern and
         // fails at 55, so the presence of this port rests on its status.
         fake.OnRead = [](std::uint16_t address) { return address == 0x278 ? 0x00 : -1; };
     },
     true,
     {"R 278", "W 278 00", "R 278", "W 278 55", "R 278", "W 278 AA", "W 278 00", "R 27A", "R 279"}},
    {"data loses its odd bits, status FF",
     PORT_378,
     [](TFakeSystem& fake) {
         fake.SetRegister(0x379, 0xFF);
         // $55 keeps bits 0, 2, 4 and 6. Patterns 00 and 55 therefore read back intact, and AA
         // comes back as 00, the first mismatch, after all three reads. The pointer is copied into
         // the hook because the hook is used after Arrange has returned.
         fake.OnRead = [f = &fake](std::uint16_t address) {
             return address == 0x378 ? f->Register(0x378) & 0x55 : -1;
         };
     },
     false,
     {"R 378", "W 378 00", "R 378", "W 378 55", "R 378", "W 378 AA", "R 378", "W 378 00", "R 37A", "R 379"}},
};

} // namespace

TEST(Probe, ReadsAndWritesInItsFixedOrder) {
    for (const auto& probe : PROBE_CASES) {
        SCOPED_TRACE(probe.Name);
        TFakeSystem fake;
        TLptPortConnection connection(fake);
        probe.Arrange(fake);
        // Drops the transfers of construction's own probe, so that the comparison covers a single
        // probe.
        fake.PortTrace.clear();
        EXPECT_EQ(connection.IsPortPresent(probe.Port), probe.Present);
        EXPECT_EQ(fake.PortTrace, probe.PortTrace);
        fake.OnRead = nullptr;
    }
}

TEST_F(TConnectionTest, ProbeOnTheDirectPathUsesPortInstructions) {
    FFake.Script.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
    FFake.Script.DriverRunning = false;
    auto connection = Connect();
    FFake.SetRegister(0x378, 0x3C);
    EXPECT_TRUE(connection->IsPortPresent(PORT_378));
    // The same order as the first probe case, ending with the saved $3C written back, but with
    // port instructions in place of driver calls.
    EXPECT_EQ(FFake.Trace, (TLines{"PortIn(378)", "PortOut(378,00)", "PortIn(378)", "PortOut(378,55)",
                                   "PortIn(378)", "PortOut(378,AA)", "PortIn(378)", "PortOut(378,3C)"}));
}

namespace {

enum class TPath { None, Direct, Driver };

struct TLifeCase {
    const char* Name;
    std::function<void(TFakeSystem::TScript&)> Arrange;
    TPath Path;
    // True also in the case where the start fails. It goes with the deletion of the service in
    // destruction: the cases that expect true are those that expect DELETE_SERVICE.
    bool ServiceStarted;
    TLines Construction; // the calls of construction apart from the probe's transfers
    DWORD LastError;     // left for start-up when not ready
    TLines Destruction;
    // False throughout, even for a service that was registered before the connection came: having
    // started it, the connection deletes it.
    bool RegisteredAfterwards;
};

TLines Construction(TLines rest) {
    return Join({TLines(std::begin(START_OF_CREATE), std::end(START_OF_CREATE)), rest});
}

// Copies strings defined further up. Objects of one file are initialised in the order they are
// written, so this list has to stay below them.
const TLines SERVICE_STEPS_FROM_MANAGER = {OPEN_MANAGER, "GetModuleFileNameA()", CREATE_SERVICE};
// Both handles are closed before the device is tried again. That second open, with the error
// cleared before it, decides whether the connection is ready.
const TLines START_AND_CLOSE = {"StartServiceA(service,0,null)", "CloseServiceHandle(service)",
                                "CloseServiceHandle(manager)", "SetLastError(0)", OPEN_DEVICE};

// Windows 9x goes to port instructions when the device does not open, and NT goes to the service
// manager. Where a step on NT fails, the later ones that depend on it are missing from the trace,
// but the device is still tried a second time.
const TLifeCase LIFE_CASES[] = {
    {"Windows 9x, no driver: port instructions",
     [](TFakeSystem::TScript& s) {
         s.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
         s.DriverRunning = false;
     },
     TPath::Direct,
     false,
     Construction({}),
     0,
     {},
     false},
    {"Windows 9x with the driver's device: the driver",
     [](TFakeSystem::TScript& s) { s.PlatformId = VER_PLATFORM_WIN32_WINDOWS; },
     TPath::Driver,
     false,
     Construction({}),
     0,
     {"CloseHandle(device)"},
     false},
    {"NT, driver already running",
     [](TFakeSystem::TScript&) {},
     TPath::Driver,
     false,
     Construction({}),
     0,
     {"CloseHandle(device)"},
     false},
    {"NT, driver not registered: registered and started",
     [](TFakeSystem::TScript& s) { s.DriverRunning = false; }, TPath::Driver, true,
     Construction(
         Join({{"LoadLibraryA(ADVAPI32.DLL)"}, LOOK_UPS, SERVICE_STEPS_FROM_MANAGER, START_AND_CLOSE})),
     0, Join({{"CloseHandle(device)"}, DELETE_SERVICE}), false},
    {"NT, service registered but not running",
     [](TFakeSystem::TScript& s) {
         // Creating the service fails because it exists, so it is opened instead and then started
         // as usual.
         s.DriverRunning = false;
         s.ServiceRegistered = true;
     },
     TPath::Driver, true,
     Construction(Join({{"LoadLibraryA(ADVAPI32.DLL)"},
                        LOOK_UPS,
                        SERVICE_STEPS_FROM_MANAGER,
                        {OPEN_SERVICE},
                        START_AND_CLOSE})),
     0, Join({{"CloseHandle(device)"}, DELETE_SERVICE}), false},
    {"NT, driver file missing beside the program",
     [](TFakeSystem::TScript& s) {
         s.DriverRunning = false;
         s.ServiceStarts = false;
         // The start and the open are given different errors on purpose. The expected 21 shows
         // that the open's error is what start-up gets to see.
         s.StartError = ERROR_FILE_NOT_FOUND_CODE;
         s.OpenError = 21;
     },
     TPath::None, true,
     Construction(
         Join({{"LoadLibraryA(ADVAPI32.DLL)"}, LOOK_UPS, SERVICE_STEPS_FROM_MANAGER, START_AND_CLOSE})),
     21, DELETE_SERVICE, false},
    {"NT, service can be neither created nor opened: no start, the manager still closed",
     [](TFakeSystem::TScript& s) {
         // Neither call yields a service, so there is nothing to start or close but the manager.
         // As nothing was started, destruction just frees the library.
         s.DriverRunning = false;
         s.ServiceRefused = true;
     },
     TPath::None,
     false,
     Construction(Join({{"LoadLibraryA(ADVAPI32.DLL)"},
                        LOOK_UPS,
                        SERVICE_STEPS_FROM_MANAGER,
                        {OPEN_SERVICE, "CloseServiceHandle(manager)", "SetLastError(0)", OPEN_DEVICE}})),
     ERROR_FILE_NOT_FOUND_CODE,
     {"FreeLibrary(ADVAPI32.DLL)"},
     false},
    {"NT, the program's folder unknown: no driver from the current directory",
     [](TFakeSystem::TScript& s) {
         // A name without a folder gives no place to look for the driver file, so no service is
         // created. The error is set to 3 after the second open, because that open would otherwise
         // replace it.
         s.DriverRunning = false;
         s.ModuleFileName = "verdan";
     },
     TPath::None,
     false,
     Construction(Join({{"LoadLibraryA(ADVAPI32.DLL)"},
                        LOOK_UPS,
                        {OPEN_MANAGER, "GetModuleFileNameA()", "CloseServiceHandle(manager)",
                         "SetLastError(0)", OPEN_DEVICE, "SetLastError(3)"}})),
     ERROR_PATH_NOT_FOUND_CODE,
     {"FreeLibrary(ADVAPI32.DLL)"},
     false},
    {"NT, no right to open the service manager",
     [](TFakeSystem::TScript& s) {
         // Without a manager the program's folder is not even asked for, and there is no handle to
         // close.
         s.DriverRunning = false;
         s.ManagerOpens = false;
     },
     TPath::None,
     false,
     Construction(
         Join({{"LoadLibraryA(ADVAPI32.DLL)"}, LOOK_UPS, {OPEN_MANAGER, "SetLastError(0)", OPEN_DEVICE}})),
     ERROR_FILE_NOT_FOUND_CODE,
     {"FreeLibrary(ADVAPI32.DLL)"},
     false},
    {"NT, library does not load",
     [](TFakeSystem::TScript& s) {
         // A library that did not load has no entry points to look up and must not be freed, so
         // destruction makes no call.
         s.DriverRunning = false;
         s.LibraryLoads = false;
     },
     TPath::None,
     false,
     Construction({"LoadLibraryA(ADVAPI32.DLL)", "SetLastError(0)", OPEN_DEVICE}),
     ERROR_FILE_NOT_FOUND_CODE,
     {},
     false},
    {"NT, library lacks an entry point: no manager",
     [](TFakeSystem::TScript& s) {
         // The missing entry point is the last one looked up, so all six look-ups still appear.
         // The manager stays unopened, since a service could be created but not deleted again, and
         // the loaded library is still freed.
         s.DriverRunning = false;
         s.MissingEntryPoints = {"DeleteService"};
     },
     TPath::None,
     false,
     Construction(Join({{"LoadLibraryA(ADVAPI32.DLL)"}, LOOK_UPS, {"SetLastError(0)", OPEN_DEVICE}})),
     ERROR_FILE_NOT_FOUND_CODE,
     {"FreeLibrary(ADVAPI32.DLL)"},
     false},
};

} // namespace

TEST(ConnectionLife, ConstructionAndDestructionMakeTheseCalls) {
    for (const auto& life : LIFE_CASES) {
        SCOPED_TRACE(life.Name);
        TFakeSystem fake;
        life.Arrange(fake.Script);
        auto connection = std::make_unique<TLptPortConnection>(fake);

        EXPECT_EQ(connection->IsReady(), life.Path != TPath::None);
        EXPECT_EQ(connection->ServiceStarted(), life.ServiceStarted);
        // The probe's transfers depend on the path, so they are taken out here and checked by
        // their kind further down.
        EXPECT_EQ(WithoutTransfers(fake.Trace), life.Construction);
        if (life.Path == TPath::None) {
            // Start-up reads the error at once: it must be what the last open left.
            EXPECT_EQ(fake.GetLastError(), life.LastError);
            EXPECT_TRUE(fake.PortTrace.empty());
        } else {
            // The probe ran on the chosen path and found the one base of the fake.
            EXPECT_EQ(CountPrefix(fake.Trace, "DeviceIoControl(") > 0, life.Path == TPath::Driver);
            EXPECT_EQ(CountPrefix(fake.Trace, "PortIn(") > 0, life.Path == TPath::Direct);
            EXPECT_FALSE(connection->Present3BC());
            EXPECT_TRUE(connection->Present378());
            EXPECT_FALSE(connection->Present278());
        }

        // Also drops the calls that the checks above made on the fake themselves, so what follows
        // is destruction alone.
        fake.Trace.clear();
        connection.reset();
        EXPECT_EQ(fake.Trace, life.Destruction);
        EXPECT_EQ(fake.Script.ServiceRegistered, life.RegisteredAfterwards);
        // Covers the device, the service and the manager, also on the paths that fail halfway.
        EXPECT_EQ(fake.OpenHandleCount(), 0u);
    }
}

TEST(ConnectionLife, ProbeFindsEachBaseInOrder) {
    TFakeSystem fake;
    fake.Script.PresentBases = {0x3BC, 0x278};
    TLptPortConnection connection(fake);
    EXPECT_TRUE(connection.Present3BC());
    EXPECT_FALSE(connection.Present378());
    EXPECT_TRUE(connection.Present278());
    ASSERT_FALSE(fake.PortTrace.empty());
    EXPECT_EQ(fake.PortTrace.front(), "R 3BC");
    // Ends with the restoring write: the register held $00 when the probe of the last base began.
    EXPECT_EQ(fake.PortTrace.back(), "W 278 00");
}

TEST(FakePort, BehavesLikeTheHardware) {
    TFakeSystem fake;
    fake.Script.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
    fake.Script.DriverRunning = false;
    TLptPortConnection connection(fake);

    // Writes the whole range of eight addresses, so the reads below can tell registers that latch
    // from those that ignore the write.
    for (std::uint16_t address = 0x378; address < 0x380; ++address)
        connection.PortOut(address, 0xA5);
    EXPECT_EQ(connection.PortIn(0x378), 0xA5);
    EXPECT_EQ(connection.PortIn(0x37A), 0xA5);
    EXPECT_EQ(connection.PortIn(0x379), 0x7F); // status is input
    for (std::uint16_t address = 0x37B; address < 0x380; ++address)
        EXPECT_EQ(connection.PortIn(address), 0xFF) << Address(address);
    // No port answers at these addresses, so the $00 written is lost and the read gives $FF.
    for (std::uint16_t address : {0x3BC, 0x3BD, 0x3BE, 0x278, 0x27A}) {
        connection.PortOut(address, 0x00);
        EXPECT_EQ(connection.PortIn(address), 0xFF) << Address(address);
    }
    // Writes through the port leave the status alone, so a test that needs other input levels sets
    // them here, past the port.
    fake.SetRegister(0x379, 0x87);
    EXPECT_EQ(connection.PortIn(0x379), 0x87);
}
