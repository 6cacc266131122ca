#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>

#include "archive_open.h"
#include "archive_path.h"
#include "file_version.h"

namespace qfu {

namespace {

bool out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// The flags of an archive opened for reading: no controlling terminal, and a FIFO put in the
// folder does not block the opening (it is then refused as no regular file).
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Kept when it is a regular file (version_of tells, from the open file).
ArchiveOpening hand_over(int fd, boost::beast::file& file, FileVersion& version) {
  boost::beast::error_code ignored;
  file.close(ignored);
  file.native_handle(fd);
  const auto opened = version_of(file);
  if (!opened) {
    file.close(ignored);
    return ArchiveOpening::not_found;
  }
  version = *opened;
  return ArchiveOpening::opened;
}

// Resolved and checked part by part, then opened by its resolved name.
ArchiveOpening open_checked(const std::filesystem::path& archives, const std::string& target,
                            std::filesystem::path& path, boost::beast::file& file, FileVersion& version) {
  auto found = archive_file(archives, target);
  if (!found) return ArchiveOpening::not_found;
  const int fd = ::open(found->c_str(), kOpenFlags);
  if (fd < 0) return out_of_descriptors(errno) ? ArchiveOpening::too_busy : ArchiveOpening::not_found;
  path = std::move(*found);
  return hand_over(fd, file, version);
}

#if defined(__linux__)
// Cleared once the kernel (or a sandbox) turns openat2 down: every opening then goes part by part.
std::atomic<bool> openat2_works{true};
#endif

}  // namespace

ArchiveOpening open_archive(const std::filesystem::path& archives, const std::string& target,
                            std::filesystem::path& path, boost::beast::file& file, FileVersion& version) {
#if defined(__linux__)
  if (archives.empty()) return ArchiveOpening::not_found;
  const auto relative = archive_relative_path(target);
  if (!relative) return ArchiveOpening::not_found;
  if (!openat2_works.load(std::memory_order_relaxed)) return open_checked(archives, target, path, file, version);
  const int folder = ::open(archives.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Without a descriptor to spare, the name is looked up part by part: a missing file is still
  // answered as missing, one that is there as busy.
  if (folder < 0) return out_of_descriptors(errno) ? open_checked(archives, target, path, file, version) : ArchiveOpening::not_found;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kOpenFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, folder, relative->c_str(), &how, sizeof how));
  const int error = errno;
  ::close(folder);
  if (fd >= 0) {
    path = archives / *relative;
    return hand_over(fd, file, version);
  }
  if (error == ENOSYS || error == EPERM) {  // no openat2 here
    openat2_works = false;
    return open_checked(archives, target, path, file, version);
  }
  // A link on the way, or no descriptor left for the file
  if (error == ELOOP || error == EXDEV || out_of_descriptors(error)) return open_checked(archives, target, path, file, version);
  return ArchiveOpening::not_found;
#else
  return open_checked(archives, target, path, file, version);
#endif
}

}  // namespace qfu
