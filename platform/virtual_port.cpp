#include "virtual_port.h"

#include "lptio.h"
#include "port_mapping_guard.h"
#include "port_memory.h"
#include "private_folder.h"
#include "stand_in_error.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace lptio {

namespace {

constexpr char PORT_MAGIC[16] = "LPTWDMIO PORT 2";

// The trace is stamped with the time-stamp counter where the kernel keeps its own clock with
// it, since the counter is then the same on every core; the monotonic clock otherwise.
TTraceClock ChooseTraceClock() {
#ifdef VERDAN_PORT_HAS_TSC
    TFd source(
        ::open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC));
    std::string name;
    if (source && ReadAll(source.Get(), name, 64) && name == "tsc\n")
        return TTraceClock::TimeStampCounter;
#endif
    return TTraceClock::Monotonic;
}

// The header is written before the file is published and never changes afterwards; the
// registers, inputs and plug are reached only by single-byte atomic operations, the trace as
// port_memory.h describes.
std::unique_ptr<TPortMemory> MakePortMemory(std::uint32_t present) {
    auto memory = std::make_unique<TPortMemory>();
    std::memcpy(memory->Magic, PORT_MAGIC, sizeof memory->Magic);
    memory->Size = sizeof(TPortMemory);
    memory->Present = present;
    memory->Clock = ChooseTraceClock();
    memory->TraceCapacity = TRACE_CAPACITY;
    memory->StartTicks = TraceClockNow(memory->Clock);
    memory->StartNanoseconds = TraceClockNow(TTraceClock::Monotonic);
    // Records are numbered from 1, so that no slot of the ring, all zero at the start, looks
    // like a finished record.
    memory->TraceHead = 1;
    for (unsigned slot = 0; slot < BASE_COUNT; ++slot) {
        std::memset(memory->Registers[slot], 0xFF, 8);
        memory->Inputs[slot] = STATUS_IDLE;
        memory->Plug[slot] = static_cast<std::uint8_t>(TPlug::Out);
        if (present & (1u << slot)) {
            // Data and control latches start cleared. Status shows the idle inputs: bits 3-6
            // float high, the reserved bits 0-2 read 1, and BUSY (bit 7) reads 0 because
            // the port inverts Pin 11.
            memory->Registers[slot][REG_DATA] = 0x00;
            memory->Registers[slot][REG_STATUS] = STATUS_IDLE;
            memory->Registers[slot][REG_CONTROL] = 0x00;
        }
    }
    return memory;
}

// One base of a mapped port. Each register access is a single atomic byte access on the
// shared memory, so another process may act between two of them, as on the hardware.
// Once the port file is damaged (see port_mapping_guard.h) every access fails, as on a device
// that stopped working, and a read gives 0; an access that met the damage fails as well. The
// guard has put zeroed memory in place of the file by then, so no access reaches a damaged
// file, and one test after it is all the normal path pays.
class TVirtualPortBase final : public TPortBackend {
  public:
    TVirtualPortBase(std::shared_ptr<TVirtualPort> port, TPortMemory& memory, unsigned slot, bool present,
                     const std::atomic<bool>* failed)
        : FPort(std::move(port)), FMemory(memory), FRegisters(memory.Registers[slot]), FSlot(slot),
          FPresent(present), FFailed(failed) {}

    bool ReadRegister(unsigned offset, std::uint8_t& value, std::uint32_t& error) override {
        value = std::atomic_ref<std::uint8_t>(FRegisters[offset & 7u]).load();
        if (!FFailed->load(std::memory_order_relaxed))
            return true;
        value = 0;
        error = ERROR_GEN_FAILURE_CODE;
        return false;
    }
    bool WriteRegister(unsigned offset, std::uint8_t value, std::uint32_t& error) override {
        // Only the data and control latches of a present base take writes; status is input,
        // the other offsets and absent bases ignore them like an empty bus.
        if (FPresent && (offset == REG_DATA || offset == REG_CONTROL))
            WriteLatch(FMemory, FSlot, offset, value);
        if (!FFailed->load(std::memory_order_relaxed))
            return true;
        error = ERROR_GEN_FAILURE_CODE;
        return false;
    }

  private:
    std::shared_ptr<TVirtualPort> FPort; // keeps the mapping alive
    TPortMemory& FMemory;
    std::uint8_t* FRegisters;
    unsigned FSlot;
    bool FPresent;
    const std::atomic<bool>* FFailed;
};

} // namespace

class TVirtualPort {
  public:
    explicit TVirtualPort(void* address) : FMemory(static_cast<TPortMemory*>(address)) {}
    TVirtualPort(const TVirtualPort&) = delete;
    TVirtualPort& operator=(const TVirtualPort&) = delete;
    ~TVirtualPort() {
        FGuard.reset(); // stops guarding before the mapping goes
        ::munmap(FMemory, sizeof(TPortMemory));
    }

    TPortMemory& Memory() const { return *FMemory; }

    bool Guard(int folder, const struct stat& file) {
        FGuard.emplace(FMemory, sizeof(TPortMemory), folder, VIRTUAL_PORT_FILE_NAME, file,
                       offsetof(TPortMemory, Registers));
        return FGuard->Valid() && !FGuard->Failed();
    }
    // A port in this process's own memory has no file to be damaged: never failed.
    const std::atomic<bool>* FailedFlag() const {
        static const TPortMappingGuard unguarded;
        return (FGuard ? *FGuard : unguarded).FailedFlag();
    }

  private:
    TPortMemory* FMemory;
    std::optional<TPortMappingGuard> FGuard;
};

namespace {

std::shared_ptr<TVirtualPort> MapPort(int folder, bool guarded) {
    TFd file = OpenPrivateFile(folder, VIRTUAL_PORT_FILE_NAME, O_RDWR);
    if (!file)
        return {};
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || info.st_size != static_cast<off_t>(sizeof(TPortMemory)))
        return {};
    void* address = ::mmap(nullptr, sizeof(TPortMemory), PROT_READ | PROT_WRITE, MAP_SHARED, file.Get(), 0);
    if (address == MAP_FAILED)
        return {};
    auto port = std::make_shared<TVirtualPort>(address);
    const TPortMemory& memory = port->Memory();
    if (std::memcmp(memory.Magic, PORT_MAGIC, sizeof memory.Magic) != 0 ||
        memory.Size != sizeof(TPortMemory) || (memory.Present & ~ALL_BASES) != 0 ||
        memory.TraceCapacity != TRACE_CAPACITY)
        return {};
    if (guarded && !port->Guard(folder, info))
        return {};
    return port;
}

} // namespace

std::shared_ptr<TVirtualPort> MapVirtualPort(int folder) {
    return MapPort(folder, true);
}

std::shared_ptr<TVirtualPort> ProcessVirtualPort(std::uint32_t present) {
    void* address =
        ::mmap(nullptr, sizeof(TPortMemory), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return {};
    const std::unique_ptr<TPortMemory> memory = MakePortMemory(present & ALL_BASES);
    std::memcpy(address, memory.get(), sizeof *memory);
    return std::make_shared<TVirtualPort>(address);
}

std::uint32_t PresentBases(const TVirtualPort& port) {
    return port.Memory().Present;
}

TPortMemory& PortMemory(const TVirtualPort& port) {
    return port.Memory();
}

std::unique_ptr<TPortBackend> VirtualPortBase(std::shared_ptr<TVirtualPort> port, unsigned slot) {
    TPortMemory& memory = port->Memory();
    const bool present = (memory.Present & (1u << slot)) != 0;
    const std::atomic<bool>* failed = port->FailedFlag();
    return std::make_unique<TVirtualPortBase>(std::move(port), memory, slot, present, failed);
}

DWORD StartVirtualPort(int folder, std::uint32_t present) {
    // Only looked at: a running port needs no guard here.
    if (MapPort(folder, false))
        return ERROR_SERVICE_ALREADY_RUNNING_CODE;
    // Whatever stands in the way and is not a running port (a link, a file of the wrong kind,
    // size or mode) is replaced, never followed.
    const std::unique_ptr<TPortMemory> memory = MakePortMemory(present);
    bool running = false;
    const TPublish published = PublishFile(folder, VIRTUAL_PORT_FILE_NAME, memory.get(), sizeof *memory, [&] {
        running = MapPort(folder, false) != nullptr;
        return !running;
    });
    if (published == TPublish::Done)
        return ERROR_SUCCESS_CODE;
    return running ? ERROR_SERVICE_ALREADY_RUNNING_CODE : ERROR_ACCESS_DENIED_CODE;
}

} // namespace lptio
