// ParseDriverImage against the image format written here a second way: the signature line,
// then one line per declared base, "port <base>" or "port <base> <where>", with the base $3BC
// (in any case), $378 or $278, each at most once, and <where> "virtual", "real" or the path of
// a device (a "/" and more, without blanks or NUL); at most one line break at the very end.
#include "driver_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using lptio::TBaseKind;
using lptio::TDriverImage;

namespace {

int SlotOf(std::string_view base) {
    if (base.size() == 3 && base[0] == '3' && (base[1] == 'B' || base[1] == 'b') &&
        (base[2] == 'C' || base[2] == 'c'))
        return 0;
    return base == "378" ? 1 : base == "278" ? 2 : -1;
}

bool IsDevicePath(std::string_view where) {
    return where.size() > 1 && where[0] == '/' &&
           where.find_first_of(std::string_view(" \t\r\0", 4)) == std::string_view::npos;
}

std::optional<TDriverImage> DeclaredImage(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    if (lines[0] != lptio::DRIVER_IMAGE_SIGNATURE)
        return std::nullopt;
    TDriverImage image;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (!line.starts_with("port "))
            return std::nullopt;
        line.remove_prefix(5);
        const std::size_t space = line.find(' ');
        const int slot = SlotOf(line.substr(0, space));
        if (slot < 0 || image.Bases[slot].Kind != TBaseKind::Absent)
            return std::nullopt;
        const std::string_view where = space == std::string_view::npos ? "virtual" : line.substr(space + 1);
        if (where == "virtual")
            image.Bases[slot].Kind = TBaseKind::Virtual;
        else if (where == "real")
            image.Bases[slot].Kind = TBaseKind::Real;
        else if (IsDevicePath(where))
            image.Bases[slot] = {TBaseKind::Real, std::string(where)};
        else
            return std::nullopt;
    }
    return image;
}

bool Same(const TDriverImage& a, const TDriverImage& b) {
    for (unsigned slot = 0; slot < lptio::BASE_COUNT; ++slot)
        if (a.Bases[slot].Kind != b.Bases[slot].Kind || a.Bases[slot].Device != b.Bases[slot].Device)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TDriverImage image;
    const bool parsed = lptio::ParseDriverImage(text, image);
    const std::optional<TDriverImage> expected = DeclaredImage(text);
    if (parsed != expected.has_value() || (parsed && !Same(image, *expected))) {
        std::fprintf(stderr, "ParseDriverImage of %zu bytes: %s; expected %s\n", size,
                     parsed ? "an image" : "no image", expected ? "an image" : "no image");
        std::abort();
    }
    return 0;
}
