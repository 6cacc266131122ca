#include "publish.h"


#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "archive_path.h"
#include "catalogue_file.h"
#include "durable_file.h"
#include "platform/failure.h"
#include "platform/minisign.h"
#include "platform/sha256.h"
#include "platform/whole_file.h"

namespace qfu {

namespace fs = std::filesystem;

namespace {

std::string digest_of(const fs::path& file) {
  try {
    return sha256_of_file(file);
  } catch (const Failure& failure) {
    throw std::runtime_error("cannot read " + file.string() + ": " + failure.what());
  }
}

// Copies `from` to a hidden file in the folder of `to`, flushes it and renames it to `to`, so
// that the server never offers a part of it.
void copy_whole(const fs::path& from, const fs::path& to) {
  const fs::path part = to.parent_path() / ("." + to.filename().string() + ".part-" + unique_suffix());
  std::error_code ec;
  fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
  if (ec) throw std::runtime_error("cannot copy " + from.string() + " to " + part.string() + ": " + ec.message());
  try {
    rename_durably(part, to);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot put the archive at " + to.string() + ": " + e.what());
  }
}

// No signature or public key file is larger.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

std::string text_of(const fs::path& file, const char* what) {
  const WholeFile read = read_whole_file(file, kMaxKeyFileBytes);
  switch (read.problem) {
    case WholeFile::Problem::none: return to_string(read.bytes);
    case WholeFile::Problem::missing: throw std::runtime_error(std::string("no ") + what + " at " + file.string());
    case WholeFile::Problem::too_big: throw std::runtime_error(std::string("the ") + what + " " + file.string() + " is larger than 64 KiB");
    case WholeFile::Problem::unreadable:
      throw std::runtime_error(std::string("cannot read the ") + what + " " + file.string() + ": " + read.reason);
    default: throw std::runtime_error(std::string("the ") + what + " " + file.string() + " is not a regular file");
  }
}

// The signature's text, once it verifies over the archive with one of the public keys and its
// trusted comment names the version.
std::string checked_signature(const PublishRequest& request) {
  if (request.public_keys.empty()) throw std::runtime_error("the signature needs a public key to be checked with");
  TrustedKeys keys;
  for (const fs::path& file : request.public_keys) {
    try {
      keys.push_back(parse_minisign_key(text_of(file, "public key")));
    } catch (const Failure& e) {
      throw std::runtime_error(file.string() + " is " + e.what());
    }
  }
  const std::string signature = text_of(request.signature, "signature");
  SignatureCheck check;
  try {
    check = verify_minisign_file(signature, keys, request.archive);
  } catch (const Failure& e) {
    throw std::runtime_error("cannot read " + request.archive.string() + ": " + e.what());
  }
  if (!check.verified())
    throw std::runtime_error("the signature " + request.signature.string() + " is refused: " + check.refusal +
                             " (checked with the key of --public-key)");
  if (!names_version(check.trusted_comment, request.name))
    throw std::runtime_error("the signature " + request.signature.string() + " is for \"" + check.trusted_comment +
                             "\", not for " + request.name + ": sign with minisign -S -t \"name:" + request.name + "\"");
  return signature;
}

Json details_of(const PublishRequest& request) {
  Json details = Json::array();
  if (!request.features.empty()) details.push_back({{"type", "feature"}, {"description", request.features}});
  if (!request.bugs.empty()) details.push_back({{"type", "bug"}, {"description", request.bugs}});
  return details;
}

}  // namespace

Json publish_archive(const PublishRequest& request) {
  if (request.name.empty()) throw std::runtime_error("the firmware needs a name");
  try {
    (void)Json{request.name, request.tags, request.features, request.bugs}.dump();
  } catch (const Json::type_error&) {
    throw std::runtime_error("the name, tags, features and bugs must be UTF-8 text");
  }
  const std::string file_name = request.archive.filename().string();
  if (!servable_name(file_name))
    throw std::runtime_error("the archive's file name " + file_name +
                             " cannot be served: use letters, digits, '.', '_' and '-', not a leading '.'");
  std::error_code ec;
  if (!fs::is_regular_file(request.archive, ec)) throw std::runtime_error("no archive at " + request.archive.string());
  if (!fs::is_directory(request.archives, ec))
    throw std::runtime_error("no archives folder at " + request.archives.string());

  Json catalogue = load_catalogue(request.catalogue);
  for (const Json& entry : catalogue["firmwares"])
    if (entry.is_object() && entry.value("name", Json()) == request.name)
      throw std::runtime_error("the catalogue " + request.catalogue.string() + " offers " + request.name + " already");

  const std::string signature = request.signature.empty() ? std::string() : checked_signature(request);
  const fs::path placed = request.archives / file_name;
  const std::string digest = digest_of(request.archive);
  if (fs::exists(placed, ec)) {
    if (!fs::equivalent(placed, request.archive, ec) && digest_of(placed) != digest)
      throw std::runtime_error(placed.string() + " exists with other content: publish the archive under a new file name");
  } else {
    copy_whole(request.archive, placed);
  }
  const std::string served_digest = digest_of(placed);
  if (served_digest != digest) throw std::runtime_error(placed.string() + " changed while it was published");

  Json entry = {{"name", request.name},
                {"tag", request.tags},
                {"url", "{base}/" + file_name},
                {"size", fs::file_size(placed)},
                {"sha256", served_digest},
                {"details", details_of(request)}};
  if (!request.signature.empty()) entry["signature"] = signature;
  catalogue["firmwares"].insert(catalogue["firmwares"].begin(), entry);
  save_catalogue(request.catalogue, catalogue);
  return entry;
}

}  // namespace qfu
