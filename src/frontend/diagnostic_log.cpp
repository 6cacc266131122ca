#include "frontend/diagnostic_log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <vector>

#include "frontend/text_stream.h"
#include "frontend/diagnostic_log_file.h"

namespace qfu {
namespace {

// Each line ends with a line feed alone: the stream writes it as the console or the C runtime's
// text mode wants it.
class StandardErrorSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  StandardErrorSink() { set_pattern_("%+"); }

 protected:
  void set_pattern_(const std::string& pattern) override {
    set_formatter_(std::make_unique<spdlog::pattern_formatter>(pattern, spdlog::pattern_time_type::local, "\n"));
  }
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    standard_error_stream().write(std::string_view(formatted.data(), formatted.size()));
  }
  void flush_() override {}
};

}  // namespace

void configure_diagnostic_log(const DiagnosticLogTargets& targets) {
  std::vector<spdlog::sink_ptr> sinks;
  if (targets.standard_error) {
    auto sink = std::make_shared<StandardErrorSink>();
    sink->set_pattern("%H:%M:%S %l %v");
    sinks.push_back(sink);
  }
  if (!targets.file.empty()) {
    auto sink = std::make_shared<DiagnosticLogFile>(targets.file);
    if (sink->is_open()) {
      sink->set_pattern("%Y-%m-%d %H:%M:%S.%e [%P] %l %v");
      sinks.push_back(sink);
    }
  }
  auto logger = std::make_shared<spdlog::logger>("qfu", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::debug);
  spdlog::set_default_logger(logger);
}

}  // namespace qfu
