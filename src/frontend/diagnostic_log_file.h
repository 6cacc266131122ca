#pragma once
// The diagnostic log's file, bounded: when it holds `limit` bytes or more, at the start of a run
// or during one, it becomes <name>.old.log (replacing the one before) and a new file is begun, so
// that the log of the run before is kept and the two never hold much more than twice the limit.
// When the file cannot be renamed (another run has it open without sharing that), it is emptied
// and begun again. Appended to, so that two runs at once both write to it; never inherited by the
// programs that a run starts.

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace qfu {

inline constexpr const char* kDiagnosticLogFileName = "quorlen-upgrador.log";
inline constexpr std::uintmax_t kDiagnosticLogLimit = 1024 * 1024;

class DiagnosticLogFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit DiagnosticLogFile(std::filesystem::path file, std::uintmax_t limit = kDiagnosticLogLimit);
  ~DiagnosticLogFile() override;
  DiagnosticLogFile(const DiagnosticLogFile&) = delete;
  DiagnosticLogFile& operator=(const DiagnosticLogFile&) = delete;

  bool is_open() const { return out_ != nullptr; }
  // <name>.old.log beside `file`.
  static std::filesystem::path old_file(const std::filesystem::path& file);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
  // Each line ends with a line feed alone, which the file's text mode writes as Windows wants it.
  void set_pattern_(const std::string& pattern) override;

 private:
  void open();
  void rotate();

  std::filesystem::path file_;
  std::uintmax_t limit_;
  std::FILE* out_ = nullptr;
  std::uintmax_t size_ = 0;  // of the file, as far as this run knows
};

}  // namespace qfu
