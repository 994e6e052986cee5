/*
 * Converts between text and whole numbers, raising an exception on bad text, and completes error
 * messages; no state is shared.
 */
#include "convert.h"

#include <charconv>

namespace verdan {

std::int32_t StrToInt(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    bool valid = !digits.empty();
    std::int64_t value = 0;
    for (const char c : digits) {
        // Stopping once value passes 2^32 keeps the next multiplication well inside 64 bits,
        // however many digits follow.
        if (c < '0' || c > '9' || value > (std::int64_t{1} << 32)) {
            valid = false;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (negative)
        value = -value;
    // Tested after the sign is applied, so "-2147483648" passes while "2147483648" raises.
    if (!valid || value < INT32_MIN || value > INT32_MAX)
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<std::int32_t>(value);
}

std::string IntToStr(std::int64_t value) {
    char buffer[24];
    // to_chars writes no terminator; result.ptr marks the end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string MessageWithFinalPeriod(std::string message) {
    // Compared unsigned, since a UTF-8 byte above 0x7F may be negative as plain char.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        message += '.';
    return message;
}

} // namespace verdan
