#pragma once
// The archives of earlier remote upgrades, kept in <firmware folder>/cache by the digest that the
// catalogue gives for them ("<sha256>.zip"), so that a bench that flashes one version all day, or
// one without a network, does not fetch it again. Only an archive that passed every check of its
// download (size, sha256, signature) is kept; an entry without "sha256" is never kept, as nothing
// would tell its cached copy from another archive.
//
// The signature that a download fetched from beside the archive (archive_signature.h) is kept as
// "<sha256>.minisig", so that a signed release can be checked again without the server.
//
// The cache holds the newest kCachedArchives archives within kCacheBytes; the oldest by their
// files' modification time go first, and taking an archive from the cache makes it the newest.
// A cache folder that is a link, and a file in it that is not a regular file, is never read, nor
// written through: the archive is fetched again. The cache is only used by a run that holds the
// firmware folder's lock. Its own failures never fail a run: they are noted in the diagnostic
// log, and the archive is fetched as without a cache.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "services/firmware_download.h"

namespace qfu {

constexpr std::size_t kCachedArchives = 5;
constexpr std::uint64_t kCacheBytes = 256ull * 1024 * 1024;

struct ArchiveCacheLimits {
  std::size_t archives = kCachedArchives;
  std::uint64_t bytes = kCacheBytes;
};

class ArchiveCache {
 public:
  explicit ArchiveCache(const std::filesystem::path& firmware_folder, ArchiveCacheLimits limits = {});

  const std::filesystem::path& folder() const { return folder_; }

  // Whether a regular file is cached under `source`'s sha256: worth checking the signature for
  // before take() reads it.
  bool holds(const ArchiveSource& source) const;
  // The signature kept with the archive of digest `sha256`; none when none is kept (or it is not
  // a regular file, or is larger than a signature can be).
  std::optional<std::string> signature(const std::string& sha256) const;

  // Copies the cached archive for `source` to `archive` (through a new temporary file beside it,
  // renamed over it), feeding `check` its bytes as a download does, and makes it the newest.
  // False, with `archive` untouched, when none is cached, or the cached file is no longer what
  // the entry says (its size or sha256): such a file is removed. A refusal of `check` passes on
  // to the caller, `archive` untouched.
  bool take(const ArchiveSource& source, const std::filesystem::path& archive, const BodyCheck& check = {});

  // Keeps a copy of `archive`, which passed its download's checks as the archive of digest
  // `sha256`, and `signature` when one was fetched for it (a signature kept earlier for those same
  // bytes stays otherwise), then prunes the cache.
  void keep(const std::filesystem::path& archive, const std::string& sha256,
            const std::optional<std::string>& signature);

  // Removes the oldest archives beyond the limits, the signatures whose archive is gone, and
  // temporary files left by a copy that did not end.
  void prune();

 private:
  std::filesystem::path archive_path(const std::string& sha256) const;
  // prune(), never removing the archive of digest `newest` (empty: none).
  void prune(const std::string& newest);
  bool usable_folder() const;

  std::filesystem::path folder_;
  ArchiveCacheLimits limits_;
};

}  // namespace qfu
