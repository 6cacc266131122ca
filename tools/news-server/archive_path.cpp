#include "archive_path.h"

#include <cctype>
#include <system_error>

namespace qfu {

bool servable_name(const std::string& name) {
  if (name.empty() || name.front() == '.') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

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
    if (!servable_name(segment)) return std::nullopt;
    relative /= segment;
    begin = end + 1;
  }

  std::error_code ec;
  const auto root = std::filesystem::canonical(archives, ec);
  if (ec) return std::nullopt;
  const auto file = std::filesystem::canonical(root / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto inside = file.lexically_relative(root);
  if (inside.empty()) return std::nullopt;
  for (const auto& part : inside)  // outside the folder (".."), or reached through a link: hidden
    if (part.string().front() == '.') return std::nullopt;
  return file;
}

}  // namespace qfu
