#include "platform/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/utf16.h"

namespace qfu {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {  // out of memory: the narrow ones are better than none
    if (argc < 2) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_utf16(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace qfu
