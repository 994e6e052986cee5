// The receive log on disk: the whole text of the log view as cp1251 lines ending in CR LF.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace verdan {

// Written into the current directory, replacing any earlier file of that name.
inline constexpr std::string_view LOG_FILE_NAME = "RX_Lod.txt";

// UTF-8 to the Windows Cyrillic code page. A character that cp1251 cannot hold, and every
// malformed UTF-8 sequence, becomes "?".
std::string Utf8ToCp1251(std::string_view text);

// Writes the lines of text (split on "\n", a "\r" before it dropped, no empty line after a
// final "\n") in cp1251, each followed by CR LF. The new file is written beside the target
// and renamed over it only once it is complete, so a failure never loses the earlier file.
// Raises EFileError "Cannot create file <path>" when the file cannot be written.
void SaveLogFile(const std::string& text, const std::filesystem::path& path);

} // namespace verdan
