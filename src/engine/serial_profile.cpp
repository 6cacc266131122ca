#include "engine/serial_profile.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/failure.h"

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
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Failure(std::string(broken_profile));
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw Failure(std::string(broken_profile));
  return parse_serial_profile(text.str());
}

}  // namespace qfu
