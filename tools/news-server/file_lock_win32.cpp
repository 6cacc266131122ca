#include "file_lock.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace qfu {

namespace {

std::string last_error() { return std::system_category().message(static_cast<int>(GetLastError())); }

bool lock(HANDLE handle, DWORD flags) {
  OVERLAPPED whole{};  // from byte 0, one byte: every holder locks the same range
  return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &whole) != 0;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& file, const std::function<void()>& waiting) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open the lock file " + file.string() + ": " + last_error());
  bool locked = lock(handle, LOCKFILE_FAIL_IMMEDIATELY);
  if (!locked && GetLastError() == ERROR_LOCK_VIOLATION) {
    if (waiting) waiting();
    locked = lock(handle, 0);
  }
  if (!locked) {
    const std::string why = last_error();
    CloseHandle(handle);
    throw std::runtime_error("cannot lock " + file.string() + ": " + why);
  }
  handle_ = handle;
}

// Closing the handle releases the lock.
FileLock::~FileLock() { CloseHandle(static_cast<HANDLE>(handle_)); }

}  // namespace qfu
