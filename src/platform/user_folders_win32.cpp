#include "platform/user_folders.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace qfu {

namespace fs = std::filesystem;

UserFolders user_folders() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (!local || !*local) return {};
  fs::path folder = fs::path(local) / kUserFolderName;
  return {folder, folder};
}

// The folder's access rules decide, not its read-only attribute: a file is made and removed.
bool folder_writable(const fs::path& folder) {
  std::wstring probe =
      (folder / (L".write-probe-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64())))
          .wstring();
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace qfu
