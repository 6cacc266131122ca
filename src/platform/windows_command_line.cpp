#include "platform/windows_command_line.h"

namespace qfu {

std::string escape_for_windows_quotes(std::string_view text) {
  std::string out;
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay literal.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: trailing backslashes must not escape it.
  out.append(backslashes * 2, '\\');
  return out;
}

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  return "\"" + escape_for_windows_quotes(arg) + "\"";
}

}  // namespace qfu
