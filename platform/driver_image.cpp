#include "driver_image.h"

#include "private_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

namespace lptio {

namespace {

constexpr std::size_t IMAGE_SIZE_LIMIT = 4096;

} // namespace

bool ParseDriverImage(std::string_view text, std::uint32_t& present) {
    present = 0;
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
        } else {
            std::uint32_t bit = 0;
            if (line.size() == 8 && line.substr(0, 5) == "port ") {
                const std::string base(line.substr(5));
                if (::strcasecmp(base.c_str(), "3BC") == 0)
                    bit = 1;
                else if (base == "378")
                    bit = 2;
                else if (base == "278")
                    bit = 4;
            }
            if (bit == 0 || (present & bit))
                return false;
            present |= bit;
        }
        if (end == std::string_view::npos)
            return true;
        text.remove_prefix(end + 1);
    }
}

DWORD LoadDriverImage(const std::string& path, std::uint32_t& present) {
    TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return errno == EACCES ? ERROR_ACCESS_DENIED_CODE : ERROR_FILE_NOT_FOUND_CODE;
    struct stat info {};
    std::string text;
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !ReadAll(file.Get(), text, IMAGE_SIZE_LIMIT) || !ParseDriverImage(text, present))
        return ERROR_BAD_EXE_FORMAT_CODE;
    return ERROR_SUCCESS_CODE;
}

} // namespace lptio
