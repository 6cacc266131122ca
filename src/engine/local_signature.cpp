#include "engine/local_signature.h"

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "platform/path_text.h"
#include "platform/whole_file.h"
#include "platform/minisign.h"

namespace qfu {

namespace {

constexpr std::string_view kArchive = "the archive";

std::string unreadable(const std::string& why) { return "the file's signature cannot be read: " + why; }

}  // namespace

std::string file_refusal(std::string_view archive_refusal) {
  if (!archive_refusal.starts_with(kArchive)) return std::string(archive_refusal);
  return "the file" + std::string(archive_refusal.substr(kArchive.size()));
}

std::optional<std::string> check_local_signature(const LocalSignaturePolicy& policy, const std::string& file,
                                                 std::span<const std::uint8_t> image) {
  if (policy.keys.empty() && !policy.required) return std::nullopt;
  const WholeFile read = read_whole_file(path_from_text(file + ".minisig"), kMaxSignatureBytes);
  std::optional<std::string> signature;
  switch (read.problem) {
    case WholeFile::Problem::none:
      signature = to_string(read.bytes);
      break;
    case WholeFile::Problem::missing:
      if (!policy.required) {
        spdlog::debug("{} has no signature beside it: flashed as it is", file);
        return std::nullopt;
      }
      break;
    case WholeFile::Problem::too_big:
      throw Failure(file_refusal(kNotMinisignText));
    case WholeFile::Problem::folder:
      throw Failure(unreadable("it is a folder"));
    case WholeFile::Problem::not_regular:
      throw Failure(unreadable("it is not a regular file"));
    case WholeFile::Problem::unreadable:
      throw Failure(unreadable(read.reason));
  }
  const SignatureCheck check = verify_minisign(
      signature, policy.keys, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  if (!check.verified()) throw Failure(file_refusal(check.refusal));
  spdlog::info("{} is signed by {}: \"{}\"", file, check.key_id, check.trusted_comment);
  return check.key_id;
}

}  // namespace qfu
