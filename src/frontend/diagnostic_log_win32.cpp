#include <windows.h>

#include <system_error>

#include "frontend/text_stream.h"
#include "frontend/diagnostic_log.h"
#include "frontend/diagnostic_log_file.h"
#include "platform/user_folders.h"

namespace qfu {

DiagnosticLogTargets diagnostic_log_targets(ProgramRun run) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DiagnosticLogTargets targets;
  if (run == ProgramRun::command_line) {
    // A command's log is read where its output is, when it has anywhere to go.
    if (stream_kind(error) != StreamKind::none) return targets;
    targets.standard_error = false;
  } else {
    // Never a console: only a pipe or a file that the window program was handed.
    const DWORD type = stream_kind(error) == StreamKind::bytes ? GetFileType(error) : FILE_TYPE_UNKNOWN;
    targets.standard_error = type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
  }
  const UserFolders user = user_folders();
  if (user.data.empty()) return targets;
  std::error_code ec;
  std::filesystem::create_directories(user.data, ec);
  targets.file = user.data / kDiagnosticLogFileName;
  return targets;
}

}  // namespace qfu
