// The bit and pin guide: which connector pin carries the register bit the receiver watches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verdan {

inline constexpr std::string_view BIT_NOT_SUPPORTED_TEXT = " Не поддерживает ";

// The guide text for the receive register text (ComboBox2) and bit text (ComboBox3), both
// compared whole and exactly; nullopt where the guide keeps whatever it shows.
std::optional<std::string> BitInfoText(const std::string& registerText, const std::string& bitText);

} // namespace verdan
