#pragma once
// Raw bytes as they travel over the serial line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qfu {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string to_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace qfu
