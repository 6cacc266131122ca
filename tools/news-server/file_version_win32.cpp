#include <io.h>
#include <windows.h>

#include <cstdio>
#include <type_traits>

#include "file_version.h"

namespace qfu {

namespace {

// The file's Windows handle, whichever kind of file the file layer is built with here (with
// MinGW it keeps a C stream).
HANDLE handle_of(boost::beast::file& file) {
  const auto native = file.native_handle();
  if constexpr (std::is_same_v<std::remove_cv_t<decltype(native)>, FILE*>)
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(native)));
  else
    return native;
}

}  // namespace

std::optional<FileVersion> version_of(boost::beast::file& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE handle = handle_of(file);
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return std::nullopt;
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
