#include "protocol/utf8.h"

#include "platform/failure.h"

namespace qfu {

std::optional<std::size_t> first_invalid_utf8(const Bytes& bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;   // overlong
      if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;   // overlong
      if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return i;  // continuation byte, overlong lead C0/C1, or F5..FF
    }
    if (n - i <= extra) return i;  // truncated
    if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (std::size_t k = 2; k <= extra; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
    i += extra + 1;
  }
  return std::nullopt;
}

std::string decode_utf8(const Bytes& bytes) {
  if (auto bad = first_invalid_utf8(bytes))
    throw Failure("Reply is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
  return to_string(bytes);
}

}  // namespace qfu
