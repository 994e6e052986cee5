#include "driver_process.h"

#include "parport_discovery.h"
#include "private_folder.h"
#include "stand_in_error.h"
#include "virtual_port.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lptio {

namespace {

using TClock = std::chrono::steady_clock;

constexpr std::uint8_t REQUEST_READ = 0;
constexpr std::uint8_t REQUEST_WRITE = 1;
constexpr std::size_t REPLY_HEADER = sizeof(std::uint32_t);
// The greeting: ERROR_SUCCESS_CODE, then the slots whose claimed ports come with it.
constexpr std::size_t GREETING_SIZE = REPLY_HEADER + 1;
// How long a copy waits for one reply, and StartServiceA for the process's report, before it
// takes the driver for dead: a failed batch or start, never a hang.
constexpr int REPLY_TIMEOUT_MS = 2000;
constexpr int START_TIMEOUT_MS = 10000;
// The descriptors the driver process finds its folder and its report pipe on.
constexpr int CHILD_FOLDER_FD = 3;
constexpr int CHILD_REPORT_FD = 4;

// The socket's address through the folder's descriptor, which stays short whatever the
// folder's path is.
sockaddr_un SocketAddress(int folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  DRIVER_SOCKET_NAME);
    return address;
}

bool SendAll(int fd, const void* data, std::size_t size) {
    ssize_t sent;
    do {
        sent = ::send(fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

ssize_t Receive(int fd, void* data, std::size_t size) {
    ssize_t got;
    do {
        got = ::recv(fd, data, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool SendReply(int fd, std::uint32_t error, const std::uint8_t* pairs, std::uint32_t size) {
    std::uint8_t reply[REPLY_HEADER + DRIVER_BATCH_LIMIT];
    std::memcpy(reply, &error, REPLY_HEADER);
    if (size > 0)
        std::memcpy(reply + REPLY_HEADER, pairs, size);
    return SendAll(fd, reply, REPLY_HEADER + size);
}

// One open device of a copy: its connection to the driver process, which the driver
// counts as the device being open.
class TDriverChannel {
  public:
    explicit TDriverChannel(TFd socket) : FSocket(std::move(socket)) {}

    // The driver never speaks unasked, so anything to read, a hang-up or an error on the
    // connection means that it has gone.
    bool Alive() {
        if (!FSocket)
            return false;
        pollfd look{FSocket.Get(), POLLIN, 0};
        if (::poll(&look, 1, 0) != 0) {
            FSocket.Reset();
            return false;
        }
        return true;
    }

    // One batch: false, with the Win32 error of the batch, when it was not carried out; the
    // output is then left as it was.
    bool Transfer(bool reading, const std::uint8_t* in, std::uint8_t* out, std::uint32_t size,
                  std::uint32_t& error) {
        if (size > DRIVER_BATCH_LIMIT) {
            error = ERROR_INVALID_PARAMETER_CODE;
            return false;
        }
        std::uint8_t request[1 + DRIVER_BATCH_LIMIT];
        request[0] = reading ? REQUEST_READ : REQUEST_WRITE;
        std::memcpy(request + 1, in, size);
        std::uint8_t reply[REPLY_HEADER + DRIVER_BATCH_LIMIT];
        const std::size_t expected = REPLY_HEADER + (reading ? size : 0);
        // A driver that is gone, or that did not answer in time, fails this batch and every
        // later one: a late reply must never be taken for the answer to another request.
        if (!FSocket || !SendAll(FSocket.Get(), request, 1 + size)) {
            FSocket.Reset();
            error = ERROR_DEVICE_NOT_CONNECTED_CODE;
            return false;
        }
        const ssize_t got = Receive(FSocket.Get(), reply, sizeof reply);
        if (got < static_cast<ssize_t>(REPLY_HEADER)) {
            FSocket.Reset();
            error = ERROR_DEVICE_NOT_CONNECTED_CODE;
            return false;
        }
        std::memcpy(&error, reply, REPLY_HEADER);
        if (error != ERROR_SUCCESS_CODE)
            return false;
        if (static_cast<std::size_t>(got) != expected) {
            FSocket.Reset();
            error = ERROR_DEVICE_NOT_CONNECTED_CODE;
            return false;
        }
        if (reading)
            std::memcpy(out, reply + REPLY_HEADER, size);
        return true;
    }

  private:
    TFd FSocket;
};

// The port codes of the base slots.
constexpr std::uint8_t SLOT_CODES[BASE_COUNT] = {0x10, 0x20, 0x30};

// A base that the driver process serves itself (a virtual or an absent one): each register is
// one request and one reply.
class TServedBase final : public TPortBackend {
  public:
    TServedBase(std::shared_ptr<TDriverChannel> channel, unsigned slot)
        : FChannel(std::move(channel)), FCode(SLOT_CODES[slot]) {}

    bool ReadRegister(unsigned offset, std::uint8_t& value, std::uint32_t& error) override {
        std::uint8_t pair[2] = {static_cast<std::uint8_t>(FCode | offset), 0};
        const bool done = FChannel->Transfer(true, pair, pair, 2, error);
        value = done ? pair[1] : 0;
        return done;
    }
    bool WriteRegister(unsigned offset, std::uint8_t value, std::uint32_t& error) override {
        const std::uint8_t pair[2] = {static_cast<std::uint8_t>(FCode | offset), value};
        std::uint8_t unused[2];
        return FChannel->Transfer(false, pair, unused, 2, error);
    }

  private:
    std::shared_ptr<TDriverChannel> FChannel;
    std::uint8_t FCode;
};

// A real base on the port that the driver process claimed and passed on: every access goes
// straight to the kernel's driver, as DeviceIoControl does on Windows, while the driver
// process lives. Once it has gone the port is let go and every access fails.
class TPassedPortBase final : public TPortBackend {
  public:
    TPassedPortBase(std::shared_ptr<TDriverChannel> channel, std::unique_ptr<TPortBackend> port)
        : FChannel(std::move(channel)), FPort(std::move(port)) {}

    void Release() override { FPort->Release(); }
    bool ReadRegister(unsigned offset, std::uint8_t& value, std::uint32_t& error) override {
        return Alive(error) && FPort->ReadRegister(offset, value, error);
    }
    bool WriteRegister(unsigned offset, std::uint8_t value, std::uint32_t& error) override {
        return Alive(error) && FPort->WriteRegister(offset, value, error);
    }

  private:
    bool Alive(std::uint32_t& error) {
        if (FChannel->Alive())
            return true;
        FPort->Release();
        error = ERROR_DEVICE_NOT_CONNECTED_CODE;
        return false;
    }

    std::shared_ptr<TDriverChannel> FChannel;
    std::unique_ptr<TPortBackend> FPort;
};

void SetTimeouts(int fd) {
    const timeval limit{REPLY_TIMEOUT_MS / 1000, (REPLY_TIMEOUT_MS % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void NoteStartError(int folder, DWORD error) {
    const std::string text = std::to_string(error);
    PublishFile(folder, DRIVER_FAILURE_FILE_NAME, text.data(), text.size(), [] { return true; });
}

// The base address of a slot.
constexpr std::uint16_t SLOT_BASES[BASE_COUNT] = {0x3BC, 0x378, 0x278};

// The driver process's command line for the image's bases: "-", "virtual" or a device. A base
// found by its address where the kernel drives no port is absent, as on a bus without a port;
// an image none of whose real bases is there gives file not found.
DWORD DriverArguments(const TDriverImage& image, std::vector<std::string>& bases) {
    bool anyReal = false;
    for (unsigned slot = 0; slot < BASE_COUNT; ++slot) {
        const TImageBase& base = image.Bases[slot];
        std::string argument = "-";
        if (base.Kind == TBaseKind::Virtual) {
            argument = "virtual";
        } else if (base.Kind == TBaseKind::Real) {
            const std::string device =
                base.Device.empty() ? FindParportByBase(SLOT_BASES[slot]) : base.Device;
            if (!device.empty()) {
                argument = device;
                anyReal = true;
            }
        }
        bases.push_back(argument);
    }
    return anyReal ? ERROR_SUCCESS_CODE : ERROR_FILE_NOT_FOUND_CODE;
}

// Waits for the report of the process that is starting the driver: its Win32 error.
DWORD AwaitReport(int report) {
    pollfd wait{report, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&wait, 1, START_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    std::uint32_t error = ERROR_GEN_FAILURE_CODE;
    if (ready == 1 && ::read(report, &error, sizeof error) != sizeof error)
        error = ERROR_GEN_FAILURE_CODE;
    return error;
}

DWORD SpawnDriver(int folder, const std::string& program, const std::vector<std::string>& bases, int idle) {
    if (::access(program.c_str(), X_OK) != 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED_CODE : ERROR_FILE_NOT_FOUND_CODE;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return ERROR_GEN_FAILURE_CODE;
    TFd reportRead(pipeEnds[0]);
    TFd reportWrite(pipeEnds[1]);
    // Above the two fixed descriptors, so the moves below never overwrite one another.
    TFd folderCopy(::fcntl(folder, F_DUPFD_CLOEXEC, 10));
    TFd reportCopy(::fcntl(reportWrite.Get(), F_DUPFD_CLOEXEC, 10));
    if (!folderCopy || !reportCopy)
        return ERROR_GEN_FAILURE_CODE;
    reportWrite.Reset();

    std::vector<std::string> arguments = {program,
                                          "--folder-fd",
                                          std::to_string(CHILD_FOLDER_FD),
                                          "--report-fd",
                                          std::to_string(CHILD_REPORT_FD),
                                          "--idle-ms",
                                          std::to_string(idle)};
    arguments.insert(arguments.end(), bases.begin(), bases.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, folderCopy.Get(), CHILD_FOLDER_FD);
    posix_spawn_file_actions_adddup2(&actions, reportCopy.Get(), CHILD_REPORT_FD);
    // Whatever signals the copy's thread blocks or ignores, the driver starts with none of it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    reportCopy.Reset();
    if (failed != 0)
        return failed == EACCES ? ERROR_ACCESS_DENIED_CODE : ERROR_FILE_NOT_FOUND_CODE;
    const DWORD error = AwaitReport(reportRead.Get());
    // The started process leaves at once after its report, its server going on detached; one
    // that did not report in time is ended.
    if (error == ERROR_GEN_FAILURE_CODE)
        ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
}

// ---- the driver process ----

volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void RequestStop(int) {
    gStopRequested = 1;
}

struct TDriverArguments {
    int Folder = -1;
    int Report = -1;
    int Idle = DRIVER_IDLE_MILLISECONDS;
    std::vector<std::string> Bases;
};

bool ParseNumber(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || number < 0 || number > 1000000000)
        return false;
    value = static_cast<int>(number);
    return true;
}

bool ParseDriverArguments(int argc, char** argv, TDriverArguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        int* target = name == "--folder-fd"   ? &arguments.Folder
                      : name == "--report-fd" ? &arguments.Report
                      : name == "--idle-ms"   ? &arguments.Idle
                                              : nullptr;
        if (target) {
            if (i + 1 >= argc || !ParseNumber(argv[++i], *target))
                return false;
        } else {
            arguments.Bases.emplace_back(name);
        }
    }
    return arguments.Folder >= 0 && arguments.Report >= 0 && arguments.Bases.size() == BASE_COUNT;
}

class TDriverServer {
  public:
    TDriverServer(TPortBackends& bases, TFd listener, int idle)
        : FBases(bases), FListener(std::move(listener)), FIdle(idle) {}

    // Serves until no copy has had the device open for the idle time, or a stop request.
    void Run() {
        TClock::time_point idleSince = TClock::now();
        while (!gStopRequested) {
            std::vector<pollfd> waits{{FListener.Get(), POLLIN, 0}};
            for (const TFd& client : FClients)
                waits.push_back({client.Get(), POLLIN, 0});
            int timeout = -1;
            if (FClients.empty()) {
                const auto idle =
                    std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - idleSince);
                if (idle.count() >= FIdle)
                    return;
                timeout = FIdle - static_cast<int>(idle.count());
            }
            if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR)
                return;
            // Clients first, from the back, so the indices of the waits stay valid.
            for (std::size_t i = waits.size(); i-- > 1;)
                if (waits[i].revents != 0 && !Serve(FClients[i - 1].Get()))
                    FClients.erase(FClients.begin() + static_cast<std::ptrdiff_t>(i - 1));
            if (waits[0].revents & POLLIN)
                Accept();
            if (FClients.empty() && waits.size() > 1)
                idleSince = TClock::now();
        }
    }

    // Shuts the listener and every connection: a copy still connecting sees no driver.
    void Close() {
        FClients.clear();
        FListener.Reset();
    }

  private:
    void Accept() {
        TFd client(::accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            return;
        // Only the user's own processes reach the folder; the check keeps to that also for a
        // descriptor passed on to someone else.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
            return;
        SetTimeouts(client.Get());
        if (Greet(client.Get()))
            FClients.push_back(std::move(client));
    }

    // The greeting: success, the slots of the claimed ports, and their descriptors.
    bool Greet(int client) {
        std::uint8_t greeting[GREETING_SIZE] = {};
        int fds[BASE_COUNT];
        std::size_t count = 0;
        for (unsigned slot = 0; slot < BASE_COUNT; ++slot)
            if (const int fd = FBases[slot]->Descriptor(); fd >= 0) {
                greeting[4] |= static_cast<std::uint8_t>(1u << slot);
                fds[count++] = fd;
            }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * BASE_COUNT)] = {};
        iovec part{greeting, sizeof greeting};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (count > 0) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
        }
        ssize_t sent;
        do {
            sent = ::sendmsg(client, &message, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent == GREETING_SIZE;
    }

    // One request of a client; false when the client has gone.
    bool Serve(int client) {
        std::uint8_t request[1 + DRIVER_BATCH_LIMIT + 1];
        const ssize_t got = Receive(client, request, sizeof request);
        if (got <= 0)
            return false;
        const auto size = static_cast<std::uint32_t>(got - 1);
        const bool reading = request[0] == REQUEST_READ;
        if ((!reading && request[0] != REQUEST_WRITE) || size == 0 || size % 2 != 0 ||
            size > DRIVER_BATCH_LIMIT)
            return SendReply(client, ERROR_INVALID_PARAMETER_CODE, nullptr, 0);
        std::uint8_t* pairs = request + 1;
        std::uint32_t error = ERROR_SUCCESS_CODE;
        if (!RunBatch(FBases, reading, pairs, pairs, size, error))
            return SendReply(client, error == ERROR_SUCCESS_CODE ? ERROR_GEN_FAILURE_CODE : error, nullptr,
                             0);
        return SendReply(client, ERROR_SUCCESS_CODE, pairs, reading ? size : 0);
    }

    TPortBackends& FBases;
    TFd FListener;
    std::vector<TFd> FClients;
    int FIdle;
};

// Binds the listening socket in place of whatever stale one is in the folder. The caller of
// StartServiceA holds the folder's lock, so no running driver's socket can be removed here.
TFd Listen(int folder, ino_t& node) {
    ::unlinkat(folder, DRIVER_SOCKET_NAME, 0);
    TFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un address = SocketAddress(folder);
    const mode_t oldMask = ::umask(0077);
    const bool bound =
        listener && ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    struct stat info {};
    if (!bound || ::listen(listener.Get(), 16) != 0 ||
        ::fstatat(folder, DRIVER_SOCKET_NAME, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    node = info.st_ino;
    return listener;
}

void Report(int report, DWORD error) {
    if (::write(report, &error, sizeof error) != sizeof error) {
        // The starter has gone; it takes the start for failed either way.
    }
}

} // namespace

namespace {

// Connects to the driver process of the folder and takes its greeting: the connection, and
// the claimed ports it passes on by slot. An empty connection when none runs, with the error.
TFd ConnectAndGreet(int folder, std::array<TFd, BASE_COUNT>& ports, DWORD& error) {
    error = ERROR_FILE_NOT_FOUND_CODE;
    struct stat info {};
    if (::fstatat(folder, DRIVER_SOCKET_NAME, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::geteuid())
        return {};
    TFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket)
        return {};
    SetTimeouts(socket.Get());
    const sockaddr_un address = SocketAddress(folder);
    int connected;
    do {
        connected = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        if (errno == EACCES || errno == EPERM)
            error = ERROR_ACCESS_DENIED_CODE;
        return {};
    }
    // The greeting tells that the driver took the connection; a driver that is just ending
    // closes it unanswered, and the device counts as not there.
    std::uint8_t greeting[GREETING_SIZE] = {};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * BASE_COUNT)] = {};
    iovec part{greeting, sizeof greeting};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        got = ::recvmsg(socket.Get(), &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    std::vector<TFd> passed;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            for (std::size_t i = 0; i < (header->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
                passed.emplace_back(fd);
            }
    std::uint32_t status = ERROR_GEN_FAILURE_CODE;
    std::memcpy(&status, greeting, sizeof status);
    const std::uint8_t mask = greeting[4];
    if (got != GREETING_SIZE || status != ERROR_SUCCESS_CODE || (message.msg_flags & MSG_CTRUNC) ||
        static_cast<std::size_t>(__builtin_popcount(mask)) != passed.size() || (mask & ~ALL_BASES) != 0)
        return {};
    std::size_t next = 0;
    for (unsigned slot = 0; slot < BASE_COUNT; ++slot)
        if (mask & (1u << slot))
            ports[slot] = std::move(passed[next++]);
    error = ERROR_SUCCESS_CODE;
    return socket;
}

} // namespace

bool ConnectDriverProcess(int folder, TPpdevIo& io, TPortBackends& bases, DWORD& error) {
    std::array<TFd, BASE_COUNT> ports;
    TFd socket = ConnectAndGreet(folder, ports, error);
    if (!socket)
        return false;
    const auto channel = std::make_shared<TDriverChannel>(std::move(socket));
    for (unsigned slot = 0; slot < BASE_COUNT; ++slot)
        bases[slot] =
            ports[slot]
                ? std::make_unique<TPassedPortBase>(channel, ClaimedPpdevPortBase(io, ports[slot].Release()))
                : std::unique_ptr<TPortBackend>(std::make_unique<TServedBase>(channel, slot));
    return true;
}

DWORD LastDriverStartError(int folder) {
    TFd file = OpenPrivateFile(folder, DRIVER_FAILURE_FILE_NAME, O_RDONLY);
    std::string text;
    if (!file || !ReadAll(file.Get(), text, 32) || text.empty())
        return ERROR_FILE_NOT_FOUND_CODE;
    char* end = nullptr;
    const unsigned long code = std::strtoul(text.c_str(), &end, 10);
    return *end == '\0' && code != 0 && code <= 0xFFFFFFFFul ? static_cast<DWORD>(code)
                                                             : ERROR_FILE_NOT_FOUND_CODE;
}

DWORD StartDriverProcess(int folder, const std::string& program, const TDriverImage& image,
                         int idleMilliseconds) {
    ::unlinkat(folder, DRIVER_FAILURE_FILE_NAME, 0);
    DWORD ignored = 0;
    std::array<TFd, BASE_COUNT> ports;
    if (ConnectAndGreet(folder, ports, ignored))
        return ERROR_SERVICE_ALREADY_RUNNING_CODE;
    std::vector<std::string> bases;
    DWORD error = DriverArguments(image, bases);
    if (error == ERROR_SUCCESS_CODE)
        error = SpawnDriver(folder, program, bases, idleMilliseconds);
    if (error != ERROR_SUCCESS_CODE)
        NoteStartError(folder, error);
    return error;
}

int DriverProcessMain(int argc, char** argv, TPpdevIo& io) {
    TDriverArguments arguments;
    if (!ParseDriverArguments(argc, argv, arguments)) {
        std::fprintf(stderr, "%s is started by the VERDAN driver's service manager, not by hand\n",
                     argc > 0 ? argv[0] : DRIVER_PROGRAM_NAME);
        return 2;
    }
    const TFd folder(arguments.Folder);
    TFd report(arguments.Report);
    std::signal(SIGPIPE, SIG_IGN);

    std::uint32_t virtualBases = 0;
    for (unsigned slot = 0; slot < BASE_COUNT; ++slot)
        if (arguments.Bases[slot] == "virtual")
            virtualBases |= 1u << slot;
    const std::shared_ptr<TVirtualPort> memory = ProcessVirtualPort(virtualBases);
    if (!memory) {
        Report(report.Get(), ERROR_GEN_FAILURE_CODE);
        return 1;
    }
    TPortBackends bases;
    for (unsigned slot = 0; slot < BASE_COUNT; ++slot) {
        const std::string& base = arguments.Bases[slot];
        bases[slot] =
            base == "-" || base == "virtual" ? VirtualPortBase(memory, slot) : PpdevPortBase(io, base);
        // A port that is busy may be held by a driver process of another folder that is
        // just ending by itself: it is tried again until that one's idle time has passed, at a
        // pace that keeps the kernel's log of each refusal short.
        const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(arguments.Idle + 2000);
        std::uint32_t error = ERROR_SUCCESS_CODE;
        while (!bases[slot]->Claim(error)) {
            if (error != ERROR_BUSY_CODE || TClock::now() >= deadline) {
                Report(report.Get(), error);
                return 1;
            }
            ::usleep(500 * 1000);
        }
    }
    // The starter waits for the report and for this process's end; the server goes on in a
    // child of its own session, detached from the copy and its terminal, and reports itself
    // once it listens.
    const pid_t child = ::fork();
    if (child < 0) {
        Report(report.Get(), ERROR_GEN_FAILURE_CODE);
        return 1;
    }
    if (child > 0) {
        // Straight out, without the destructors: the claim belongs to the open port, which
        // the server shares, and must not be given back here.
        ::_exit(0);
    }
    ::setsid();
    // Keeps no folder of the copy in use.
    if (::chdir("/") != 0) {
        // The root is always there; nothing depends on the working folder.
    }
    ino_t node = 0;
    TFd listener = Listen(folder.Get(), node);
    if (!listener) {
        Report(report.Get(), ERROR_ACCESS_DENIED_CODE);
        return 1;
    }
    Report(report.Get(), ERROR_SUCCESS_CODE);
    report.Reset();
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGHUP, &stop, nullptr);

    TDriverServer server(bases, std::move(listener), arguments.Idle);
    server.Run();

    // The end, under the folder's lock: the socket goes first (only when it is still this
    // process's), then the connections and the ports, all before a new start can look.
    const TFolderLock lock(folder.Get());
    struct stat info {};
    if (::fstatat(folder.Get(), DRIVER_SOCKET_NAME, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == node)
        ::unlinkat(folder.Get(), DRIVER_SOCKET_NAME, 0);
    server.Close();
    for (unsigned slot = BASE_COUNT; slot-- > 0;)
        bases[slot]->Release();
    return 0;
}

} // namespace lptio
