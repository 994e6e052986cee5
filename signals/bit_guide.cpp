#include "bit_guide.h"

#include "line_signals.h"

#include <array>
#include <utility>

namespace verdan {

namespace {

using TGuideRow = std::pair<std::string_view, std::string_view>; // bit text, guide text

// The pins of the 25-pin connector. The columns of spaces are part of the texts: the data
// and control texts have a space before the colon, the status texts none.
constexpr std::array<TGuideRow, 8> DATA_ROWS{{
    {"1", " Bit 2* = 1 :      Pin2"},
    {"2", " Bit 2* = 2 :      Pin3"},
    {"4", " Bit 2* = 4 :      Pin4"},
    {"8", " Bit 2* = 8 :      Pin5"},
    {"16", " Bit 2* = 16 :    Pin6"},
    {"32", " Bit 2* = 32 :    Pin7"},
    {"64", " Bit 2* = 64 :    Pin8"},
    {"128", " Bit 2* = 128 :   Pin9"},
}};

constexpr std::array<TGuideRow, 4> CONTROL_ROWS{{
    {"1", " Bit 2* = 1 :     Pin1"},
    {"2", " Bit 2* = 2 :     Pin14"},
    {"4", " Bit 2* = 4 :     Pin16"},
    {"8", " Bit 2* = 8 :     Pin17"},
}};

constexpr std::array<TGuideRow, 5> STATUS_ROWS{{
    {"8", " Bit 2* = 8:     Pin15"},
    {"16", " Bit 2* = 16:    Pin13"},
    {"32", " Bit 2* = 32:    Pin12"},
    {"64", " Bit 2* = 64:    Pin10"},
    {"128", " Bit 2* = 128:   Pin11"},
}};

template <std::size_t N>
std::optional<std::string> FindRow(const std::array<TGuideRow, N>& rows, const std::string& bitText) {
    for (const auto& [bit, text] : rows)
        if (bitText == bit)
            return std::string(text);
    return std::nullopt;
}

} // namespace

std::optional<std::string> BitInfoText(const std::string& registerText, const std::string& bitText) {
    if (registerText == REGISTER_DATA_TEXT)
        return FindRow(DATA_ROWS, bitText);
    if (registerText == REGISTER_CONTROL_TEXT)
        return FindRow(CONTROL_ROWS, bitText).value_or(std::string(BIT_NOT_SUPPORTED_TEXT));
    if (registerText == REGISTER_STATUS_TEXT)
        return FindRow(STATUS_ROWS, bitText).value_or(std::string(BIT_NOT_SUPPORTED_TEXT));
    // A partly typed or unknown register name leaves the guide as it is.
    return std::nullopt;
}

} // namespace verdan
