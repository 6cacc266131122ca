// Strict decoding of reply lines.

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "protocol/utf8.h"

namespace qfu {
namespace {

struct Utf8Case {
  const char* name;
  Bytes bytes;
  std::optional<std::size_t> first_bad;
};

TEST(Utf8, WellFormedAndBrokenSequences) {
  const std::vector<Utf8Case> cases = {
      {"ascii", to_bytes("success\n"), std::nullopt},
      {"two, three and four bytes", to_bytes("\u00e9\uFF0C\U0010FFFF\n"), std::nullopt},
      {"highest BMP before surrogates", {0xED, 0x9F, 0xBF}, std::nullopt},
      {"overlong slash C0 AF", {'a', 0xC0, 0xAF}, 1},
      {"overlong three-byte", {0xE0, 0x80, 0xAF}, 0},
      {"overlong four-byte", {0xF0, 0x8F, 0xBF, 0xBF}, 0},
      {"surrogate D800", {'x', 'y', 0xED, 0xA0, 0x80}, 2},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0},
      {"lead F5", {0xF5, 0x80, 0x80, 0x80}, 0},
      {"lone continuation", {'o', 'k', 0x80}, 2},
      {"truncated at the end", {'f', 0xE2, 0x82}, 1},
      {"truncated by a line feed", {0xE2, 0x82, '\n'}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_bad) << c.name;
    if (c.first_bad)
      EXPECT_THROW(decode_utf8(c.bytes), Failure) << c.name;
    else
      EXPECT_EQ(decode_utf8(c.bytes), to_string(c.bytes)) << c.name;
  }
}

}  // namespace
}  // namespace qfu
