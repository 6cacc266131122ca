#include "cli/cli_log.h"

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace qfu {
namespace {

class BesideOutputSink final : public spdlog::sinks::sink {
 public:
  BesideOutputSink(TerminalOutput& output, spdlog::sink_ptr inner) : output_(output), inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    output_.finish();
    inner_->log(msg);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override { inner_->set_formatter(std::move(formatter)); }

 private:
  TerminalOutput& output_;
  spdlog::sink_ptr inner_;
};

}  // namespace

void keep_log_beside(TerminalOutput& output) {
  auto logger = spdlog::default_logger();
  if (!logger) return;
  for (auto& sink : logger->sinks()) sink = std::make_shared<BesideOutputSink>(output, sink);
}

}  // namespace qfu
