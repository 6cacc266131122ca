#pragma once
// Files that the server's folder shows only whole: written under a hidden name, flushed to the
// disk, then renamed into place.

#include <filesystem>
#include <string>

namespace qfu {

// A text that no other running copy of the program uses in a hidden file's name.
std::string unique_suffix();

// Writes `text` to `part`, flushes it to the disk and renames it to `file`, replacing it; the
// rename reaches the disk with the folder where the system allows. On failure `part` is removed
// and std::runtime_error says which step failed and why.
void write_durably(const std::filesystem::path& part, const std::filesystem::path& file, const std::string& text);

// Flushes the already written `part` to the disk and renames it to `file` (same failure rule).
void rename_durably(const std::filesystem::path& part, const std::filesystem::path& file);

}  // namespace qfu
