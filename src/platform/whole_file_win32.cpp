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
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    out.bytes.insert(out.bytes.end(), buffer, buffer + n);
    if (out.bytes.size() > limit) {
      std::fclose(in);
      return fail(WholeFile::Problem::too_big);
    }
    if (n < sizeof buffer) break;
  }
  bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return fail(WholeFile::Problem::unreadable, "read error");
  return out;
}

}  // namespace qfu
