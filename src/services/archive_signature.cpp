#include "services/archive_signature.h"

#include "platform/failure.h"
#include "platform/minisign.h"

namespace qfu {

namespace {

const std::string kCannotFetch = "the archive's signature cannot be fetched: ";

// Ends the transfer of a body that has grown past the limit.
struct TooLarge {};

}  // namespace

std::optional<std::string> archive_signature(const ArchiveSource& source, const HttpGetLimits& limits) {
  if (source.signature) return source.signature;
  std::string text;
  long status = 0;
  try {
    status = http_get(
        source.url + ".minisig",
        [&](std::string_view piece) {
          if (piece.size() > kMaxSignatureBytes - text.size()) throw TooLarge{};
          text.append(piece);
        },
        limits);
  } catch (const TooLarge&) {
    throw Failure(std::string(kNotMinisignText));
  } catch (const Failure& e) {
    throw Failure(kCannotFetch + e.what());
  }
  if (status == 404) return std::nullopt;
  if (status != 200) throw Failure(kCannotFetch + "code--" + std::to_string(status));
  return text;
}

}  // namespace qfu
