#include "engine/serial_profile.h"

#include <map>
#include <optional>
#include <vector>

#include "platform/failure.h"
#include "platform/side_file.h"

namespace qfu {
namespace {

constexpr std::string_view broken_profile = "broken profile";
constexpr std::string_view white_space = " \t\v\f";

// Lines cut at "\n", "\r\n" or a lone "\r"; the line ends are dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string_view trim(std::string_view s) {
  auto first = s.find_first_not_of(white_space);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(white_space);
  return s.substr(first, last - first + 1);
}

}  // namespace

SerialProfile parse_serial_profile(std::string_view text) {
  // Windows Notepad starts a file saved as UTF-8 with a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::map<std::string, std::string, std::less<>> values;
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || line.find(':', colon + 1) != std::string_view::npos)
      throw Failure(std::string(broken_profile));
    values[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 1));
  }
  auto required = [&](std::string_view key) {
    auto it = values.find(key);
    if (it == values.end()) throw Failure(std::string(broken_profile));
    return it->second;
  };
  SerialProfile profile;
  profile.baudrate = required("baudrate");
  profile.parity = required("parity");
  profile.databit = required("databit");
  profile.stopbit = required("stopbit");
  return profile;
}

SerialProfile read_serial_profile(const std::filesystem::path& path) {
  // A regular file of a side file's size only: a FIFO or a device in its place cannot stall the run.
  WholeFile file = read_side_file(path);
  if (file.problem != WholeFile::Problem::none) throw Failure(std::string(broken_profile));
  return parse_serial_profile(to_string(file.bytes));
}

SerialLine read_serial_line(const std::filesystem::path& path) {
  SerialProfile profile = read_serial_profile(path);
  return serial_line_from_text(profile.baudrate, profile.parity, profile.databit, profile.stopbit);
}

}  // namespace qfu
