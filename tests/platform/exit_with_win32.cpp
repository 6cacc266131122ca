// A Windows program for the child-process tests: waits for the milliseconds of its second
// argument (when there is one), then ends with the exit code of its first, in hexadecimal; a code
// with its top bit set ends it as a crash with that status would.

#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 255;
  if (argc > 2) Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  ExitProcess(static_cast<UINT>(std::strtoul(argv[1], nullptr, 16)));
}
