#include <windows.h>

#include "platform/file_name_key.h"
#include "platform/utf16.h"

namespace qfu {

std::string file_name_key(std::string_view utf8_name) {
  // NTFS compares names by their upper case, character by character, as the invariant locale
  // maps them (no locale's own rules).
  std::wstring wide = utf16_from_utf8(utf8_name);
  if (wide.empty()) return {};
  std::wstring upper(wide.size(), L'\0');
  const int made = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                 upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (made <= 0) return utf8_from_utf16(wide);
  upper.resize(static_cast<std::size_t>(made));
  return utf8_from_utf16(upper);
}

}  // namespace qfu
