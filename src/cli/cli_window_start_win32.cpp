#include "cli/cli_window_start.h"

#include <windows.h>

#include <string>

#include "frontend/text_stream.h"
#include "frontend/version.h"
#include "platform/path_text.h"
#include "platform/program_folder.h"
#include "platform/win32_error_text.h"

namespace qfu {

int start_window_program() {
  const std::filesystem::path program = program_folder() / kWindowProgramName;
  std::wstring line = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Nothing of the twin's is inherited: no handle (a pipe that the twin's caller reads would stay
  // open until the window closed) and no console; the working folder is the twin's.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started)) {
    const DWORD error = GetLastError();
    standard_error_stream().write(std::string(kProgramName) + ": cannot start the window program " + path_text(program) +
                                  ": " + win32_error_text(error) + "\n");
    return 1;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

}  // namespace qfu
