#include "engine/firmware_archive.h"

#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/firmware_classifier.h"
#include "engine/zip_library.h"
#include "platform/failure.h"
#include "platform/file_name_key.h"
#include "platform/file_writer.h"
#include "platform/path_text.h"

namespace qfu {

namespace fs = std::filesystem;

bool is_target_member(std::string_view member_name) {
  if (is_mac_metadata_member(member_name)) return false;
  auto letter = firmware_type_letter(member_name);
  auto contains = [&](std::string_view marker) { return member_name.find(marker) != std::string_view::npos; };
  return (letter && (*letter == 'G' || *letter == 'M')) || contains("_S_") || contains("hex") || contains("HEX");
}

bool is_flashable_member(std::string_view member_name) {
  if (!is_target_member(member_name) || member_name.empty()) return false;
  if (member_name.back() == '/' || member_name.back() == '\\') return false;
  auto ends_with = [&](std::string_view end) { return member_name.ends_with(end); };
  return ends_with(".bin") || ends_with(".hex") || ends_with(".HEX");
}

namespace {

bool is_drive(std::string_view part) {
  return part.size() == 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// A name that Windows reads as a device wherever it stands, whatever follows its first dot:
// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits 1, 2, 3), CONIN$, CONOUT$.
bool is_device_name(std::string_view part) {
  std::string base(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  if (base.rfind("COM", 0) != 0 && base.rfind("LPT", 0) != 0) return false;
  std::string_view number = std::string_view(base).substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// One part of a member name as a file name that means the same on every platform: Windows drops
// trailing dots and blanks, so they go first; a colon (a drive or an alternate data stream on
// Windows) becomes "_"; a device name gets a leading "_".
std::string adapted_part(std::string_view part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  std::string out(part);
  for (char& c : out)
    if (c == ':') c = '_';
  if (is_device_name(out)) out.insert(out.begin(), '_');
  return out;
}

}  // namespace

fs::path member_relative_path(std::string_view member_name) {
  fs::path out;
  std::size_t start = 0;
  while (start <= member_name.size()) {
    auto end = member_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = member_name.size();
    auto part = member_name.substr(start, end - start);
    start = end + 1;
    if (is_drive(part) || part == "." || part == "..") continue;
    std::string adapted = adapted_part(part);
    if (adapted.empty()) continue;  // nothing but dots and blanks, ".." included
    out /= fs::path(std::u8string(adapted.begin(), adapted.end()));  // member names are UTF-8
  }
  return out;
}

bool is_mac_metadata_member(std::string_view member_name) {
  const fs::path relative = member_relative_path(member_name);
  if (relative.empty()) return false;
  for (const auto& part : relative)
    if (part == "__MACOSX") return true;
  return path_text(relative.filename()).starts_with("._");
}

namespace {

std::string zip_text(const ZipLibrary& zip, int code) {
  zip_error_t error;
  zip.error_init_with_code(&error, code);
  std::string text = zip.error_strerror(&error);
  zip.error_fini(&error);
  return text;
}

std::string byte_count_text(std::uint64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A file or folder that can't be written is named, so that the user sees which folder to mend.
[[noreturn]] void raise_file_system(const fs::path& at, const std::error_code& code) {
  throw Failure(path_text(at) + ": " + code.message());
}

struct ZipFileCloser {
  const ZipLibrary* zip;
  void operator()(zip_file_t* file) const { zip->fclose(file); }
};

// Neither `folder` itself nor any folder between it and the member's file may be a link: a link left there by someone
// else would carry the write outside the folder.
void refuse_links_below(const fs::path& folder, const fs::path& relative) {
  fs::path at = folder;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(at, ec))) throw Failure("a link is in the way: " + path_text(at));
  for (const auto& part : relative) {
    at /= part;
    if (fs::is_symlink(fs::symlink_status(at, ec))) throw Failure("a link is in the way: " + path_text(at));
  }
}

// A relative path as UTF-8 text with "/" between its parts, on every platform.
std::string generic_text(const fs::path& relative) {
  const auto text = relative.generic_u8string();
  return std::string(text.begin(), text.end());
}

// A member whose name ends in a separator, or that names nothing below the folder, only makes a
// folder.
bool is_folder_member(std::string_view name, const fs::path& relative) {
  return name.empty() || name.back() == '/' || name.back() == '\\' || relative.empty();
}

// What the Unix mode that an archiver stored for a member says it is, when it is neither a file
// nor a folder; nothing for a file, a folder or a member stored without a Unix mode.
std::optional<std::string> odd_member_kind(const ZipLibrary& zip, zip_t* archive, std::size_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip.file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
    throw Failure(zip.strerror(archive));
  // The upper half is the Unix mode for Unix and OS X, and wherever 7-Zip's flag says so (its
  // archives name DOS); other systems' attributes know no links.
  constexpr zip_uint32_t unix_extension = 0x8000;
  if (system != ZIP_OPSYS_UNIX && system != ZIP_OPSYS_OS_X && !(attributes & unix_extension)) return std::nullopt;
  // Its kind is the bits of S_IFMT (the same values everywhere).
  const zip_uint32_t kind = (attributes >> 16) & 0170000;
  switch (kind) {
    case 0:         // no kind stored: the name says it
    case 0100000:   // a regular file
    case 0040000:   // a folder
      return std::nullopt;
    case 0120000:
      return "a link";
    case 0020000:
      return "a character device";
    case 0060000:
      return "a block device";
    case 0010000:
      return "a FIFO";
    case 0140000:
      return "a socket";
    default:
      return "a file of unknown kind";
  }
}

}  // namespace

void FirmwareArchive::check_members() const {
  struct Claim {
    bool file;         // a file member; else a folder, named by a member or needed by one below it
    std::string name;  // the member that claimed the path first
    std::string path;  // the path as that member names it
  };
  std::unordered_map<std::string, Claim> claims;  // by the file name key of the relative path
  auto refuse = [](const Claim& first, bool file, const std::string& name) {
    const std::string what = first.file && file ? "two members" : "a file and a folder";
    throw Failure("the archive holds " + what + " for " + first.path + ": \"" + first.name + "\" and \"" + name + "\"");
  };
  for (std::size_t i = 0; i < member_count(); ++i) {
    const std::string name = member_name(i);
    if (auto kind = odd_member_kind(*zip_, archive_, i))
      throw Failure("the archive holds " + name + " as " + *kind + ", not as a file or a folder");
    const fs::path relative = member_relative_path(name);
    if (relative.empty()) continue;  // the extraction folder itself
    const bool file = !is_folder_member(name, relative);
    const std::string path = generic_text(relative);
    auto [at, added] = claims.try_emplace(file_name_key(path), Claim{file, name, path});
    if (!added && (at->second.file || file)) refuse(at->second, file, name);
    // The folders above it; once one is claimed as a folder, so are those above it.
    for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      const std::string folder_path = generic_text(folder);
      auto [above, new_folder] = claims.try_emplace(file_name_key(folder_path), Claim{false, name, folder_path});
      if (new_folder) continue;
      if (above->second.file) refuse(above->second, false, name);
      break;
    }
  }
}

FirmwareArchive::FirmwareArchive(const fs::path& file, ExtractionLimits limits)
    : zip_(&zip_library()), limits_(limits) {
  int code = 0;
  archive_ = zip_->open(path_text(file).c_str(), ZIP_RDONLY, &code);
  if (!archive_) throw Failure(zip_text(*zip_, code));
  if (member_count() > limits_.members) {
    zip_->discard(archive_);
    archive_ = nullptr;
    throw Failure("the archive holds more than " + std::to_string(limits_.members) + " members");
  }
  try {
    check_members();
  } catch (...) {
    zip_->discard(archive_);
    archive_ = nullptr;
    throw;
  }
}

FirmwareArchive::~FirmwareArchive() {
  if (archive_) zip_->discard(archive_);
}

std::size_t FirmwareArchive::member_count() const {
  zip_int64_t count = zip_->get_num_entries(archive_, 0);
  return count < 0 ? 0 : static_cast<std::size_t>(count);
}

std::string FirmwareArchive::member_name(std::size_t index) const {
  const char* name = zip_->get_name(archive_, index, ZIP_FL_ENC_GUESS);
  if (!name) throw Failure(zip_->strerror(archive_));
  return name;
}

fs::path FirmwareArchive::extract(std::size_t index, const fs::path& folder) const {
  const std::string name = member_name(index);
  const fs::path relative = member_relative_path(name);
  const fs::path target = fs::absolute(folder) / relative;
  std::error_code ec;
  const bool folder_member = is_folder_member(name, relative);
  const auto parts = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
  if (parts > limits_.folder_depth + (folder_member ? 0 : 1))
    throw Failure(name + " lies deeper than " + std::to_string(limits_.folder_depth) + " folders");
  refuse_links_below(fs::absolute(folder), folder_member ? relative : relative.parent_path());
  if (folder_member) {
    fs::create_directories(target, ec);
    if (ec) raise_file_system(target, ec);
    return target;
  }

  fs::create_directories(target.parent_path(), ec);
  if (ec) raise_file_system(target.parent_path(), ec);
  // What the member declares is checked before anything is written, what it holds while it is.
  zip_stat_t declared;
  zip_->stat_init(&declared);
  if (zip_->stat_index(archive_, index, 0, &declared) != 0 || !(declared.valid & ZIP_STAT_SIZE))
    throw Failure(zip_->strerror(archive_));
  const std::string too_much = "the archive unpacks to more than " + byte_count_text(limits_.total_bytes);
  if (declared.size > limits_.total_bytes - unpacked_) throw Failure(too_much);
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_->fopen_index(archive_, index, 0), ZipFileCloser{zip_});
  if (!member) throw Failure(zip_->strerror(archive_));
  // An existing file (or link) of that path is removed first, so the write never follows a link
  // out of the folder; a folder in the way makes the open below fail.
  if (fs::is_symlink(fs::symlink_status(target, ec)) || fs::is_regular_file(fs::symlink_status(target, ec))) {
    fs::remove(target, ec);
    if (ec) raise_file_system(target, ec);
  }
  FileWriter out;
  if (auto failed = out.open(target, FileWriter::Mode::replace)) raise_file_system(target, failed);
  try {
    std::vector<char> buffer(64 * 1024);
    std::uint64_t held = 0;
    for (;;) {
      zip_int64_t got = zip_->fread(member.get(), buffer.data(), buffer.size());
      if (got < 0) throw Failure(zip_->file_strerror(member.get()));
      if (got == 0) break;
      held += static_cast<std::uint64_t>(got);
      if (held > declared.size) throw Failure(name + " holds more than the archive declares");
      if (held > limits_.total_bytes - unpacked_) throw Failure(too_much);
      if (auto failed = out.write(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
        raise_file_system(target, failed);
    }
    if (auto failed = out.close()) raise_file_system(target, failed);
    unpacked_ += held;
  } catch (...) {
    // A damaged or cut member leaves no partial file behind that could be flashed later.
    if (out.is_open()) out.close();
    fs::remove(target, ec);
    throw;
  }
  return target;
}

}  // namespace qfu
