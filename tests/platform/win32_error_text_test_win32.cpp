// The system's text for a Win32 error, the one way the program words one.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32_error_text.h"

namespace qfu {
namespace {

// What the system's narrow call says for `code` (plain ASCII in an English system), trimmed by hand.
std::string narrow_system_text(DWORD code) {
  char buffer[512];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                              sizeof buffer, nullptr);
  std::string text(buffer, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text;
}

TEST(Win32ErrorText, IsTheSystemsTextWithoutItsEndOrTheCodeWhenThereIsNone) {
  for (DWORD code : {DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_SHARING_VIOLATION),
                     DWORD(ERROR_BROKEN_PIPE)}) {
    SCOPED_TRACE(code);
    const std::string text = win32_error_text(code);
    ASSERT_FALSE(narrow_system_text(code).empty());
    EXPECT_EQ(text, narrow_system_text(code));
    EXPECT_NE(text.back(), '.');
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  }
  // A code with the customer bit set is none of the system's.
  EXPECT_EQ(win32_error_text(0x20001234), "error 536875572");
}

}  // namespace
}  // namespace qfu
