#pragma once
// Maps a request target onto a file of the archives folder, refusing anything that could leave it.

#include <filesystem>
#include <optional>
#include <string>

namespace qfu {

// The file for `target` ("/name.zip" or "/sub/name.zip", a query is ignored), or nothing when the
// target is not a plain relative path of safe characters, has "." or ".." segments, or names
// something that is not a regular file inside `archives` (links that lead outside included).
std::optional<std::filesystem::path> archive_file(const std::filesystem::path& archives, const std::string& target);

}  // namespace qfu
