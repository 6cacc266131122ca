#pragma once
// Opens the archive that a request target names (archive_path.h says which files may be served)
// for reading. Every request resolves the folder anew, so a folder that is a link may be switched
// to another release while the server runs.
//
// On Linux a target whose way holds no link is opened in one step beneath the folder (openat2
// with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS); one with a link on its way, and every target
// elsewhere, is resolved and checked part by part (archive_file) first.

#include <filesystem>
#include <string>

#include <boost/beast/core/file.hpp>

#include "file_answer.h"

namespace qfu {

enum class ArchiveOpening { opened, not_found, too_busy };

// Opens into `file` the regular file of `archives` that `target` names, and sets `path` to it and
// `version` to the version opened. too_busy: the process or the system has no file descriptor
// left (the file may well be there).
ArchiveOpening open_archive(const std::filesystem::path& archives, const std::string& target,
                            std::filesystem::path& path, boost::beast::file& file, FileVersion& version);

}  // namespace qfu
