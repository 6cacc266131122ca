#include "platform/sha256.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/crypto_library.h"
#include "platform/failure.h"
#include "platform/path_text.h"

namespace qfu {

Sha256::Sha256() {
  start_crypto_library();
  crypto_hash_sha256_init(&state_);
}

void Sha256::update(const void* data, std::size_t size) {
  crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
}

std::string Sha256::hex_digest() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

std::string sha256_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure(std::strerror(errno));
  Sha256 sum;
  std::vector<char> piece(1 << 16);
  while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
    sum.update(piece.data(), std::size_t(in.gcount()));
  if (in.bad()) throw Failure("cannot read " + path_text(file));
  return sum.hex_digest();
}

}  // namespace qfu
