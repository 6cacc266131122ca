#include "protocol/crc16.h"

namespace qfu {

namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t reg = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = static_cast<std::uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
    table[i] = reg;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> table = make_table();

// Entry [k][b]: the register after byte b and then k zero bytes, from a zero register. Eight bytes
// go through at once as the sum of their eight entries (the register's two bytes folded into the
// first two), which takes a fraction of a lookup chain per byte.
constexpr std::array<std::array<std::uint16_t, 256>, 8> make_slices() {
  std::array<std::array<std::uint16_t, 256>, 8> slices{};
  slices[0] = table;
  for (std::size_t k = 1; k < 8; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t before = slices[k - 1][b];
      slices[k][b] = static_cast<std::uint16_t>((before << 8) ^ table[before >> 8]);
    }
  return slices;
}

constexpr auto slices = make_slices();

}  // namespace

const std::array<std::uint16_t, 256>& crc16_table() { return table; }

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
  for (; size >= 8; data += 8, size -= 8)
    crc = slices[7][data[0] ^ (crc >> 8)] ^ slices[6][data[1] ^ (crc & 0xFF)] ^ slices[5][data[2]] ^
          slices[4][data[3]] ^ slices[3][data[4]] ^ slices[2][data[5]] ^ slices[1][data[6]] ^ slices[0][data[7]];
  for (std::size_t i = 0; i < size; ++i)
    crc = static_cast<std::uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

}  // namespace qfu
