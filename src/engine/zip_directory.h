#pragma once
// The member names of a ZIP archive held in memory, read from its central directory without the
// archive library. Nothing is unpacked; a cut, damaged or inconsistent archive lists nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qfu {

// The names in the central directory, in its order, as stored (folders end in "/"); none when the
// bytes do not end in an end-of-central-directory record and its comment (ZIP64 included), or
// the directory it points at does not lie whole before it, entry after entry.
std::optional<std::vector<std::string>> zip_member_names(std::span<const std::uint8_t> archive);

}  // namespace qfu
