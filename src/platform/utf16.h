#pragma once
// Text between the program's UTF-8 and the UTF-16 of Windows' wide calls (Windows only).

#ifdef _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace qfu {

// A sequence that is not UTF-8 becomes U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);
// Nothing when the text holds a sequence that is not UTF-8.
std::optional<std::wstring> strict_utf16_from_utf8(std::string_view text);
// A lone surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::wstring_view text);

}  // namespace qfu

#endif
