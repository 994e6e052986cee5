// The private folder of the Linux stand-in: the one place where the service registrations and
// the virtual port live. The folder and its files are used only when they are the user's own,
// not links and closed to everybody else; files appear there complete or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lptio {

// $XDG_RUNTIME_DIR/verdan when XDG_RUNTIME_DIR is an absolute path, else /tmp/verdan-<uid>.
std::string PrivateFolderPath();

// An owned file descriptor.
class TFd {
  public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    TFd(TFd&& other) noexcept : FFd(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept {
        if (this != &other) {
            Reset();
            FFd = other.Release();
        }
        return *this;
    }
    ~TFd() { Reset(); }

    int Get() const { return FFd; }
    explicit operator bool() const { return FFd >= 0; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset();

  private:
    int FFd = -1;
};

// Opens the private folder, creating it first when asked. Refuses a link, anything that is
// not a directory, a folder of another user and one that group or others may enter.
TFd OpenPrivateFolder(bool create);

// Opens a file of the private folder that must be a regular file of the user, closed to
// everybody else. Never blocks on a planted FIFO.
TFd OpenPrivateFile(int folder, const char* name, int access);

// Holds an exclusive lock on the private folder for as long as it lives, so that a check and
// the change it decides (the start of the virtual port) are one step for every process of
// the user.
class TFolderLock {
  public:
    explicit TFolderLock(int folder);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

  private:
    int FFolder;
};

// Reads the whole file; false on a read error or when it holds more than `limit` bytes.
bool ReadAll(int fd, std::string& text, std::size_t limit);
bool WriteAll(int fd, const void* data, std::size_t size);

enum class TPublish { Done, Exists, Failed };

// Makes a file appear under `name` complete or not at all: it is written under a temporary
// name first and then linked into place, which never replaces an existing entry. When an
// entry is in the way, `replaceExisting` decides whether it is put aside (replaced by a
// rename, which never follows a link) or reported as Exists.
TPublish PublishFile(int folder, const char* name, const void* data, std::size_t size,
                     const std::function<bool()>& replaceExisting);

} // namespace lptio
