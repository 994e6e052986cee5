// StrToInt against the rule for whole numbers, written here a second time and differently: the
// whole text is an optional sign followed by one or more decimal digits, and its value lies
// within the signed 32-bit range; any other text raises "'<text>' is not a valid integer value".
#include "convert.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The value the rule gives, or nothing. The range test compares digit strings, so no
// arithmetic of the kind the conversion itself does is involved.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::size_t first = text.find_first_not_of('0');
    const std::string_view digits = first == std::string_view::npos ? "0" : text.substr(first);
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return std::nullopt;
    const std::int64_t magnitude = std::strtoll(std::string(digits).c_str(), nullptr, 10);
    return negative ? -magnitude : magnitude;
}

[[noreturn]] void Mismatch(std::string_view text, const char* what) {
    std::fprintf(stderr, "StrToInt(\"%.*s\"): %s\n", static_cast<int>(text.size()), text.data(), what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int64_t> expected = WholeNumber(text);
    try {
        const std::int32_t value = verdan::StrToInt(text);
        if (!expected)
            Mismatch(text, "converted a text that is not a whole number");
        if (value != *expected)
            Mismatch(text, "gave another value");
    } catch (const verdan::EConvertError& error) {
        if (expected)
            Mismatch(text, "refused a whole number");
        // The message is read back as a C string, which ends at a NUL the text may hold.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        if (std::string_view(error.what()) != std::string_view(message).substr(0, message.find('\0')))
            Mismatch(text, "raised another message");
    }
    return 0;
}
