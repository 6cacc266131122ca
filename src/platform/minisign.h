#pragma once
// Minisign signatures (Ed25519) and their check against the keys that are trusted. A maker makes a
// key pair with `minisign -G` and signs a file with `minisign -S`; what is checked here:
//
//   public key (.pub):    "untrusted comment: ..."
//                         base64("Ed" | key id (8 bytes) | Ed25519 public key (32 bytes))
//   signature (.minisig): "untrusted comment: ..."
//                         base64(algorithm (2 bytes) | key id (8 bytes) | signature (64 bytes))
//                         "trusted comment: " TEXT
//                         base64(global signature (64 bytes))
//
// Algorithm "ED" (minisign's default) signs the BLAKE2b-512 digest of the file, "Ed" (the legacy
// one, `minisign -S -l`) the file itself. The global signature signs signature | TEXT with the same
// key, which makes TEXT the maker's too; the untrusted comments are not signed and are ignored. The
// key id tells which key made the signature. Lines end in "\n" or "\r\n"; empty lines may follow.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qfu {

// No signature file is larger: minisign's own comments take at most a few KiB.
inline constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// Why a signature is refused, as the user reads it.
inline constexpr std::string_view kNotSigned = "the archive is not signed";
inline constexpr std::string_view kNotMinisignText = "the archive's signature is not minisign text";
inline constexpr std::string_view kNotByATrustedKey = "the archive's signature is not by a trusted key";
inline constexpr std::string_view kSignatureDoesNotMatch = "the archive's signature does not match it";
inline constexpr std::string_view kSignedForAnotherVersion = "the archive is signed for another version";
// A legacy signature needs the whole file in memory at once: no larger file is checked against one.
inline constexpr std::uint64_t kLegacySignedLimit = 64ull * 1024 * 1024;
inline constexpr std::string_view kTooLargeForLegacy =
    "the archive is larger than 64 MiB, too large for its legacy signature";

using KeyId = std::array<unsigned char, 8>;

struct MinisignKey {
  KeyId id{};
  std::array<unsigned char, 32> public_key{};
};
using TrustedKeys = std::vector<MinisignKey>;

// The key id as minisign prints it: the 8 bytes read as a little-endian number, in upper-case hex
// digits without leading zeros ("7E4D5CFC741C7E1"), so that it reads as in the comment of the
// maker's .pub file.
std::string key_id_text(const KeyId& id);

// The key of a public key text. Throws Failure("not a minisign public key: <what is wrong>").
MinisignKey parse_minisign_key(std::string_view text);

// The outcome of a check: verified when `refusal` is empty.
struct SignatureCheck {
  std::string refusal;          // one of the texts above
  std::string key_id;           // the key id that the signature names, once it could be read
  std::string trusted_comment;  // the signed TEXT, when verified
  bool verified() const { return refusal.empty(); }
};

// Checks a file's bytes, fed in pieces, against a signature. The signature is read and its global
// signature checked when the verifier is made, so that a refusal that does not depend on the bytes
// is known before any are fed (refused()), as is a legacy signature's file growing past its limit
// while it is fed; feeding bytes after a refusal costs nothing.
class MinisignVerifier {
 public:
  // `signature`: the whole .minisig text, none when the file came without one. `keys` may go away
  // after the call.
  MinisignVerifier(std::optional<std::string_view> signature, const TrustedKeys& keys);
  ~MinisignVerifier();
  MinisignVerifier(const MinisignVerifier&) = delete;
  MinisignVerifier& operator=(const MinisignVerifier&) = delete;

  bool refused() const { return !result_.refusal.empty(); }
  // The size of the whole file when it is known, so that a legacy signature's copy of it is made
  // once.
  void expect(std::uint64_t size);
  void update(const void* data, std::size_t size);
  // Feeds all that `in` holds, up to its end or a refusal (a legacy signature reads it straight
  // into its copy). A read error is left in `in`'s state.
  void update(std::istream& in);
  // Ends the check: call once, after the last piece.
  SignatureCheck finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  SignatureCheck result_;
};

SignatureCheck verify_minisign(std::optional<std::string_view> signature, const TrustedKeys& keys,
                               std::string_view bytes);
// The file is read in pieces (the whole of it for a legacy signature, up to kLegacySignedLimit).
// Throws Failure with the system's text when it cannot be read.
SignatureCheck verify_minisign_file(std::optional<std::string_view> signature, const TrustedKeys& keys,
                                    const std::filesystem::path& file);

// Whether a trusted comment names the version `version`: its first field, up to a tab or the end,
// is exactly "name:" followed by `version` (`minisign -S -t "name:Model_M_V2.1"`). Further fields
// after a tab are allowed, as minisign separates its own ("timestamp:...<tab>file:..."); a blank
// separates nothing. A version that is empty or holds a tab or a line end is never named.
bool names_version(std::string_view trusted_comment, std::string_view version);

}  // namespace qfu
