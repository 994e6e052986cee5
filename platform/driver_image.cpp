/*
 * Turns the text of a driver image into a table of port bases and picks the image that counts.
 * LoadDriverImage reads the installed image and then the user's, if there is one, through
 * ReadImage, which passes the text to ParseDriverImage and so, line by line, to ParseBaseLine.
 * Both fill the same table, which parsing clears first, so the user's image replaces the installed
 * one whole. After a failure the table may be half filled.
 */
#include "driver_image.h"

#include "lptio.h"
#include "private_folder.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

namespace lptio {

namespace {

constexpr std::size_t IMAGE_SIZE_LIMIT = 4096;

// The base slot of a base address as the image writes it, or -1.
int SlotOfBase(std::string_view base) {
    const std::string text(base);
    // Compared by length too: a NUL in the text would end the comparison early.
    if (text.size() == 3 && ::strcasecmp(text.c_str(), "3BC") == 0)
        return 0;
    if (text == "378")
        return 1;
    if (text == "278")
        return 2;
    return -1;
}

// One "port" line; false when it is none.
bool ParseBaseLine(std::string_view line, TDriverImage& image) {
    constexpr std::string_view KEYWORD = "port ";
    if (line.substr(0, KEYWORD.size()) != KEYWORD)
        return false;
    line.remove_prefix(KEYWORD.size());
    // Without a space this is npos, and the substr below takes the whole rest as the base.
    const std::size_t space = line.find(' ');
    const int slot = SlotOfBase(line.substr(0, space));
    // A base declared twice refuses the image, even when both lines agree.
    if (slot < 0 || image.Bases[slot].Kind != TBaseKind::Absent)
        return false;
    TImageBase& base = image.Bases[slot];
    if (space == std::string_view::npos) {
        base.Kind = TBaseKind::Virtual;
        return true;
    }
    // A second or trailing space stays in this text, so "port 378 " is refused.
    const std::string_view where = line.substr(space + 1);
    if (where == "virtual") {
        base.Kind = TBaseKind::Virtual;
    } else if (where == "real") {
        base.Kind = TBaseKind::Real;
    } else if (where.size() > 1 && where[0] == '/' &&
               where.find_first_of(std::string_view(" \t\r\0", 4)) == std::string_view::npos) {
        // The set's explicit length of 4 includes the NUL, which would cut the path short as a C
        // string.
        base.Kind = TBaseKind::Real;
        base.Device = std::string(where);
    } else {
        return false;
    }
    return true;
}

DWORD ReadImage(const std::string& path, TDriverImage& image) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the S_ISREG check then
    // refuses it before any read.
    TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return errno == EACCES ? ERROR_ACCESS_DENIED_CODE : ERROR_FILE_NOT_FOUND_CODE;
    struct stat info {};
    std::string text;
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !ReadAll(file.Get(), text, IMAGE_SIZE_LIMIT) || !ParseDriverImage(text, image))
        return ERROR_BAD_EXE_FORMAT_CODE;
    return ERROR_SUCCESS_CODE;
}

} // namespace

// With slots 0 and 2 of the kind, the result is 1 | 4 = 5.
std::uint32_t TDriverImage::BasesOf(TBaseKind kind) const {
    std::uint32_t bits = 0;
    for (unsigned slot = 0; slot < BASE_COUNT; ++slot)
        if (Bases[slot].Kind == kind)
            bits |= 1u << slot;
    return bits;
}

bool ParseDriverImage(std::string_view text, TDriverImage& image) {
    image = {};
    // Drops one final newline only: a blank line after it reaches ParseBaseLine and fails.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    bool first = true;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (first) {
            if (line != DRIVER_IMAGE_SIGNATURE)
                return false;
            first = false;
        } else if (!ParseBaseLine(line, image)) {
            return false;
        }
        // A signature alone is a valid image, with every base Absent.
        if (end == std::string_view::npos)
            return true;
        text.remove_prefix(end + 1);
    }
}

std::string UserDriverImagePath() {
    const std::string tail = std::string("/verdan/") + DRIVER_FILE_NAME;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config + tail;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config" + tail;
    return {};
}

DWORD LoadDriverImage(const std::string& path, TDriverImage& image) {
    if (const DWORD error = ReadImage(path, image); error != ERROR_SUCCESS_CODE)
        return error;
    // The user's own image counts only when it is there; one that is there but unreadable or
    // malformed fails the start, so a mistake in it never passes unnoticed.
    const std::string user = UserDriverImagePath();
    struct stat info {};
    // Errors other than ENOENT go on to ReadImage, which reports them.
    if (user.empty() || (::stat(user.c_str(), &info) != 0 && errno == ENOENT))
        return ERROR_SUCCESS_CODE;
    return ReadImage(user, image);
}

} // namespace lptio
