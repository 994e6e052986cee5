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
// final "\n") in cp1251, each followed by CR LF.
//
// A symbolic link at path is followed to the file it names, and that file is saved as an editor
// saves it: the new text goes into a temporary file beside it, is flushed to the disk and then
// renamed over the earlier file, which keeps its mode and owner, so that a failure never loses
// the earlier text. Where that cannot be done but the file itself may be written (its folder
// takes no new file, it has further hard links, or its owner cannot be given to a new file),
// the file is overwritten in place, as a plain create would. A file that the process may not
// write is refused, as a plain create refuses it.
// Raises EFileError "Cannot create file <path>" when the file cannot be written.
void SaveLogFile(const std::string& text, const std::filesystem::path& path);

} // namespace verdan
