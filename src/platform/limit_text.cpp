#include "platform/limit_text.h"

namespace qfu {

std::string limit_text(std::chrono::milliseconds limit) {
  using namespace std::chrono;
  auto plural = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
  if (limit >= minutes(1) && limit % minutes(1) == milliseconds(0)) return plural(duration_cast<minutes>(limit).count(), "minute");
  if (limit % seconds(1) == milliseconds(0)) return plural(duration_cast<seconds>(limit).count(), "second");
  return plural(limit.count(), "millisecond");
}

}  // namespace qfu
