#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_writer.h"

namespace qfu {

std::error_code FileWriter::open(const std::filesystem::path& file, Mode mode, std::size_t buffer) {
  if (out_) close();
  const int how = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::create_new ? O_EXCL : O_TRUNC);
  const int fd = ::open(file.c_str(), how, 0666);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  out_ = ::fdopen(fd, "wb");
  if (!out_) {
    const int error = errno;
    ::close(fd);
    return std::error_code(error, std::generic_category());
  }
  if (buffer > 0) std::setvbuf(out_, nullptr, _IOFBF, buffer);
  return {};
}

}  // namespace qfu
