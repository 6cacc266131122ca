#include <windows.h>

#include "file_version.h"

namespace qfu {

std::optional<FileVersion> version_of(boost::beast::file& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.native_handle(), &info)) return std::nullopt;
  auto wide = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
  // FILETIME counts 100 ns since 1601-01-01; 11644473600 s lie between it and 1970-01-01.
  const auto ticks = static_cast<std::int64_t>(wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  FileVersion v;
  v.size = wide(info.nFileSizeHigh, info.nFileSizeLow);
  v.modified = std::chrono::nanoseconds((ticks - 116444736000000000LL) * 100);
  v.device = info.dwVolumeSerialNumber;
  v.file = wide(info.nFileIndexHigh, info.nFileIndexLow);
  return v;
}

}  // namespace qfu
