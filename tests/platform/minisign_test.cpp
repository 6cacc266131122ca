// Signatures made by the real minisign (make_signatures.sh, run by the build), checked whole, in
// uneven pieces and from the file, against the reasons a person reads.
#include "platform/minisign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium/utils.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/failure.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

const fs::path kMaterial = QFU_TEST_SIGNATURES;

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

MinisignKey key(const std::string& name) { return parse_minisign_key(text_of(kMaterial / (name + ".pub"))); }

// The key id as minisign itself printed it, in the public key's untrusted comment.
std::string printed_id(const std::string& name) {
  const std::string pub = text_of(kMaterial / (name + ".pub"));
  const std::string before = "untrusted comment: minisign public key ";
  EXPECT_EQ(pub.rfind(before, 0), 0u) << pub;
  return pub.substr(before.size(), pub.find('\n') - before.size());
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The signature text with the byte at `offset` of the bytes that line `line`'s base64 holds changed.
std::function<std::string(std::string)> flip_decoded(std::size_t line, std::size_t offset) {
  return [=](std::string text) {
    auto lines = lines_of(text);
    std::vector<unsigned char> bytes(lines[line].size());
    std::size_t size = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), lines[line].data(), lines[line].size(), nullptr, &size,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes[offset] ^= 0x01;
    std::string encoded(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), size, sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();  // its terminating zero
    lines[line] = encoded;
    return joined(lines);
  };
}

std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = char(bytes[at] ^ 0x80);
  return bytes;
}

struct Case {
  const char* name;
  std::optional<std::string> signature;  // a file of the material; none: no signature
  std::function<std::string(std::string)> edit_signature;
  std::string file = "archive.bin";
  std::function<std::string(std::string)> edit_file;
  std::vector<std::string> trusted{"maker"};
  std::string refusal;  // empty: verified
  std::string signer;   // whose key id the check names; "another": none of the three
};

const auto kIdentity = [](std::string s) { return s; };

const Case kCases[] = {
    {"prehashed", "archive.ed.minisig", kIdentity, "archive.bin", kIdentity, {"maker"}, "", "maker"},
    {"legacy", "archive.legacy.minisig", kIdentity, "archive.bin", kIdentity, {"maker"}, "", "maker"},
    {"the second of two trusted keys signs", "archive.second.minisig", kIdentity, "archive.bin", kIdentity,
     {"maker", "second"}, "", "second"},
    {"an empty file, prehashed", "empty.ed.minisig", kIdentity, "empty.bin", kIdentity, {"maker"}, "", "maker"},
    {"an empty file, legacy", "empty.legacy.minisig", kIdentity, "empty.bin", kIdentity, {"maker"}, "", "maker"},
    {"line ends CR LF, a blank line after", "archive.ed.minisig",
     [](std::string s) {
       std::string out;
       for (const auto& line : lines_of(s)) out += line + "\r\n";
       return out + "\n";
     },
     "archive.bin", kIdentity, {"maker"}, "", "maker"},
    {"no signature", std::nullopt, kIdentity, "archive.bin", kIdentity, {"maker"}, std::string(kNotSigned), ""},
    {"a flipped byte in the file, prehashed", "archive.ed.minisig", kIdentity, "archive.bin",
     [](std::string s) { return flipped(s, 200000); }, {"maker"}, std::string(kSignatureDoesNotMatch), "maker"},
    {"a flipped byte in the file, legacy", "archive.legacy.minisig", kIdentity, "archive.bin",
     [](std::string s) { return flipped(s, 300006); }, {"maker"}, std::string(kSignatureDoesNotMatch), "maker"},
    {"a byte more in the file", "archive.ed.minisig", kIdentity, "archive.bin", [](std::string s) { return s + "x"; },
     {"maker"}, std::string(kSignatureDoesNotMatch), "maker"},
    {"a flipped byte in the signature, prehashed", "archive.ed.minisig", flip_decoded(1, 40), "archive.bin", kIdentity,
     {"maker"}, std::string(kSignatureDoesNotMatch), "maker"},
    {"a flipped byte in the signature, legacy", "archive.legacy.minisig", flip_decoded(1, 73), "archive.bin",
     kIdentity, {"maker"}, std::string(kSignatureDoesNotMatch), "maker"},
    {"a flipped byte in the trusted comment", "archive.ed.minisig",
     [](std::string s) { return flipped(s, s.find("name:Model_M_V2.1") + 11); }, "archive.bin", kIdentity, {"maker"},
     std::string(kSignatureDoesNotMatch), "maker"},
    {"a flipped byte in the global signature", "archive.ed.minisig", flip_decoded(3, 0), "archive.bin", kIdentity,
     {"maker"}, std::string(kSignatureDoesNotMatch), "maker"},
    {"a flipped byte in the untrusted comment is no matter", "archive.ed.minisig",
     [](std::string s) { return flipped(s, 20); }, "archive.bin", kIdentity, {"maker"}, "", "maker"},
    {"a key that is not trusted", "archive.stranger.minisig", kIdentity, "archive.bin", kIdentity, {"maker", "second"},
     std::string(kNotByATrustedKey), "stranger"},
    {"a flipped byte in the key id", "archive.ed.minisig", flip_decoded(1, 2), "archive.bin", kIdentity, {"maker"},
     std::string(kNotByATrustedKey), "another"},
    {"no key trusted", "archive.ed.minisig", kIdentity, "archive.bin", kIdentity, {}, std::string(kNotByATrustedKey),
     "maker"},
    {"not minisign text", "archive.ed.minisig", [](std::string) { return std::string("<html>Not Found</html>\n"); },
     "archive.bin", kIdentity, {"maker"}, std::string(kNotMinisignText), ""},
    {"an empty text", "archive.ed.minisig", [](std::string) { return std::string(); }, "archive.bin", kIdentity,
     {"maker"}, std::string(kNotMinisignText), ""},
    {"truncated in its second line", "archive.ed.minisig", [](std::string s) { return s.substr(0, 100); },
     "archive.bin", kIdentity, {"maker"}, std::string(kNotMinisignText), ""},
    {"truncated in its last line", "archive.ed.minisig", [](std::string s) { return s.substr(0, s.size() - 10); },
     "archive.bin", kIdentity, {"maker"}, std::string(kNotMinisignText), ""},
    {"without its global signature", "archive.ed.minisig",
     [](std::string s) {
       auto lines = lines_of(s);
       lines.pop_back();
       return joined(lines);
     },
     "archive.bin", kIdentity, {"maker"}, std::string(kNotMinisignText), ""},
    {"an unknown algorithm", "archive.ed.minisig", flip_decoded(1, 1), "archive.bin", kIdentity, {"maker"},
     std::string(kNotMinisignText), ""},
    {"a line of other text after it", "archive.ed.minisig", [](std::string s) { return s + "more\n"; }, "archive.bin",
     kIdentity, {"maker"}, std::string(kNotMinisignText), ""},
    {"no \"trusted comment: \"", "archive.ed.minisig",
     [](std::string s) { return s.replace(s.find("trusted comment: name"), 8, "trusted-"); }, "archive.bin", kIdentity,
     {"maker"}, std::string(kNotMinisignText), ""},
    {"a public key's text", "archive.ed.minisig", [](std::string) { return text_of(kMaterial / "maker.pub"); },
     "archive.bin", kIdentity, {"maker"}, std::string(kNotMinisignText), ""},
};

TEST(Minisign, VerifiesWhatTheMakersKeySignedAndRefusesTheRestWithItsReason) {
  const fs::path scratch = fs::temp_directory_path() / ("qfu-minisign-" + std::to_string(std::random_device{}()));
  fs::create_directories(scratch);
  std::mt19937 random(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> signature;
    if (c.signature) signature = c.edit_signature(text_of(kMaterial / *c.signature));
    const std::string bytes = c.edit_file(text_of(kMaterial / c.file));
    TrustedKeys keys;
    for (const auto& name : c.trusted) keys.push_back(key(name));

    std::vector<SignatureCheck> checks;
    checks.push_back(verify_minisign(signature, keys, bytes));
    MinisignVerifier pieces(signature, keys);
    for (std::size_t at = 0, step; at < bytes.size(); at += step) {
      step = std::uniform_int_distribution<std::size_t>(0, 70000)(random);
      pieces.update(bytes.data() + at, std::min(step, bytes.size() - at));
    }
    checks.push_back(pieces.finish());
    MinisignVerifier stream(signature, keys);  // read from a stream whose size it is not told
    std::istringstream in(bytes);
    stream.update(in);
    checks.push_back(stream.finish());
    const fs::path file = scratch / "archive";
    std::ofstream(file, std::ios::binary) << bytes;
    checks.push_back(verify_minisign_file(signature, keys, file));

    for (const SignatureCheck& check : checks) {
      EXPECT_EQ(check.refusal, c.refusal);
      EXPECT_EQ(check.verified(), c.refusal.empty());
      if (c.signer == "another") {
        EXPECT_TRUE(!check.key_id.empty() && check.key_id.size() <= 16 &&
                    check.key_id.find_first_not_of("0123456789ABCDEF") == std::string::npos)
            << check.key_id;
        EXPECT_THAT(check.key_id, testing::AllOf(testing::Ne(printed_id("maker")), testing::Ne(printed_id("second"))));
      } else {
        EXPECT_EQ(check.key_id, c.signer.empty() ? std::string() : printed_id(c.signer));
      }
      EXPECT_EQ(check.trusted_comment, c.refusal.empty() ? "name:Model_M_V2.1" : "");
    }
  }
  fs::remove_all(scratch);
}

// What a refusal that does not depend on the file's bytes is known before them, so that a caller
// need not read a large file for nothing.
TEST(Minisign, RefusesBeforeTheBytesWhatDoesNotDependOnThem) {
  const TrustedKeys keys{key("maker")};
  EXPECT_TRUE(MinisignVerifier(std::nullopt, keys).refused());
  EXPECT_TRUE(MinisignVerifier("not minisign", keys).refused());
  EXPECT_TRUE(MinisignVerifier(text_of(kMaterial / "archive.stranger.minisig"), keys).refused());
  EXPECT_TRUE(MinisignVerifier(flip_decoded(3, 63)(text_of(kMaterial / "archive.ed.minisig")), keys).refused());
  EXPECT_FALSE(MinisignVerifier(text_of(kMaterial / "archive.ed.minisig"), keys).refused());
  EXPECT_THROW(verify_minisign_file(text_of(kMaterial / "archive.ed.minisig"), keys, kMaterial / "missing.bin"),
               Failure);
}

// A legacy signature keeps the whole file in memory: up to 64 MiB it is checked, past that refused.
TEST(Minisign, ALegacySignatureCoversAtMost64MiB) {
  const TrustedKeys keys{key("maker")};
  const std::string legacy = text_of(kMaterial / "archive.legacy.minisig");
  const std::string piece(1 << 20, '\0');
  for (std::uint64_t extra : {0, 1}) {
    MinisignVerifier verifier(legacy, keys);
    verifier.expect(kLegacySignedLimit + extra);
    for (int i = 0; i < 64; ++i) verifier.update(piece.data(), piece.size());
    EXPECT_FALSE(verifier.refused());
    verifier.update(piece.data(), extra);
    EXPECT_EQ(verifier.refused(), extra == 1);
    EXPECT_EQ(verifier.finish().refusal, extra ? kTooLargeForLegacy : kSignatureDoesNotMatch);
  }
  // The same from a file, and from a stream of unknown size.
  const fs::path file = fs::temp_directory_path() / ("qfu-minisign-large-" + std::to_string(std::random_device{}()));
  for (std::uint64_t extra : {0, 1}) {
    const std::string bytes(kLegacySignedLimit + extra, 'x');
    std::ofstream(file, std::ios::binary) << bytes;
    const auto expected = extra ? kTooLargeForLegacy : kSignatureDoesNotMatch;
    EXPECT_EQ(verify_minisign_file(legacy, keys, file).refusal, expected);
    MinisignVerifier verifier(legacy, keys);
    std::istringstream in(bytes);
    verifier.update(in);
    EXPECT_EQ(verifier.finish().refusal, expected);
  }
  fs::remove(file);
  // A prehashed one has no such limit.
  MinisignVerifier prehashed(text_of(kMaterial / "archive.ed.minisig"), keys);
  for (int i = 0; i < 65; ++i) prehashed.update(piece.data(), piece.size());
  EXPECT_EQ(prehashed.finish().refusal, kSignatureDoesNotMatch);
}

TEST(Minisign, PublicKeyTextsAndTheirKeyIds) {
  for (const char* name : {"maker", "second", "stranger", "short-id"}) EXPECT_EQ(key_id_text(key(name).id), printed_id(name));
  EXPECT_EQ(key_id_text(KeyId{}), "0");
  const std::string good = text_of(kMaterial / "maker.pub");
  const std::string comment = good.substr(0, good.find('\n') + 1);
  const std::string base64 = good.substr(comment.size(), good.find('\n', comment.size()) - comment.size());
  EXPECT_EQ(parse_minisign_key(comment + base64).public_key, key("maker").public_key);  // no line end at all
  EXPECT_EQ(parse_minisign_key(comment + base64 + "\r\n\n").id, key("maker").id);
  struct Broken {
    std::string text;
    std::string reason;
  };
  const Broken kBroken[] = {
      {"", "it is not two lines"},
      {comment, "it is not two lines"},
      {good + "RWQ=\n", "it is not two lines"},
      {"untrusted: x\n" + base64 + "\n", "its first line is not \"untrusted comment: ...\""},
      {comment + base64.substr(0, base64.size() - 4) + "\n", "its second line is not the base64 of 42 bytes"},
      {comment + base64 + "AAAA\n", "its second line is not the base64 of 42 bytes"},
      {comment + base64 + " \n", "its second line is not the base64 of 42 bytes"},
      {comment + base64.substr(0, base64.size() - 1) + "\n", "its second line is not the base64 of 42 bytes"},
      {comment + "\n", "its second line is not the base64 of 42 bytes"},
      {comment + "RU" + base64.substr(2) + "\n", "its algorithm is not Ed25519"},  // "ED"
  };
  for (const Broken& b : kBroken) {
    SCOPED_TRACE(b.text);
    try {
      parse_minisign_key(b.text);
      ADD_FAILURE() << "taken as a key";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), "not a minisign public key: " + b.reason);
    }
  }
}

TEST(Minisign, ATrustedCommentNamesAVersionByItsFirstField) {
  struct Naming {
    const char* comment;
    const char* version;
    bool names;
  };
  const Naming kNamings[] = {
      {"name:Model_M_V2.1", "Model_M_V2.1", true},
      {"name:Model_M_V2.1\ttimestamp:1798259799\tfile:Model_M_V2.1.zip", "Model_M_V2.1", true},
      {"name:Model M V2.1", "Model M V2.1", true},
      {"name:Model_M_V2.1", "Model_M_V2.2", false},
      {"name:Model_M_V2.10", "Model_M_V2.1", false},
      {"name:Model_M_V2.1", "Model_M_V2.10", false},
      {"name:Model_M_V2.1 extra", "Model_M_V2.1", false},
      {"name:Model_M_V2.1 ", "Model_M_V2.1", false},
      {" name:Model_M_V2.1", "Model_M_V2.1", false},
      {"Name:Model_M_V2.1", "Model_M_V2.1", false},
      {"timestamp:1798259799\tname:Model_M_V2.1", "Model_M_V2.1", false},
      {"timestamp:1798259799\tfile:Model_M_V2.1.zip", "Model_M_V2.1", false},
      {"Model_M_V2.1", "Model_M_V2.1", false},
      {"", "Model_M_V2.1", false},
      {"name:", "", false},
      {"name:A\tB", "A\tB", false},
      {"name:A\tB", "A", true},
  };
  for (const Naming& n : kNamings) EXPECT_EQ(names_version(n.comment, n.version), n.names) << n.comment << " / " << n.version;
}

}  // namespace
}  // namespace qfu
