// A program with the Windows programs' resources (cmake/WindowsResources.cmake) that says what
// their manifest made of its process, one "name value" a line:
//   acp <the process's ANSI code page>
//   narrow-file <the name, as the system stores it in UTF-16 and written back as UTF-8, of the file
//               that the C runtime's fopen made under the narrow name given as the first argument>
//   narrow-argument <the first argument as main() got it, in hexadecimal>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n" alone
  std::printf("acp %u\n", GetACP());
  if (argc < 2) return 0;
  std::string name;
  if (FILE* file = std::fopen(argv[1], "wb")) {
    std::fclose(file);
    // The one file that the folder holds: the test hands a name in a folder of its own.
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(L"*", &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring entry = found.cFileName;
        if (entry != L"." && entry != L"..") name = utf8(entry);
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
  }
  std::printf("narrow-file %s\n", name.empty() ? "(none)" : name.c_str());
  std::printf("narrow-argument");
  for (const char* c = argv[1]; *c; ++c) std::printf(" %02x", static_cast<unsigned char>(*c));
  std::printf("\n");
  return 0;
}
