#include "window/window_run_lines.h"

namespace qfu {

std::string panel_level(RunLevel level) {
  switch (level) {
    case RunLevel::info:
      return "info";
    case RunLevel::progress:
      return "progress";
    case RunLevel::success:
      return "success";
    case RunLevel::error:
      return "error";
  }
  return "info";
}

void WindowRunLines::on_run_event(const RunEvent& event) {
  for (const RunLine& line : run_lines(event)) {
    const std::string level = panel_level(line.level);
    if (line.replaces)
      panel_.replace_to_panel(level, line.text);
    else if (append_)
      append_(level, line.text);
    else
      panel_.output_to_panel(level, line.text);
  }
}

}  // namespace qfu
