// A Windows program for the child-process tests: waits for the milliseconds of its second
// argument (when there is one), then ends with the exit code of its first, in hexadecimal; a code
// with its top bit set ends it as a crash with that status would. A program without a console of
// its own: under Wine the console host of a console program that is terminated stays behind.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 2) return 255;
  if (count > 2) Sleep(static_cast<DWORD>(std::wcstoul(arguments[2], nullptr, 10)));
  const UINT code = static_cast<UINT>(std::wcstoul(arguments[1], nullptr, 16));
  LocalFree(arguments);
  ExitProcess(code);
}
