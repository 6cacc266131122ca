#include "platform/file_writer.h"

#include <cerrno>

namespace qfu {

FileWriter::~FileWriter() {
  if (out_) std::fclose(out_);
}

std::error_code FileWriter::write(std::string_view bytes) {
  if (!out_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size())
    return std::error_code(errno, std::generic_category());
  return {};
}

std::error_code FileWriter::close() {
  if (!out_) return std::make_error_code(std::errc::bad_file_descriptor);
  std::FILE* out = out_;
  out_ = nullptr;
  if (std::fclose(out) != 0) return std::error_code(errno, std::generic_category());
  return {};
}

}  // namespace qfu
