// Finding the program's own file for starting a second copy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace verdan {

// Looks for fileName first in ownFolder (the folder of the running program), then in each
// folder of searchPath (colon-separated, in order). Empty and relative entries are skipped, so
// the current directory is never searched. The first regular file that anyone may execute wins.
std::optional<std::filesystem::path> FindProgram(const std::string& fileName,
                                                 const std::filesystem::path& ownFolder,
                                                 const std::string& searchPath);

} // namespace verdan
