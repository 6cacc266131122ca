#pragma once
// A byte as two upper-case hexadecimal digits, as the senders' traces show it.

#include <cstdint>
#include <string>

namespace qfu {

inline std::string hex_byte(std::uint8_t byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string{digits[byte >> 4], digits[byte & 0x0F]};
}

}  // namespace qfu
