#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/whole_file.h"

namespace qfu {

WholeFile read_whole_file(const std::filesystem::path& file, std::size_t limit) {
  WholeFile out;
  auto fail = [&](WholeFile::Problem problem, int error = 0) {
    out.problem = problem;
    if (error) out.reason = std::strerror(error);
    out.bytes.clear();
    return out;
  };
  // Non-blocking, so that opening a FIFO never waits for a writer; the kind is judged on what was
  // opened, so nothing swapped in after a look at the name is read.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    int error = errno;
    struct stat info {};
    if (error == ENOENT || error == ENOTDIR) return fail(WholeFile::Problem::missing);
    if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return fail(WholeFile::Problem::folder);
    return fail(WholeFile::Problem::unreadable, error);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(WholeFile::Problem::unreadable, errno);
  if (S_ISDIR(info.st_mode)) return fail(WholeFile::Problem::folder);
  if (!S_ISREG(info.st_mode)) return fail(WholeFile::Problem::not_regular);
  if (static_cast<unsigned long long>(info.st_size) > limit) return fail(WholeFile::Problem::too_big);
  out.bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(WholeFile::Problem::unreadable, errno);
    if (n == 0) break;
    out.bytes.insert(out.bytes.end(), buffer, buffer + n);
    if (out.bytes.size() > limit) return fail(WholeFile::Problem::too_big);  // it grew meanwhile
  }
  return out;
}

}  // namespace qfu
