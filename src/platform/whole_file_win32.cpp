#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/whole_file.h"

namespace qfu {

WholeFile read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  WholeFile out;
  auto fail = [&](WholeFile::Problem problem, std::string reason = {}) {
    out.problem = problem;
    out.reason = std::move(reason);
    out.bytes.clear();
    return out;
  };
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) return fail(WholeFile::Problem::missing);
  if (std::filesystem::is_directory(status)) return fail(WholeFile::Problem::folder);
  if (!std::filesystem::is_regular_file(status)) return fail(WholeFile::Problem::not_regular);
  std::FILE* in = _wfopen(file.c_str(), L"rb");
  if (!in) return fail(WholeFile::Problem::unreadable, std::strerror(errno));
  struct Closer {
    std::FILE* in;
    ~Closer() { std::fclose(in); }
  } closer{in};
  // The kind is judged again on what was opened, so that nothing put there after the look at the
  // name is read: a file on a disk only, never a pipe, a console or another device.
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
  if (GetFileType(handle) != FILE_TYPE_DISK) return fail(WholeFile::Problem::not_regular);
  // Its size, when the system tells it, refuses a large file before anything is read; the read
  // below stops past the limit all the same.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info)) {
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(WholeFile::Problem::folder);
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > limit) return fail(WholeFile::Problem::too_big);
    out.bytes.reserve(static_cast<std::size_t>(size));
  }
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    out.bytes.insert(out.bytes.end(), buffer, buffer + n);
    if (out.bytes.size() > limit) return fail(WholeFile::Problem::too_big);  // it grew meanwhile
    if (n < sizeof buffer) break;
  }
  if (std::ferror(in) != 0) return fail(WholeFile::Problem::unreadable, "read error");
  return out;
}

}  // namespace qfu
