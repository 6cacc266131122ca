#include "archive_path.h"

#include <cctype>
#include <system_error>

namespace qfu {

std::optional<std::filesystem::path> archive_file(const std::filesystem::path& archives, const std::string& target) {
  if (archives.empty()) return std::nullopt;
  std::string path = target.substr(0, target.find('?'));
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  path.erase(0, 1);

  std::filesystem::path relative;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string segment = path.substr(begin, end - begin);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    for (unsigned char c : segment)
      if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return std::nullopt;
    relative /= segment;
    begin = end + 1;
  }

  std::error_code ec;
  const auto root = std::filesystem::canonical(archives, ec);
  if (ec) return std::nullopt;
  const auto file = std::filesystem::canonical(root / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto inside = file.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return file;
}

}  // namespace qfu
