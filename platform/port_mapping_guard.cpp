#include "port_mapping_guard.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lptio {

namespace {

constexpr int SLOTS = 256;
constexpr std::size_t HEADER_LIMIT = 64;

// What the SIGBUS handler reads, without a lock: a slot's range is published last when the
// slot is taken and withdrawn first when it is given back.
struct TRange {
    std::atomic<std::uintptr_t> Begin{0};
    std::atomic<std::uintptr_t> End{0};
    std::atomic<bool> Failed{false};
};
TRange gRanges[SLOTS];

// What the watcher compares the folder entry with; under the state's lock.
struct TSlot {
    bool Used = false;
    int Folder = -1; // own descriptor of the folder
    int Watch = -1;  // inotify watch of the folder; -1 without a watcher
    std::string Name;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    std::array<unsigned char, HEADER_LIMIT> Header{};
    std::size_t HeaderSize = 0;
};

// Made once and never destroyed: the watcher thread may still be waiting when the process
// ends, and it must not outlive the state it reads.
struct TGuardState {
    std::mutex Mutex;
    std::array<TSlot, SLOTS> Slots;
    pid_t Owner = 0; // the process whose watcher runs; a forked child starts its own
    int Inotify = -1;
    bool HandlerInstalled = false;
};

TGuardState& State() {
    static TGuardState* state = [] {
        auto* made = new TGuardState;
        // A fork while the watcher holds the lock would leave the child's copy locked for good.
        ::pthread_atfork([] { State().Mutex.lock(); }, [] { State().Mutex.unlock(); },
                         [] { State().Mutex.unlock(); });
        return made;
    }();
    return *state;
}

struct sigaction gPrevious {};

constexpr std::uint32_t WATCH_MASK = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MODIFY |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Zeroed private pages in place of the file's, then the flag: from now on nothing reaches the
// damaged file, and an access that raced with this met either the file or the zeroes. The raw
// call keeps any interposed mmap out of the signal handler.
void FailRange(TRange& range) {
    const std::uintptr_t begin = range.Begin.load(std::memory_order_acquire);
    if (begin != 0)
        ::syscall(SYS_mmap, begin, range.End.load(std::memory_order_relaxed) - begin, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    range.Failed.store(true, std::memory_order_relaxed);
}

extern "C" void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (TRange& range : gRanges) {
        const std::uintptr_t begin = range.Begin.load(std::memory_order_acquire);
        const std::uintptr_t end = range.End.load(std::memory_order_relaxed);
        if (begin == 0 || address < begin || address >= end)
            continue;
        // The access that faulted runs again on the zeroed pages and completes.
        FailRange(range);
        return;
    }
    // Not a port: the signal goes where it went before.
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) {
            gPrevious.sa_sigaction(signal, info, context);
            return;
        }
    } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
        gPrevious.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
}

void InstallHandler(TGuardState& state) {
    if (state.HandlerInstalled)
        return;
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    state.HandlerInstalled = ::sigaction(SIGBUS, &action, &gPrevious) == 0;
}

// The folder entry is still the mapped file, the user's own and closed to others, of its size
// and with its header.
bool EntryIsWhole(const TSlot& slot) {
    struct stat now {};
    if (::fstatat(slot.Folder, slot.Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode) ||
        now.st_dev != slot.Device || now.st_ino != slot.Inode || now.st_size != slot.Size ||
        now.st_uid != ::geteuid() || (now.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return false;
    const int file = ::openat(slot.Folder, slot.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return false;
    std::array<unsigned char, HEADER_LIMIT> header{};
    const ssize_t got = ::pread(file, header.data(), slot.HeaderSize, 0);
    ::close(file);
    return got == static_cast<ssize_t>(slot.HeaderSize) &&
           std::memcmp(header.data(), slot.Header.data(), slot.HeaderSize) == 0;
}

void Check(TGuardState& state, int index) {
    if (!gRanges[index].Failed.load(std::memory_order_relaxed) && !EntryIsWhole(state.Slots[index]))
        FailRange(gRanges[index]);
}

void WatchFolders(TGuardState& state, int inotify) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        const std::lock_guard lock(state.Mutex);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            for (int index = 0; index < SLOTS; ++index) {
                const TSlot& slot = state.Slots[index];
                if (!slot.Used)
                    continue;
                if (event->mask & IN_Q_OVERFLOW)
                    Check(state, index);
                else if (event->wd != slot.Watch)
                    continue;
                else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                    FailRange(gRanges[index]);
                else if (event->len > 0 && slot.Name == event->name)
                    Check(state, index);
            }
        }
    }
}

// The watcher of this process, started at the first guard. Without one (no inotify instance
// left, say) the guard still survives truncation; it then misses a removed or replaced file.
void StartWatcher(TGuardState& state) {
    if (state.Owner == ::getpid())
        return;
    if (state.Inotify >= 0)
        ::close(state.Inotify); // a forked child's copy of its parent's instance
    state.Owner = ::getpid();
    state.Inotify = ::inotify_init1(IN_CLOEXEC);
    for (TSlot& slot : state.Slots)
        slot.Watch = -1;
    if (state.Inotify < 0)
        return;
    std::thread(WatchFolders, std::ref(state), state.Inotify).detach();
}

int AddWatch(const TGuardState& state, int folder) {
    if (state.Inotify < 0)
        return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(folder);
    return ::inotify_add_watch(state.Inotify, path.c_str(), WATCH_MASK);
}

} // namespace

TPortMappingGuard::TPortMappingGuard(void* address, std::size_t length, int folder, const std::string& name,
                                     const struct stat& file, std::size_t headerSize) {
    TGuardState& state = State();
    const std::lock_guard lock(state.Mutex);
    InstallHandler(state);
    if (!state.HandlerInstalled || headerSize > HEADER_LIMIT)
        return;
    StartWatcher(state);
    int index = 0;
    while (index < SLOTS && state.Slots[index].Used)
        ++index;
    if (index == SLOTS)
        return;
    TSlot& slot = state.Slots[index];
    slot.Folder = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (slot.Folder < 0)
        return;
    slot.Used = true;
    slot.Watch = AddWatch(state, slot.Folder);
    slot.Name = name;
    slot.Device = file.st_dev;
    slot.Inode = file.st_ino;
    slot.Size = file.st_size;
    slot.HeaderSize = headerSize;

    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    TRange& range = gRanges[index];
    range.Failed.store(false, std::memory_order_relaxed);
    range.End.store((begin + length + page - 1) / page * page, std::memory_order_relaxed);
    range.Begin.store(begin, std::memory_order_release);
    FSlot = index;
    // Guarded from here on: the header is read through the mapping, and the entry is checked
    // once for a change made before the watch began.
    std::memcpy(slot.Header.data(), address, headerSize);
    Check(state, index);
}

TPortMappingGuard::TPortMappingGuard(TPortMappingGuard&& other) noexcept : FSlot(other.FSlot) {
    other.FSlot = -1;
}

TPortMappingGuard::~TPortMappingGuard() {
    if (FSlot < 0)
        return;
    TGuardState& state = State();
    const std::lock_guard lock(state.Mutex);
    gRanges[FSlot].Begin.store(0, std::memory_order_release);
    gRanges[FSlot].End.store(0, std::memory_order_relaxed);
    TSlot& slot = state.Slots[FSlot];
    // One watch serves every slot of the same folder.
    bool shared = false;
    for (int index = 0; index < SLOTS; ++index)
        shared |= index != FSlot && state.Slots[index].Used && state.Slots[index].Watch == slot.Watch;
    if (slot.Watch >= 0 && !shared && state.Owner == ::getpid())
        ::inotify_rm_watch(state.Inotify, slot.Watch);
    ::close(slot.Folder);
    slot = TSlot{};
}

const std::atomic<bool>* TPortMappingGuard::FailedFlag() const {
    static const std::atomic<bool> never{false};
    return FSlot >= 0 ? &gRanges[FSlot].Failed : &never;
}

} // namespace lptio
