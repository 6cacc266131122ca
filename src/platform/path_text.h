#pragma once
// A path as text: UTF-8 on every platform, for messages, logs and the libraries that take UTF-8.

#include <filesystem>
#include <string>

namespace qfu {

inline std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace qfu
