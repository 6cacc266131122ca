// Byte-exact vectors: the CRC check values and the frames both senders build.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/crc16.h"
#include "protocol/gmodem.h"
#include "protocol/ymodem.h"

namespace qfu {
namespace {

using ::testing::ElementsAre;

Bytes tail(const Bytes& b, std::size_t n) { return Bytes(b.end() - static_cast<std::ptrdiff_t>(n), b.end()); }

TEST(Crc16, CheckValuesOfBothVariants) {
  const Bytes digits = to_bytes("123456789");
  EXPECT_EQ(YModem::calc_crc(digits), 0x31C3);
  EXPECT_EQ(GModem::calc_crc(digits), 0xD64E);
  EXPECT_EQ(crc16_xmodem(digits), 0x31C3);
  EXPECT_EQ(crc16_genibus(digits), 0xD64E);
}

// Eight bytes at a time and the rest one by one give what the polynomial gives bit by bit, for
// every length around the eight-byte steps and any register to start from.
TEST(Crc16, EveryLengthAndStartMatchesTheBitwiseDefinition) {
  auto bitwise = [](std::uint16_t crc, const Bytes& data) {
    for (std::uint8_t byte : data) {
      crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
  };
  Bytes data;
  std::uint32_t seed = 12345;
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::uint16_t start : {0x0000, 0xFFFF, 0x1D0F}) {
      EXPECT_EQ(crc16_update(start, data.data(), data.size()), bitwise(start, data)) << length << " from " << start;
    }
    seed = seed * 1103515245 + 12345;
    data.push_back(static_cast<std::uint8_t>(seed >> 16));
  }
}

TEST(Crc16, TableIsTheMsbFirstPolynomial0x1021) {
  const auto& t = crc16_table();
  EXPECT_EQ(t[0], 0x0000);
  EXPECT_EQ(t[1], 0x1021);
  EXPECT_EQ(t[0x80], 0x9188);
  EXPECT_EQ(t[255], 0x1EF0);
}

TEST(Crc16, YModemRegisterContinuesAcrossPieces) {
  const Bytes a = to_bytes("1234"), b = to_bytes("56789");
  EXPECT_EQ(YModem::calc_crc(b, YModem::calc_crc(a)), 0x31C3);
  EXPECT_THAT(YModem::make_send_checksum(to_bytes("123456789")), ElementsAre(0x31, 0xC3));
  EXPECT_THAT(GModem::make_send_checksum(to_bytes("123456789")), ElementsAre(0xD6, 0x4E));
}

TEST(YModemFrames, BlockZeroWithDefaultFills) {
  const Bytes block = YModem::make_first_packet();
  ASSERT_EQ(block.size(), 133u);
  EXPECT_THAT(Bytes(block.begin(), block.begin() + 3), ElementsAre(0x01, 0x00, 0xFF));
  EXPECT_EQ(to_string(Bytes(block.begin() + 3, block.begin() + 11)), "Firmware");
  EXPECT_EQ(Bytes(block.begin() + 11, block.begin() + 131), Bytes(120, 0x00));
  EXPECT_THAT(tail(block, 2), ElementsAre(0xA3, 0x89));
}

TEST(YModemFrames, HeaderPadFillsBlockZero) {
  const Bytes block = YModem::make_first_packet(0x20);
  EXPECT_EQ(Bytes(block.begin() + 11, block.begin() + 131), Bytes(120, 0x20));
  EXPECT_EQ(tail(block, 2), YModem::make_send_checksum(Bytes(block.begin() + 3, block.begin() + 131)));
}

TEST(YModemFrames, AbcIsOneFilledBlock) {
  const Bytes block = YModem::make_data_packet(1, to_bytes("abc"));
  ASSERT_EQ(block.size(), 1029u);
  EXPECT_THAT(Bytes(block.begin(), block.begin() + 6), ElementsAre(0x02, 0x01, 0xFE, 'a', 'b', 'c'));
  EXPECT_EQ(Bytes(block.begin() + 6, block.begin() + 1027), Bytes(1021, 0x1A));
  EXPECT_THAT(tail(block, 2), ElementsAre(0xD7, 0xC2));
}

TEST(YModemFrames, HeadersAndComplements) {
  EXPECT_THAT(YModem::make_send_header(128, 0), ElementsAre(0x01, 0x00, 0xFF));
  EXPECT_THAT(YModem::make_send_header(1024, 1), ElementsAre(0x02, 0x01, 0xFE));
  EXPECT_THAT(YModem::make_send_header(1024, 255), ElementsAre(0x02, 0xFF, 0x00));
  EXPECT_THROW(YModem::make_send_header(512, 1), std::invalid_argument);
}

TEST(GModemFrames, AbcIsOne29ByteFrame) {
  const Bytes frame = GModem::make_frame(0, to_bytes("abc"));
  ASSERT_EQ(frame.size(), 29u);
  EXPECT_EQ(to_string(Bytes(frame.begin(), frame.begin() + 26)), "M2100 SD1 LCD.bin;0;3;\nabc");
  EXPECT_THAT(tail(frame, 3), ElementsAre(0xF4, 0x2F, 0x0A));
}

TEST(GModemFrames, A1500ByteImageIsTwoFrames) {
  EXPECT_EQ(to_string(GModem::make_send_header(0, 1024)), "M2100 SD1 LCD.bin;0;1024;\n");
  EXPECT_EQ(to_string(GModem::make_send_header(1024, 476)), "M2100 SD1 LCD.bin;1024;476;\n");
  const Bytes data(476, 0x0A);  // raw data may hold line feeds; the header's length delimits it
  const Bytes frame = GModem::make_frame(1024, data);
  const std::size_t header = 28;
  ASSERT_EQ(frame.size(), header + 476 + 3);
  EXPECT_EQ(Bytes(frame.begin() + header, frame.begin() + header + 476), data);
  EXPECT_EQ(Bytes(frame.end() - 3, frame.end() - 1),
            GModem::make_send_checksum(Bytes(frame.begin(), frame.end() - 3)));
  EXPECT_EQ(frame.back(), 0x0A);
}

}  // namespace
}  // namespace qfu
