#include "app/diagnostic_log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace qfu {

void configure_diagnostic_log() {
  auto logger = spdlog::stderr_logger_mt("qfu");
  logger->set_pattern("%H:%M:%S %l %v");
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::debug);
  spdlog::set_default_logger(logger);
}

}  // namespace qfu
