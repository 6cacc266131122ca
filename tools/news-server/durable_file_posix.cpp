#include "durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qfu {
namespace {

[[noreturn]] void fail(const std::filesystem::path& part, const std::string& step) {
  const std::string why = std::strerror(errno);
  ::unlink(part.c_str());
  throw std::runtime_error(step + ": " + why);
}

void flush_and_rename(const std::filesystem::path& part, const std::filesystem::path& file, int fd) {
  if (::fsync(fd) != 0) {
    ::close(fd);
    fail(part, "flush");
  }
  if (::close(fd) != 0) fail(part, "close");
  if (::rename(part.c_str(), file.c_str()) != 0) fail(part, "rename");
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

std::string unique_suffix() { return std::to_string(::getpid()); }

void write_durably(const std::filesystem::path& part, const std::filesystem::path& file, const std::string& text) {
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail(part, "create");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      fail(part, "write");
    }
    done += static_cast<std::size_t>(n);
  }
  flush_and_rename(part, file, fd);
}

void rename_durably(const std::filesystem::path& part, const std::filesystem::path& file) {
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(part, "open");
  flush_and_rename(part, file, fd);
}

}  // namespace qfu
