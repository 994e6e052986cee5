/*
 * Resolves a file name to an executable's path by trying one folder at a time, the program's own
 * before the search path, and stops at the first hit. Every folder passes through the same checks,
 * and a search without a hit gives nullopt.
 */
#include "program_search.h"

#include <string_view>
#include <system_error>

namespace verdan {

namespace fs = std::filesystem;

namespace {

bool IsExecutableFile(const fs::path& path) {
    std::error_code error;
    // With the error_code overload a missing file means "no" instead of an exception.
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status))
        return false;
    constexpr fs::perms anyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (status.permissions() & anyExec) != fs::perms::none;
}

// A relative folder would be resolved against the current directory, which must never supply
// the program.
std::optional<fs::path> FindIn(const fs::path& folder, const std::string& fileName) {
    if (folder.empty() || !folder.is_absolute())
        return std::nullopt;
    fs::path candidate = folder / fileName;
    if (IsExecutableFile(candidate))
        return candidate;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> FindProgram(const std::string& fileName, const fs::path& ownFolder,
                                    const std::string& searchPath) {
    if (fileName.empty())
        return std::nullopt;
    if (auto found = FindIn(ownFolder, fileName))
        return found;

    std::string_view rest = searchPath;
    while (true) {
        const std::size_t colon = rest.find(':');
        // When no colon is left, npos makes substr take the whole remainder, so the last entry is
        // still tried: "/a::/b" gives "/a", "" and "/b".
        if (auto found = FindIn(fs::path(rest.substr(0, colon)), fileName))
            return found;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

} // namespace verdan
