/*
 * Opens, checks and fills the user's private folder. Callers get a folder descriptor from
 * OpenPrivateFolder and then name files relative to it, so a later change of the folder's path
 * does not redirect them. Both open functions check the descriptor they already hold, not the
 * path, so the object checked is the object used. PublishFile writes its data under a temporary
 * name before the real name appears, and a TFolderLock on the folder descriptor makes processes
 * take turns.
 */
#include "private_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lptio {

namespace {

// Modes 0700 and 0600 pass; 0750 fails, because its group bits 050 are set.
bool IsPrivate(const struct stat& info) {
    return info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

std::string PrivateFolderPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative runtime folder is not one to be used.
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/verdan";
    return "/tmp/verdan-" + std::to_string(::geteuid());
}

void TFd::Reset() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

TFd OpenPrivateFolder(bool create) {
    const std::string path = PrivateFolderPath();
    // An existing entry is not accepted yet; the checks on the opened descriptor below decide.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    TFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return {};
    struct stat info {};
    if (::fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || !IsPrivate(info))
        return {};
    return folder;
}

TFd OpenPrivateFile(int folder, const char* name, int access) {
    TFd file(::openat(folder, name, access | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return {};
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || !IsPrivate(info))
        return {};
    return file;
}

TFolderLock::TFolderLock(int folder) : FFolder(folder) {
    // A folder that cannot be locked (a file system without flock) is used unlocked: the
    // start then works as before, with the small window for two racing starts.
    while (::flock(FFolder, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// The descriptor is the caller's and stays open, so the lock has to be given up explicitly.
TFolderLock::~TFolderLock() {
    ::flock(FFolder, LOCK_UN);
}

bool ReadAll(int fd, std::string& text, std::size_t limit) {
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        text.append(chunk, static_cast<std::size_t>(got));
        // Checked after each chunk: with a limit of 65536, a file of exactly that size is read and
        // one of 65537 bytes fails, with text left holding what was read so far.
        if (text.size() > limit)
            return false;
    }
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take fewer bytes than asked; the rest goes out on the next turn.
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

TPublish PublishFile(int folder, const char* name, const void* data, std::size_t size,
                     const std::function<bool()>& replaceExisting) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    TFd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        // Gives names such as .new-4711-0. A name left behind by an earlier process with the same
        // id gives EEXIST, and the next number is tried, up to 16 times in all.
        temp = ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        file = TFd(::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST)
            return TPublish::Failed;
    }
    if (!file)
        return TPublish::Failed;
    // The umask may cut the mode given to openat; fchmod sets exactly 0600.
    const bool written = ::fchmod(file.Get(), 0600) == 0 && WriteAll(file.Get(), data, size);
    file.Reset();
    TPublish result = TPublish::Failed;
    if (written) {
        // linkat itself fails with EEXIST when the name is taken, so no separate check is needed
        // that another process could race.
        if (::linkat(folder, temp.c_str(), folder, name, 0) == 0)
            result = TPublish::Done;
        else if (errno == EEXIST)
            result = replaceExisting()
                         ? (::renameat(folder, temp.c_str(), folder, name) == 0 ? TPublish::Done
                                                                                : TPublish::Failed)
                         : TPublish::Exists;
    }
    ::unlinkat(folder, temp.c_str(), 0);
    return result;
}

} // namespace lptio
