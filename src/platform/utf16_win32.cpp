#include "platform/utf16.h"

#include <windows.h>

namespace qfu {

namespace {

std::optional<std::wstring> widened(std::string_view text, DWORD flags) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

}  // namespace

std::wstring utf16_from_utf8(std::string_view text) { return widened(text, 0).value_or(std::wstring()); }

std::optional<std::wstring> strict_utf16_from_utf8(std::string_view text) { return widened(text, MB_ERR_INVALID_CHARS); }

std::string utf8_from_utf16(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace qfu
