// A Windows program for the child-process tests: writes each argument that Windows' own parser
// (CommandLineToArgvW) finds in its command line to its standard error, one line each, and exits
// with the number of arguments after the program's name.

#include <windows.h>

#include <shellapi.h>

#include <string>

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return 255;
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  for (int i = 1; i < count; ++i) {
    int size = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
    std::string line(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, line.data(), size, nullptr, nullptr);
    line += '\n';
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  LocalFree(arguments);
  return count - 1;
}
