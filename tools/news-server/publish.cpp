#include "publish.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "archive_path.h"
#include "catalogue_file.h"
#include "durable_file.h"
#include "file_lock.h"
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
std::string checked_signature(const PublishRequest& request, const fs::path& archive) {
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
    check = verify_minisign_file(signature, keys, archive);
  } catch (const Failure& e) {
    throw std::runtime_error("cannot read " + archive.string() + ": " + e.what());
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

// The first control character of UTF-8 `text` (C0, DEL or C1: what a terminal or a list box takes
// for a command rather than a letter), or nothing.
std::optional<unsigned> control_character(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return c;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return next;
    }
  }
  return std::nullopt;
}

// Refuses texts that would be shown as something else than they read. Never quotes them: the
// refusal is printed, and a text with escape sequences would act on the terminal.
void check_texts(const PublishRequest& request) {
  try {
    (void)Json{request.name, request.tags, request.features, request.bugs}.dump();
  } catch (const Json::type_error&) {
    throw std::runtime_error("the name, tags, features and bugs must be UTF-8 text");
  }
  auto check = [](const std::string& text, const std::string& what) {
    if (const auto c = control_character(text)) {
      char code[8];
      std::snprintf(code, sizeof code, "%04X", *c);
      throw std::runtime_error(what + " holds the control character U+" + code +
                               ": names, tags, features and bugs must be printable text on one line");
    }
  };
  check(request.name, "the name");
  const std::pair<const std::vector<std::string>*, const char*> lists[] = {
      {&request.tags, "tag "}, {&request.features, "feature "}, {&request.bugs, "bug "}};
  for (const auto& [texts, what] : lists)
    for (std::size_t i = 0; i < texts->size(); ++i) check((*texts)[i], what + std::to_string(i + 1));
}

// The lock file beside `file` or folder: its name followed by ".lock", outside any served folder.
fs::path lock_file_of(const fs::path& file) {
  fs::path whole = fs::absolute(file).lexically_normal();
  if (whole.filename().empty()) whole = whole.parent_path();  // "archives/"
  return whole.parent_path() / (whole.filename().string() + ".lock");
}

class HeldLock {
 public:
  HeldLock(const fs::path& guarded, const PublishRequest& request)
      : lock_(lock_file_of(guarded), [&] {
          if (request.waiting) request.waiting(lock_file_of(guarded));
        }) {}

 private:
  FileLock lock_;
};

// Puts the archive into the folder under its file name, unless the folder holds the same bytes
// there already; a file of that name is never replaced. Returns the path of the archive served.
fs::path place_archive(const PublishRequest& request, const std::string& file_name) {
  const fs::path placed = request.archives / file_name;
  const std::string digest = digest_of(request.archive);
  std::error_code ec;
  if (fs::exists(placed, ec)) {
    if (!fs::equivalent(placed, request.archive, ec) && digest_of(placed) != digest)
      throw std::runtime_error(placed.string() + " exists with other content: publish the archive under a new file name");
  } else {
    copy_whole(request.archive, placed);
  }
  if (digest_of(placed) != digest) throw std::runtime_error(placed.string() + " changed while it was published");
  return placed;
}

// The archive of the folder that the entry is made for; when the archive given is a file too, the
// folder's copy must hold the same bytes.
fs::path archive_in_folder(const PublishRequest& request, const std::string& file_name) {
  const auto placed = archive_file(request.archives, "/" + file_name);
  if (!placed)
    throw std::runtime_error("no archive " + file_name + " in " + request.archives.string() +
                             ": copy it there first (news-server publish --archives-only)");
  std::error_code ec;
  if (fs::is_regular_file(request.archive, ec) && !fs::equivalent(*placed, request.archive, ec) &&
      digest_of(*placed) != digest_of(request.archive))
    throw std::runtime_error(placed->string() + " differs from " + request.archive.string() +
                             ": publish the archive under a new file name");
  return *placed;
}

Json archive_members(const fs::path& placed, const std::string& file_name) {
  return {{"url", "{base}/" + file_name}, {"size", fs::file_size(placed)}, {"sha256", digest_of(placed)}};
}

}  // namespace

Json publish_archive(const PublishRequest& request) {
  const bool with_catalogue = request.mode != PublishMode::archives_only;
  if (with_catalogue) {
    if (request.name.empty()) throw std::runtime_error("the firmware needs a name");
    check_texts(request);
  }
  const std::string file_name = request.archive.filename().string();
  if (!servable_name(file_name))
    throw std::runtime_error("the archive's file name " + file_name +
                             " cannot be served: use letters, digits, '.', '_' and '-', not a leading '.'");
  std::error_code ec;
  if (request.mode != PublishMode::catalogue_only && !fs::is_regular_file(request.archive, ec))
    throw std::runtime_error("no archive at " + request.archive.string());
  if (!fs::is_directory(request.archives, ec))
    throw std::runtime_error("no archives folder at " + request.archives.string());

  // Held to the end: the catalogue first, then the folder, in every run, so no two runs wait on
  // each other's lock.
  std::optional<HeldLock> catalogue_lock, archives_lock;
  Json catalogue;
  if (with_catalogue) {
    catalogue_lock.emplace(request.catalogue, request);
    catalogue = load_catalogue(request.catalogue);
    for (const Json& entry : catalogue["firmwares"])
      if (entry.is_object() && entry.value("name", Json()) == request.name)
        throw std::runtime_error("the catalogue " + request.catalogue.string() + " offers " + request.name + " already");
  }
  if (request.mode != PublishMode::catalogue_only) archives_lock.emplace(request.archives, request);

  const fs::path placed =
      request.mode == PublishMode::catalogue_only ? archive_in_folder(request, file_name) : fs::path();
  const std::string signature =
      request.signature.empty() ? std::string() : checked_signature(request, placed.empty() ? request.archive : placed);
  if (request.mode == PublishMode::archives_only) return archive_members(place_archive(request, file_name), file_name);

  auto entry_of = [&](const Json& archive) {
    Json entry = {{"name", request.name}, {"tag", request.tags}, {"url", archive["url"]}, {"size", archive["size"]},
                  {"sha256", archive["sha256"]}, {"details", details_of(request)}};
    if (!request.signature.empty()) entry["signature"] = signature;
    return entry;
  };
  catalogue["firmwares"].insert(catalogue["firmwares"].begin(), Json());
  if (placed.empty()) {  // the catalogue must take the entry before the archive goes in
    catalogue["firmwares"][0] = entry_of({{"url", "{base}/" + file_name}, {"size", fs::file_size(request.archive)},
                                          {"sha256", std::string(64, '0')}});
    (void)catalogue_text(request.catalogue, catalogue);
  }
  const Json entry = entry_of(archive_members(placed.empty() ? place_archive(request, file_name) : placed, file_name));
  catalogue["firmwares"][0] = entry;
  save_catalogue(request.catalogue, catalogue);
  return entry;
}

}  // namespace qfu
