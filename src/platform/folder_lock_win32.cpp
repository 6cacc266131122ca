#include <windows.h>

#include "platform/failure.h"
#include "platform/folder_lock.h"
#include "platform/path_text.h"
#include "platform/win32_error_text.h"

namespace qfu {

namespace {

[[noreturn]] void raise_system(const std::filesystem::path& at, DWORD error) {
  throw Failure(path_text(at) + ": " + win32_error_text(error));
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FolderLock FolderLock::try_take(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / folder_lock_file_name;
  // A reparse point (a link or a junction) at the path is opened itself, never what it leads to;
  // the handle is not inherited by the programs the run starts.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      throw Failure(path_text(file) + " is not a regular file");
    raise_system(file, error);
  }
  FolderLock lock(reinterpret_cast<std::intptr_t>(handle));  // closed on every way out below
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) raise_system(file, GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) throw Failure(path_text(file) + " is a link");
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(handle) != FILE_TYPE_DISK)
    throw Failure(path_text(file) + " is not a regular file");
  // The first byte, exclusively: a lock belongs to its handle, so that a second opening in the
  // same process waits as another process does.
  OVERLAPPED at{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {};
    raise_system(file, error);
  }
  return lock;
}

void FolderLock::release() noexcept {
  if (handle_ == no_handle) return;
  OVERLAPPED at{};
  UnlockFileEx(as_handle(handle_), 0, 1, 0, &at);
  CloseHandle(as_handle(handle_));
  handle_ = no_handle;
}

}  // namespace qfu
