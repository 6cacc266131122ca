#include "platform/minisign.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>

#include <sodium/crypto_generichash_blake2b.h>
#include <sodium/crypto_sign_ed25519.h>
#include <sodium/utils.h>

#include "platform/crypto_library.h"
#include "platform/failure.h"
#include "platform/path_text.h"

namespace qfu {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = crypto_sign_ed25519_BYTES;
constexpr std::size_t kDigestBytes = crypto_generichash_blake2b_BYTES_MAX;
static_assert(kSignatureBytes == 64 && kDigestBytes == 64 && crypto_sign_ed25519_PUBLICKEYBYTES == 32);

// The lines of a text that has exactly `count` of them, each without its line end ("\n" or
// "\r\n"), followed by nothing but empty lines; none otherwise.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (lines.size() < count) {
      lines.push_back(line);
    } else if (!line.empty()) {
      return std::nullopt;
    }
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

// Standard base64 with its padding that decodes to exactly `size` bytes.
bool decode_base64(std::string_view text, unsigned char* out, std::size_t size) {
  std::size_t length = 0;
  const char* end = nullptr;
  if (text.empty()) return false;
  if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return length == size && end == text.data() + text.size();
}

struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<unsigned char, kSignatureBytes> signature{};
  std::string trusted_comment;
  std::array<unsigned char, kSignatureBytes> global_signature{};
};

std::optional<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text, 4);
  if (!lines || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted)) return std::nullopt;
  std::array<unsigned char, 2 + 8 + kSignatureBytes> packed;
  Signature out;
  if (!decode_base64((*lines)[1], packed.data(), packed.size()) ||
      !decode_base64((*lines)[3], out.global_signature.data(), out.global_signature.size()))
    return std::nullopt;
  if (packed[0] != 'E') return std::nullopt;
  if (packed[1] == 'D') {
    out.prehashed = true;
  } else if (packed[1] != 'd') {
    return std::nullopt;
  }
  std::memcpy(out.key_id.data(), packed.data() + 2, out.key_id.size());
  std::memcpy(out.signature.data(), packed.data() + 10, out.signature.size());
  out.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
  return out;
}

bool signs(const MinisignKey& key, const unsigned char* signature, const unsigned char* message, std::size_t size) {
  return crypto_sign_ed25519_verify_detached(signature, message, size, key.public_key.data()) == 0;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    out += kHex[*byte >> 4];
    out += kHex[*byte & 0xF];
  }
  return out.substr(std::min(out.find_first_not_of('0'), out.size() - 1));
}

MinisignKey parse_minisign_key(std::string_view text) {
  const auto lines = lines_of(text, 2);
  if (!lines) throw Failure("not a minisign public key: it is not two lines");
  if (!(*lines)[0].starts_with(kUntrusted))
    throw Failure("not a minisign public key: its first line is not \"untrusted comment: ...\"");
  std::array<unsigned char, 2 + 8 + 32> packed;
  if (!decode_base64((*lines)[1], packed.data(), packed.size()))
    throw Failure("not a minisign public key: its second line is not the base64 of 42 bytes");
  if (packed[0] != 'E' || packed[1] != 'd') throw Failure("not a minisign public key: its algorithm is not Ed25519");
  MinisignKey key;
  std::memcpy(key.id.data(), packed.data() + 2, key.id.size());
  std::memcpy(key.public_key.data(), packed.data() + 10, key.public_key.size());
  return key;
}

struct MinisignVerifier::State {
  Signature signature;
  std::vector<MinisignKey> candidates;  // the trusted keys of its key id whose global signature holds
  crypto_generichash_blake2b_state digest;  // prehashed: the digest of the bytes so far
  // Legacy: the bytes so far, in a buffer that is never filled with zeros first (64 MiB would cost
  // as much as reading them).
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;

  void reserve(std::size_t wanted) {
    if (wanted <= capacity) return;
    auto larger = std::make_unique_for_overwrite<unsigned char[]>(wanted);
    if (size > 0) std::memcpy(larger.get(), bytes.get(), size);
    bytes = std::move(larger);
    capacity = wanted;
  }
  // Room for `more` bytes beyond those held, growing by half at least.
  void make_room(std::size_t more) {
    if (more > capacity - size) reserve(std::max(size + more, std::min(capacity + capacity / 2, kLegacySignedLimit)));
  }
};

MinisignVerifier::MinisignVerifier(std::optional<std::string_view> text, const TrustedKeys& keys) {
  if (!text) {
    result_.refusal = kNotSigned;
    return;
  }
  start_crypto_library();
  auto signature = parse_signature(*text);
  if (!signature) {
    result_.refusal = kNotMinisignText;
    return;
  }
  result_.key_id = key_id_text(signature->key_id);
  state_ = std::make_unique<State>();
  State& state = *state_;
  state.signature = std::move(*signature);
  const Signature& sig = state.signature;
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  bool trusted = false;
  for (const MinisignKey& key : keys) {
    if (key.id != sig.key_id) continue;
    trusted = true;
    if (signs(key, sig.global_signature.data(), global.data(), global.size())) state.candidates.push_back(key);
  }
  if (!trusted) {
    result_.refusal = kNotByATrustedKey;
  } else if (state.candidates.empty()) {
    result_.refusal = kSignatureDoesNotMatch;
  } else if (sig.prehashed) {
    crypto_generichash_blake2b_init(&state.digest, nullptr, 0, kDigestBytes);
  }
  if (refused()) state_.reset();
}

MinisignVerifier::~MinisignVerifier() = default;

void MinisignVerifier::expect(std::uint64_t size) {
  if (state_ && !state_->signature.prehashed && size <= kLegacySignedLimit) state_->reserve(std::size_t(size));
}

void MinisignVerifier::update(const void* data, std::size_t size) {
  if (!state_) return;
  State& state = *state_;
  const auto* p = static_cast<const unsigned char*>(data);
  if (state.signature.prehashed) {
    crypto_generichash_blake2b_update(&state.digest, p, size);
  } else if (size > kLegacySignedLimit - state.size) {
    result_.refusal = kTooLargeForLegacy;
    state_.reset();
  } else if (size > 0) {
    state.make_room(size);
    std::memcpy(state.bytes.get() + state.size, p, size);
    state.size += size;
  }
}

void MinisignVerifier::update(std::istream& in) {
  if (state_ && state_->signature.prehashed) {
    std::vector<char> piece(1 << 18);
    while (in.read(piece.data(), std::streamsize(piece.size())) || in.gcount() > 0)
      update(piece.data(), std::size_t(in.gcount()));
    return;
  }
  // Legacy: straight into the buffer (made as large as the file was expected to be), then one byte
  // past the limit at most, to show a larger file.
  while (state_) {
    State& state = *state_;
    if (state.size == state.capacity && in.peek() == std::istream::traits_type::eof()) break;  // or an error
    state.make_room(1 << 16);
    const std::size_t room = std::min(state.capacity - state.size, kLegacySignedLimit + 1 - state.size);
    in.read(reinterpret_cast<char*>(state.bytes.get() + state.size), std::streamsize(room));
    state.size += std::size_t(in.gcount());
    if (state.size > kLegacySignedLimit) {
      result_.refusal = kTooLargeForLegacy;
      state_.reset();
    }
    if (!in) break;
  }
}

SignatureCheck MinisignVerifier::finish() {
  if (!state_) return result_;
  State& state = *state_;
  std::array<unsigned char, kDigestBytes> digest;
  const unsigned char* message = state.bytes.get();
  std::size_t size = state.size;
  if (state.signature.prehashed) {
    crypto_generichash_blake2b_final(&state.digest, digest.data(), digest.size());
    message = digest.data();
    size = digest.size();
  }
  bool holds = false;
  for (const MinisignKey& key : state.candidates) holds = holds || signs(key, state.signature.signature.data(), message, size);
  if (holds) {
    result_.trusted_comment = state.signature.trusted_comment;
  } else {
    result_.refusal = kSignatureDoesNotMatch;
  }
  state_.reset();
  return result_;
}

SignatureCheck verify_minisign(std::optional<std::string_view> signature, const TrustedKeys& keys,
                               std::string_view bytes) {
  MinisignVerifier verifier(signature, keys);
  verifier.update(bytes.data(), bytes.size());
  return verifier.finish();
}

SignatureCheck verify_minisign_file(std::optional<std::string_view> signature, const TrustedKeys& keys,
                                    const std::filesystem::path& file) {
  MinisignVerifier verifier(signature, keys);
  if (verifier.refused()) return verifier.finish();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Failure(std::strerror(errno));
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (!error) verifier.expect(size);
  verifier.update(in);
  if (in.bad()) throw Failure("cannot read " + path_text(file));
  return verifier.finish();
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
  if (version.empty() || version.find_first_of("\t\r\n") != std::string_view::npos) return false;
  const std::string_view first = trusted_comment.substr(0, trusted_comment.find('\t'));
  return first.starts_with("name:") && first.substr(5) == version;
}

}  // namespace qfu
