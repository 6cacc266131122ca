#pragma once
// Firmware images as the boards hold them, for tests that flash something: a mainboard binary
// that begins like an ATmega2560 program, and its Intel HEX text.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qfu::test {

// `size` bytes of an ATmega2560 program: its 57 interrupt vectors, each a "jmp" (0x0C 0x94 and the
// word address of the code after the table), then bytes of code from `seed`.
inline std::vector<std::uint8_t> avr_image(std::size_t size, unsigned seed = 7) {
  constexpr std::size_t vectors = 57;
  constexpr std::uint16_t code_word = vectors * 2;  // the first word after the table
  std::vector<std::uint8_t> image;
  image.reserve(size);
  for (std::size_t i = 0; i < vectors; ++i)
    for (std::uint8_t b : {std::uint8_t{0x0C}, std::uint8_t{0x94}, static_cast<std::uint8_t>(code_word & 0xFF),
                           static_cast<std::uint8_t>(code_word >> 8)})
      image.push_back(b);
  std::mt19937 gen(seed);
  while (image.size() < size) image.push_back(static_cast<std::uint8_t>(gen()));
  image.resize(size);
  return image;
}

// One record ":LLAAAATT<data>CC" with its checksum.
inline std::string intel_hex_record(std::uint8_t type, std::uint16_t offset, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                                  static_cast<std::uint8_t>(offset & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  std::string line = ":";
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

// The Intel HEX text of `image` from address 0 as avr-gcc's tools write it: 16 data bytes a
// record, an extended linear address record at every 64 KiB after the first, the end-of-file
// record; each line ends in `line_end`.
inline std::string intel_hex_text(const std::vector<std::uint8_t>& image, const std::string& line_end = "\n") {
  std::string text;
  for (std::size_t at = 0; at < image.size(); at += 16) {
    if (at != 0 && at % 0x10000 == 0)
      text += intel_hex_record(0x04, 0, {0, static_cast<std::uint8_t>(at >> 16)}) + line_end;
    const auto end = std::min(image.size(), at + 16);
    text += intel_hex_record(0x00, static_cast<std::uint16_t>(at & 0xFFFF),
                             std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(at),
                                                       image.begin() + static_cast<std::ptrdiff_t>(end))) +
            line_end;
  }
  return text + ":00000001FF" + line_end;
}

}  // namespace qfu::test
