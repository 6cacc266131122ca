#include "frontend/archive_cache.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "platform/file_writer.h"
#include "platform/minisign.h"
#include "platform/path_text.h"
#include "platform/sha256.h"

namespace qfu {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyPiece = 1024 * 1024;
constexpr std::string_view kArchiveExtension = ".zip";
constexpr std::string_view kSignatureExtension = ".minisig";
// Temporary files carry this after the name of the file they become, then digits (the download's
// own form, so that one left beside firmware.zip is cleared as a download's would be).
constexpr std::string_view kPartMark = ".part-";

bool is_digest(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// The digest that a cached archive's name gives, or nothing when it is not one's.
std::string digest_of_name(const std::string& name, std::string_view extension) {
  if (!name.ends_with(extension)) return {};
  const std::string digest = name.substr(0, name.size() - extension.size());
  return is_digest(digest) ? digest : std::string();
}

fs::file_type type_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type();
}

// What the cache's own files fail with; never a check's refusal.
class CacheTrouble : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new file beside `target`, written, then renamed over it; removed unless it was.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const fs::path& target) : target_(target) {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 16 && !out_.is_open(); ++attempt) {
      path_ = target;
      path_ += std::string(kPartMark) + std::to_string(pick() % 1000000000);
      const std::error_code failed = out_.open(path_, FileWriter::Mode::create_new, kCopyPiece);
      if (failed && failed != std::errc::file_exists) fail(failed);
    }
    if (!out_.is_open()) fail(std::make_error_code(std::errc::file_exists));
  }
  ~TemporaryCopy() {
    if (out_.is_open()) out_.close();
    if (!renamed_) {
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  void write(std::string_view piece) {
    if (auto failed = out_.write(piece)) fail(failed);
  }
  const fs::path& path() const { return path_; }
  void close() {
    if (out_.is_open())
      if (auto failed = out_.close()) fail(failed);
  }
  void rename_over_target() {
    close();
    std::error_code ec;
    fs::rename(path_, target_, ec);
    if (ec) fail(ec);
    renamed_ = true;
  }

 private:
  [[noreturn]] void fail(const std::error_code& code) const {
    throw CacheTrouble(path_text(target_) + ": " + code.message());
  }

  fs::path target_, path_;
  FileWriter out_;
  bool renamed_ = false;
};

// Reads `file` piece by piece into `take`, at most `limit` bytes (more: false, the rest unread).
// Throws CacheTrouble when it cannot be read.
template <class Take>
bool read_pieces(const fs::path& file, std::uint64_t limit, Take take) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CacheTrouble("cannot read " + path_text(file));
  std::string piece(kCopyPiece, '\0');
  std::uint64_t total = 0;
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    if (total > limit) return false;
    take(std::string_view(piece.data(), got));
  }
  if (in.bad()) throw CacheTrouble("cannot read " + path_text(file));
  return true;
}

// Makes `file` the newest in the cache.
void touch(const fs::path& file) {
  std::error_code ec;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
  if (ec) spdlog::warn("the archive cache: {}: {}", path_text(file), ec.message());
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

ArchiveCache::ArchiveCache(const fs::path& firmware_folder, ArchiveCacheLimits limits)
    : folder_(firmware_folder / "cache"), limits_(limits) {}

fs::path ArchiveCache::archive_path(const std::string& sha256) const {
  return folder_ / (sha256 + std::string(kArchiveExtension));
}

bool ArchiveCache::usable_folder() const {
  const fs::file_type type = type_at(folder_);
  if (type == fs::file_type::directory) return true;
  if (type != fs::file_type::not_found && type != fs::file_type::none)
    spdlog::warn("the archive cache {} is not a folder of its own: not used", path_text(folder_));
  return false;
}

bool ArchiveCache::holds(const ArchiveSource& source) const {
  if (!source.sha256 || !is_digest(*source.sha256) || !usable_folder()) return false;
  const fs::path file = archive_path(*source.sha256);
  const fs::file_type type = type_at(file);
  if (type == fs::file_type::not_found || type == fs::file_type::none) return false;
  if (type != fs::file_type::regular) {
    spdlog::warn("{} in the archive cache is not a regular file: not read", path_text(file));
    return false;
  }
  return true;
}

std::optional<std::string> ArchiveCache::signature(const std::string& sha256) const {
  if (!is_digest(sha256) || !usable_folder()) return std::nullopt;
  const fs::path file = folder_ / (sha256 + std::string(kSignatureExtension));
  if (type_at(file) != fs::file_type::regular) return std::nullopt;
  std::string text;
  try {
    if (!read_pieces(file, kMaxSignatureBytes, [&](std::string_view piece) { text.append(piece); })) return std::nullopt;
  } catch (const CacheTrouble& e) {
    spdlog::warn("the archive cache's signature: {}", e.what());
    return std::nullopt;
  }
  return text;
}

bool ArchiveCache::take(const ArchiveSource& source, const fs::path& archive, const BodyCheck& check) {
  if (!holds(source)) return false;
  const fs::path cached = archive_path(*source.sha256);
  const std::uint64_t limit = std::min(source.size.value_or(kMaxArchiveBytes), kMaxArchiveBytes);
  std::optional<TemporaryCopy> copy;
  try {
    copy.emplace(archive);
    Sha256 sum;
    std::uint64_t size = 0;
    const bool within = read_pieces(cached, limit, [&](std::string_view piece) {
      sum.update(piece);
      copy->write(piece);
      size += piece.size();
    });
    if (!within || (source.size && size != *source.size) || sum.hex_digest() != *source.sha256) {
      spdlog::warn("{} in the archive cache is no longer the archive it was kept as: removed, fetched again",
                   path_text(cached));
      remove_quietly(cached);
      return false;
    }
    copy->close();
  } catch (const CacheTrouble& e) {
    spdlog::warn("the archive cache: {}: fetched again", e.what());
    return false;
  }
  // The check sees the bytes that passed, read back from the copy that becomes firmware.zip; a
  // refusal passes on, the copy removed.
  try {
    if (check.piece) read_pieces(copy->path(), limit, check.piece);
    if (check.whole) check.whole();
    copy->rename_over_target();
  } catch (const CacheTrouble& e) {
    throw Failure(e.what());  // as a download that cannot write firmware.zip
  }
  touch(cached);
  return true;
}

void ArchiveCache::keep(const fs::path& archive, const std::string& sha256,
                        const std::optional<std::string>& signature) {
  if (!is_digest(sha256)) return;
  try {
    if (type_at(folder_) == fs::file_type::not_found) {
      std::error_code ec;
      fs::create_directory(folder_, ec);
      if (ec) throw CacheTrouble(path_text(folder_) + ": " + ec.message());
    }
    if (!usable_folder()) return;
    const fs::path kept_signature = folder_ / (sha256 + std::string(kSignatureExtension));
    if (signature) {
      TemporaryCopy copy(kept_signature);
      copy.write(*signature);
      copy.rename_over_target();
    }
    TemporaryCopy copy(archive_path(sha256));
    read_pieces(archive, kMaxArchiveBytes, [&](std::string_view piece) { copy.write(piece); });
    copy.rename_over_target();
    touch(archive_path(sha256));
    prune(sha256);
  } catch (const std::exception& e) {  // the archive that was downloaded stands all the same
    spdlog::warn("the archive cache: {}: the archive is not kept", e.what());
  }
}

void ArchiveCache::prune() { prune({}); }

void ArchiveCache::prune(const std::string& newest) {
  if (!usable_folder()) return;
  struct Kept {
    fs::path file;
    fs::file_time_type time;
    std::uintmax_t size;
  };
  std::vector<Kept> archives;
  std::vector<fs::path> signatures;
  std::error_code failed;
  for (fs::directory_iterator it(folder_, failed), end; !failed && it != end; it.increment(failed)) {
    std::error_code ec;
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;  // never ours
    const std::string name = it->path().filename().string();
    if (!digest_of_name(name, kArchiveExtension).empty()) {
      const auto time = it->last_write_time(ec);
      const auto size = ec ? 0 : it->file_size(ec);
      if (!ec) archives.push_back({it->path(), time, size});
    } else if (!digest_of_name(name, kSignatureExtension).empty()) {
      signatures.push_back(it->path());
    } else if (name.find(kPartMark) != std::string::npos) {
      // Only a run that holds the firmware folder writes here: one left now was cut short.
      remove_quietly(it->path());
    }
  }
  // The archive just kept is the newest whatever its time says: a file system's clock is coarse.
  const fs::path newest_name = newest.empty() ? fs::path() : archive_path(newest).filename();
  std::sort(archives.begin(), archives.end(), [&](const Kept& a, const Kept& b) {
    const bool a_newest = a.file.filename() == newest_name, b_newest = b.file.filename() == newest_name;
    if (a_newest != b_newest) return a_newest;
    return a.time != b.time ? a.time > b.time : a.file.filename() < b.file.filename();
  });
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  for (const Kept& kept : archives) {
    if (count < limits_.archives && bytes + kept.size <= limits_.bytes) {
      ++count;
      bytes += kept.size;
      continue;
    }
    spdlog::debug("the archive cache drops {}", path_text(kept.file));
    remove_quietly(kept.file);
  }
  for (const fs::path& kept_signature : signatures) {
    fs::path archive = kept_signature;
    archive.replace_extension(kArchiveExtension);
    if (type_at(archive) != fs::file_type::regular) remove_quietly(kept_signature);
  }
}

}  // namespace qfu
