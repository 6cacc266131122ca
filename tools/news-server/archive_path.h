#pragma once
// Maps a request target onto a file of the archives folder, refusing anything that could leave it.

#include <filesystem>
#include <optional>
#include <string>

namespace qfu {

// Whether `name` may be one segment of a served path: letters, digits, ".", "_" and "-", not
// beginning with "." (which also keeps out "." and "..").
bool servable_name(const std::string& name);

// The path beneath the archives folder that `target` names ("name.zip", "sub/name.zip"; a query
// is ignored), or nothing when it is not a plain relative path of servable segments.
std::optional<std::string> archive_relative_path(const std::string& target);

// The file for `target` ("/name.zip" or "/sub/name.zip", a query is ignored), or nothing when the
// target is not a plain relative path of safe characters, has a segment that begins with "." (".",
// ".." and hidden files and folders), or names something that is not a regular file inside
// `archives` outside its hidden parts (links that lead outside or into a hidden part included).
std::optional<std::filesystem::path> archive_file(const std::filesystem::path& archives, const std::string& target);

}  // namespace qfu
