#pragma once
// CRC-16 with polynomial 0x1021, most significant bit first, through 256-entry tables (eight bytes
// at a time, then the rest byte by byte).
// YModem blocks use it from 0 with no final inversion (CRC-16/XMODEM); GModem frames start
// from 0xFFFF and invert the result (CRC-16/GENIBUS).

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace qfu {

// Entry i: the register after i has been placed in the high byte of a zero register and
// shifted eight times through the polynomial.
const std::array<std::uint16_t, 256>& crc16_table();

// Runs `size` bytes through the register `crc`; no final inversion.
std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

inline std::uint16_t crc16_xmodem(const Bytes& data) { return crc16_update(0, data.data(), data.size()); }
inline std::uint16_t crc16_genibus(const Bytes& data) {
  return static_cast<std::uint16_t>(~crc16_update(0xFFFF, data.data(), data.size()));
}

// Appends the CRC high byte first, as both protocols send it.
inline void append_crc(Bytes& out, std::uint16_t crc) {
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
}

}  // namespace qfu
