#pragma once
// Writing a file piece by piece, for the downloaded archive and the members unpacked from it.
// Every step answers with the system's error code (empty on success), so that each caller says
// in its own words which file failed. A file still open when the writer goes is closed, its
// errors ignored.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qfu {

class FileWriter {
 public:
  enum class Mode {
    replace,     // created, or emptied when it is there
    create_new,  // created; fails when anything (a link included) is there already
  };

  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens `file` for writing bytes as they are; `buffer` > 0 gathers the pieces into writes of
  // that size.
  std::error_code open(const std::filesystem::path& file, Mode mode, std::size_t buffer = 0);
  // Writes all of `bytes`.
  std::error_code write(std::string_view bytes);
  // Writes what is gathered and closes the file.
  std::error_code close();
  bool is_open() const { return out_ != nullptr; }

 private:
  std::FILE* out_ = nullptr;
};

}  // namespace qfu
