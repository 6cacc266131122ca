#pragma once
// The system's text for a Win32 error code (Windows only), the one way the program words one.

#ifdef _WIN32

#include <string>

#include <windows.h>

namespace qfu {

// The system's message for `error` in the user's language, as UTF-8, without its closing full
// stop and line end ("Access is denied"); "error <code>" when the system has none.
std::string win32_error_text(DWORD error);

}  // namespace qfu

#endif
