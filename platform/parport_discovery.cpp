/*
 * Walks the kernel's port list, reads the base address of each well-named entry and turns the
 * first match into a device path; an entry that can't be read is skipped, and a missing list
 * counts as no match.
 */
#include "parport_discovery.h"

#include "private_folder.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>

namespace lptio {

namespace {

// "parportN" with N a decimal number.
bool IsPortEntry(std::string_view name) {
    constexpr std::string_view PREFIX = "parport";
    // The bare prefix is refused too, since the digit loop below would accept an empty number.
    if (name.size() <= PREFIX.size() || name.substr(0, PREFIX.size()) != PREFIX)
        return false;
    for (const char c : name.substr(PREFIX.size()))
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The first number of base-addr ("888\t1912\n": the base, then the extended base).
bool ReadBase(const std::string& file, unsigned long& base) {
    TFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::string text;
    // strtoul would skip blanks, take a sign and return 0 for no number, so the text must start
    // with a digit.
    if (!fd || !ReadAll(fd.Get(), text, 256) || text.empty() ||
        !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    base = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

std::string FindParportByBase(std::uint16_t base, const std::string& list, const std::string& devices) {
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(list.c_str()), ::closedir);
    if (!folder)
        return {};
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        unsigned long found = 0;
        // Compared at full width: 66424 (0x10378) does not pass for 888 (0x378).
        if (IsPortEntry(name) && ReadBase(list + "/" + name + "/base-addr", found) && found == base)
            return devices + "/" + name;
    }
    return {};
}

} // namespace lptio
