#include "platform/end_process.h"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

namespace qfu {

void end_process(int code) {
  if (auto logger = spdlog::default_logger()) logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace qfu
