#pragma once
// SHA-256 of a byte stream, fed in pieces, for checking a downloaded archive against the digest that
// the catalogue gives for it (the cryptography library's, src/platform/crypto_library.h).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sodium/crypto_hash_sha256.h>

namespace qfu {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest as 64 lower-case hex digits. Ends the stream: call once.
  std::string hex_digest();

 private:
  crypto_hash_sha256_state state_;
};

// The digest of a whole file, read in large pieces. Throws Failure when the file cannot be read.
std::string sha256_of_file(const std::filesystem::path& file);

}  // namespace qfu
