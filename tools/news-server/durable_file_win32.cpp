#include "durable_file.h"

#include <windows.h>

#include <stdexcept>
#include <system_error>

namespace qfu {
namespace {

[[noreturn]] void fail(const std::filesystem::path& part, const std::string& step, HANDLE handle = INVALID_HANDLE_VALUE) {
  const std::string why = std::system_category().message(static_cast<int>(GetLastError()));
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  DeleteFileW(part.c_str());
  throw std::runtime_error(step + ": " + why);
}

void flush_and_rename(const std::filesystem::path& part, const std::filesystem::path& file, HANDLE handle) {
  if (!FlushFileBuffers(handle)) fail(part, "flush", handle);
  if (!CloseHandle(handle)) fail(part, "close");
  if (!MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) fail(part, "rename");
}

}  // namespace

std::string unique_suffix() { return std::to_string(GetCurrentProcessId()); }

void write_durably(const std::filesystem::path& part, const std::filesystem::path& file, const std::string& text) {
  HANDLE handle = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(part, "create");
  for (std::size_t done = 0; done < text.size();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!WriteFile(handle, text.data() + done, piece, &written, nullptr) || written == 0) fail(part, "write", handle);
    done += written;
  }
  flush_and_rename(part, file, handle);
}

void rename_durably(const std::filesystem::path& part, const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(part.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail(part, "open");
  flush_and_rename(part, file, handle);
}

}  // namespace qfu
