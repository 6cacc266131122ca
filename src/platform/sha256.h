#pragma once
// SHA-256 (FIPS 180-4) of a byte stream, fed in pieces, for checking a downloaded archive against the
// digest that the catalogue gives for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qfu {

class Sha256 {
 public:
  Sha256();
  // `portable`: never the processor's SHA extensions, even where it has them (to compare the two).
  explicit Sha256(bool portable);
  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest as 64 lower-case hex digits. Ends the stream: call once.
  std::string hex_digest();

 private:
  // Runs the compression over `count` whole blocks of 64 bytes.
  void compress(const std::uint8_t* blocks, std::size_t count);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t filled_ = 0;
  bool portable_ = false;
  std::uint64_t length_ = 0;
};

// The digest of a whole file, read in large pieces. Throws Failure when the file cannot be read.
std::string sha256_of_file(const std::filesystem::path& file);

}  // namespace qfu
