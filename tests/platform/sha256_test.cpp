#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/failure.h"

namespace qfu {
namespace {

struct Vector {
  std::string input;
  std::string digest;
};

// FIPS 180-4 examples plus the lengths around the padding's edge (55, 56 and 64 bytes).
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
};

TEST(Sha256, KnownDigestsWholeAndInUnevenPieces) {
  for (const auto& v : kVectors) {
    Sha256 whole;
    whole.update(v.input);
    EXPECT_EQ(whole.hex_digest(), v.digest) << v.input.size() << " bytes";
    Sha256 pieces;
    for (std::size_t at = 0, step = 1; at < v.input.size(); at += step, step = step % 7 + 1)
      pieces.update(std::string_view(v.input).substr(at, step));
    EXPECT_EQ(pieces.hex_digest(), v.digest) << v.input.size() << " bytes in pieces";
  }
  Sha256 million;
  million.update(std::string(1000000, 'a'));
  EXPECT_EQ(million.hex_digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FileOfAMillionBytesAndAMissingFile) {
  auto file = std::filesystem::temp_directory_path() / "qfu-sha256-test.bin";
  std::ofstream(file, std::ios::binary) << std::string(1000000, 'a');
  EXPECT_EQ(sha256_of_file(file), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  std::filesystem::remove(file);
  EXPECT_THROW(sha256_of_file(file), Failure);
}

}  // namespace
}  // namespace qfu
