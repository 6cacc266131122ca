#pragma once
// A path as text: UTF-8 on every platform, for messages, logs and the libraries that take UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace qfu {

inline std::string path_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path that UTF-8 text names, on every platform (Windows' library reads a plain std::string
// byte by byte, not as UTF-8).
inline std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace qfu
