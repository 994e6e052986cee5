#include "log_file.h"

#include "convert.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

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

constexpr bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string RandomSuffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, sizeof digits - 2);
    std::string suffix(8, '0');
    for (char& c : suffix)
        c = digits[pick(generator)];
    return suffix;
}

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

    std::filesystem::path temporary;
    TFileHandle file = CreateTemporaryBeside(path, temporary);
    if (!file)
        fail();

    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    written = std::fflush(file.get()) == 0 && written;
    // fclose reports the errors of the last buffered write; it must be checked, not left to
    // the handle's destructor.
    written = std::fclose(file.release()) == 0 && written;

    std::error_code error;
    if (written)
        std::filesystem::rename(temporary, path, error);
    if (!written || error) {
        std::filesystem::remove(temporary, error);
        fail();
    }
}

} // namespace verdan
