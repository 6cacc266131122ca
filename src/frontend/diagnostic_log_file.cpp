#include "frontend/diagnostic_log_file.h"

#include <spdlog/pattern_formatter.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace qfu {

namespace fs = std::filesystem;

namespace {

// Appended to; not inherited by child processes; on Windows in text mode, whose lines end with a
// carriage return and a line feed as Windows' editors expect.
std::FILE* open_for_append(const fs::path& file) {
#ifdef _WIN32
  return _wfopen(file.c_str(), L"atN");
#else
  return std::fopen(file.c_str(), "abe");
#endif
}

}  // namespace

DiagnosticLogFile::DiagnosticLogFile(fs::path file, std::uintmax_t limit) : file_(std::move(file)), limit_(limit) {
  set_pattern_("%+");
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file_, ec);
  if (!ec && size >= limit_)
    rotate();
  else
    open();
}

DiagnosticLogFile::~DiagnosticLogFile() {
  if (out_) std::fclose(out_);
}

fs::path DiagnosticLogFile::old_file(const fs::path& file) {
  fs::path old = file;
  old.replace_extension(".old");
  old += file.extension();
  return old;
}

void DiagnosticLogFile::open() {
  out_ = open_for_append(file_);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file_, ec);
  size_ = ec ? 0 : size;
}

void DiagnosticLogFile::rotate() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
  std::error_code ec;
  const fs::path old = old_file(file_);
  fs::remove(old, ec);
  fs::rename(file_, old, ec);
  if (ec) fs::resize_file(file_, 0, ec);
  open();
}

void DiagnosticLogFile::sink_it_(const spdlog::details::log_msg& msg) {
  if (!out_) return;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::fwrite(formatted.data(), 1, formatted.size(), out_);
  std::fflush(out_);
  size_ += formatted.size();
#ifdef _WIN32
  size_ += static_cast<std::uintmax_t>(std::count(formatted.begin(), formatted.end(), '\n'));  // the carriage returns
#endif
  if (size_ >= limit_) rotate();
}

void DiagnosticLogFile::set_pattern_(const std::string& pattern) {
  set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\n"));
}

void DiagnosticLogFile::flush_() {
  if (out_) std::fflush(out_);
}

}  // namespace qfu
