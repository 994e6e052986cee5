#include "log_file.h"

#include "convert.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <cstdio>
#include <memory>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace verdan {

namespace {

// cp1251 bytes 0x80 to 0xBF; 0 where the code page has no character (0x98). Bytes below
// 0x80 are ASCII, and 0xC0 to 0xFF are А to я (U+0410 to U+044F) in order.
constexpr std::array<char32_t, 64> CP1251_HIGH{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
};

char EncodeCp1251(char32_t c) {
    if (c < 0x80)
        return static_cast<char>(c);
    if (c >= 0x0410 && c <= 0x044F)
        return static_cast<char>(0xC0 + (c - 0x0410));
    for (std::size_t i = 0; i < CP1251_HIGH.size(); ++i)
        if (CP1251_HIGH[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

constexpr bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the sequence at text[pos], advancing pos past it. A malformed sequence (bad lead
// byte, missing continuation, overlong form, surrogate, beyond U+10FFFF) yields nothing and
// is skipped as a whole: its lead byte and the continuation bytes that follow it.
bool DecodeUtf8(std::string_view text, std::size_t& pos, char32_t& out) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) {
        out = lead;
        return true;
    }
    int length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 1, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 2, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        return false; // a stray continuation byte or an invalid lead byte
    }
    for (int i = 0; i < length; ++i) {
        if (pos >= text.size() || !IsContinuation(static_cast<unsigned char>(text[pos])))
            return false;
        c = (c << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    out = c;
    return true;
}

std::string RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, sizeof digits - 2);
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = digits[pick(generator)];
    return suffix;
}

#ifdef _WIN32
struct TFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFileHandle = std::unique_ptr<std::FILE, TFileCloser>;

// A new, empty file beside the target that no one else holds. Only a name taken by another
// file makes it try a new one.
TFileHandle CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = target;
        temporary.replace_filename("." + target.filename().string() + "." + RandomSuffix() + ".tmp");
        errno = 0;
        if (std::FILE* file = std::fopen(temporary.string().c_str(), "wbx"))
            return TFileHandle(file);
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return nullptr;
}
#else
// An open file descriptor, closed when it goes out of scope.
class TFileDescriptor {
  public:
    explicit TFileDescriptor(int fd = -1) : m_fd(fd) {}
    TFileDescriptor(TFileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    TFileDescriptor& operator=(TFileDescriptor&&) = delete;
    ~TFileDescriptor() { Close(); }

    explicit operator bool() const { return m_fd >= 0; }
    int Get() const { return m_fd; }
    // The result of close must be checked: it may report the error of a delayed write.
    bool Close() {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int m_fd = -1;
};

// The file that path names once every symbolic link on its last component is followed; a link
// that names a relative path is read from the link's own folder. False for a loop of links or a
// link that cannot be read, where opening the file would fail as well.
bool FollowLinks(const std::filesystem::path& path, std::filesystem::path& target) {
    constexpr int MAX_LINKS = 40; // the kernel's own limit when it follows links
    target = path;
    for (int followed = 0;; ++followed) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error)))
            return true;
        if (followed == MAX_LINKS)
            return false;
        const std::filesystem::path named = std::filesystem::read_symlink(target, error);
        if (error)
            return false;
        target = target.parent_path() / named;
    }
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The file is overwritten from its start and cut to the new length only afterwards, so that the
// new text reuses the blocks that the old one held and does not wait for free space.
bool WriteInPlace(const std::filesystem::path& target, const std::string& bytes) {
    TFileDescriptor file(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    bool written = file && WriteAll(file.Get(), bytes);
    written = written && ::ftruncate(file.Get(), static_cast<off_t>(bytes.size())) == 0;
    written = written && ::fsync(file.Get()) == 0;
    return file.Close() && written;
}

// A new, empty file beside the target that no one else holds, with the mode that a plain create
// gives. Only a name taken by another file makes it try a new one.
TFileDescriptor CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = target;
        temporary.replace_filename("." + target.filename().string() + "." + RandomSuffix() + ".tmp");
        TFileDescriptor file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (file)
            return file;
        if (errno != EEXIST)
            break;
    }
    temporary.clear();
    return TFileDescriptor();
}

// Gives the new file the owner, group and mode of the earlier one. The owner first: changing it
// may clear the set-user-ID and set-group-ID bits. False when the owner or group cannot be given.
bool TakeOverOwnerAndMode(int fd, const struct stat& earlier) {
    struct stat created {};
    if (::fstat(fd, &created) != 0)
        return false;
    if ((created.st_uid != earlier.st_uid || created.st_gid != earlier.st_gid) &&
        ::fchown(fd, earlier.st_uid, earlier.st_gid) != 0)
        return false;
    return ::fchmod(fd, earlier.st_mode & 07777) == 0;
}

// Makes the rename itself durable. The text is saved already, so a failure here is not one of
// the save.
void FlushFolderOf(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    TFileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory)
        ::fsync(directory.Get());
}
#endif

std::string EncodeLogLines(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 8);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r' && end < text.size())
            line.remove_suffix(1);
        bytes += Utf8ToCp1251(line);
        bytes += "\r\n";
        start = next;
    }
    return bytes;
}

} // namespace

std::string Utf8ToCp1251(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        bytes += DecodeUtf8(text, pos, c) ? EncodeCp1251(c) : '?';
    }
    return bytes;
}

void SaveLogFile(const std::string& text, const std::filesystem::path& path) {
    const std::string bytes = EncodeLogLines(text);
    const auto fail = [&path]() { throw EFileError("Cannot create file " + path.string()); };

#ifdef _WIN32
    // Windows keeps a file's attributes in ways of its own; the text is written beside the
    // file and then takes its name. A rename would replace a read-only file, which a plain
    // create refuses, so such a file is refused first.
    std::error_code status;
    const std::filesystem::file_status earlier = std::filesystem::status(path, status);
    if (std::filesystem::exists(earlier) &&
        (!std::filesystem::is_regular_file(earlier) ||
         (earlier.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none))
        fail();
    std::filesystem::path temporary;
    TFileHandle file = CreateTemporaryBeside(path, temporary);
    if (!file)
        fail();
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    written = std::fflush(file.get()) == 0 && written;
    written = std::fclose(file.release()) == 0 && written;
    std::error_code error;
    if (written)
        std::filesystem::rename(temporary, path, error);
    if (!written || error) {
        std::filesystem::remove(temporary, error);
        fail();
    }
#else
    std::filesystem::path target;
    if (!FollowLinks(path, target))
        fail();
    struct stat earlier {};
    const bool exists = ::stat(target.c_str(), &earlier) == 0;
    if (!exists && errno != ENOENT)
        fail();
    // Only a regular file is replaced. Write permission is asked of the kernel for the
    // effective user, as open asks it, so that whoever may overwrite the file may save it.
    if (exists && (!S_ISREG(earlier.st_mode) || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        fail();

    std::filesystem::path temporary;
    TFileDescriptor file = CreateTemporaryBeside(target, temporary);
    if (!file) {
        // The folder takes no new file, but the file that is there may still be overwritten.
        if (exists && WriteInPlace(target, bytes))
            return;
        fail();
    }
    // A rename would part the file from its other hard links, or from its owner.
    const bool inPlace = exists && (earlier.st_nlink > 1 || !TakeOverOwnerAndMode(file.Get(), earlier));
    bool written = !inPlace && WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0;
    written = file.Close() && written;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) {
        FlushFolderOf(target);
        return;
    }
    ::unlink(temporary.c_str());
    if (!(inPlace && WriteInPlace(target, bytes)))
        fail();
#endif
}

} // namespace verdan
