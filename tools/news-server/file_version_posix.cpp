#include <sys/stat.h>

#include "file_version.h"

namespace qfu {

std::optional<FileVersion> version_of(boost::beast::file& file) {
  struct stat st {};
  if (::fstat(file.native_handle(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  FileVersion v;
  v.size = static_cast<std::uint64_t>(st.st_size);
  v.modified = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  v.device = static_cast<std::uint64_t>(st.st_dev);
  v.file = static_cast<std::uint64_t>(st.st_ino);
  return v;
}

}  // namespace qfu
