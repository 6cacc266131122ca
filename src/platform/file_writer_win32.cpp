#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_writer.h"

namespace qfu {

std::error_code FileWriter::open(const std::filesystem::path& file, Mode mode, std::size_t buffer) {
  if (out_) close();
  const int how = _O_WRONLY | _O_CREAT | _O_BINARY | (mode == Mode::create_new ? _O_EXCL : _O_TRUNC);
  const int fd = _wopen(file.c_str(), how, _S_IREAD | _S_IWRITE);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  out_ = _fdopen(fd, "wb");
  if (!out_) {
    const int error = errno;
    _close(fd);
    return std::error_code(error, std::generic_category());
  }
  if (buffer > 0) std::setvbuf(out_, nullptr, _IOFBF, buffer);
  return {};
}

}  // namespace qfu
