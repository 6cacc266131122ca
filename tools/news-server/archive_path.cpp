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

std::optional<std::string> archive_relative_path(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  if (path.size() < 2 || path.front() != '/') return std::nullopt;
  path.erase(0, 1);
  std::size_t begin = 0;
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    if (!servable_name(path.substr(begin, end - begin))) return std::nullopt;
    begin = end + 1;
  }
  return path;
}

std::optional<std::filesystem::path> archive_file(const std::filesystem::path& archives, const std::string& target) {
  if (archives.empty()) return std::nullopt;
  const auto path = archive_relative_path(target);
  if (!path) return std::nullopt;
  const std::filesystem::path relative(*path);

  std::error_code ec;
  // Resolved for every request: a folder that is a link may be switched to another release.
  const auto root = std::filesystem::canonical(archives, ec);
  if (ec) return std::nullopt;
  // Most requests name a plain file of the folder: each part of the way is looked at once, and
  // the path is resolved as a whole only when one of them is a link.
  std::filesystem::path file = root;
  std::filesystem::file_status status;
  for (const auto& part : relative) {
    file /= part;
    status = std::filesystem::symlink_status(file, ec);
    if (ec) return std::nullopt;
    if (std::filesystem::is_symlink(status)) {
      file = std::filesystem::canonical(root / relative, ec);
      if (ec) return std::nullopt;
      status = std::filesystem::status(file, ec);
      if (ec) return std::nullopt;
      break;
    }
  }
  if (!std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto inside = file.lexically_relative(root);
  if (inside.empty()) return std::nullopt;
  for (const auto& part : inside)  // outside the folder (".."), or reached through a link: hidden
    if (part.string().front() == '.') return std::nullopt;
  return file;
}

}  // namespace qfu
