#include <windows.h>

#include <algorithm>
#include <string>

#include "frontend/text_stream.h"
#include "platform/utf16.h"

namespace qfu {

namespace {

// WriteConsoleW takes at most this many UTF-16 units at once on some consoles.
constexpr std::size_t kConsoleChunk = 8192;

void write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = utf16_from_utf8(text);
  std::size_t at = 0;
  while (at < wide.size()) {
    std::size_t size = std::min(kConsoleChunk, wide.size() - at);
    // A surrogate pair stays in one piece.
    if (at + size < wide.size() && IS_HIGH_SURROGATE(wide[at + size - 1]) && size > 1) --size;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
    at += written;
  }
}

}  // namespace

StreamKind stream_kind(void* handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return StreamKind::none;
  // A console takes its mode; a character device that is no console (NUL, a COM port) does not.
  DWORD mode = 0;
  if (GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode)) return StreamKind::console;
  return StreamKind::bytes;
}

WindowsTextStream::WindowsTextStream(void* handle, std::FILE* file)
    : handle_(handle), kind_(stream_kind(handle)), bytes_(file) {}

void WindowsTextStream::write(std::string_view text) {
  switch (kind_) {
    case StreamKind::none:
      return;
    case StreamKind::console: {
      std::lock_guard lock(mutex_);
      write_console(handle_, text);
      return;
    }
    case StreamKind::bytes:
      bytes_.write(text);
      return;
  }
}

TextStream& standard_output_stream() {
  static auto* stream = new WindowsTextStream(GetStdHandle(STD_OUTPUT_HANDLE), stdout);
  return *stream;
}

TextStream& standard_error_stream() {
  static auto* stream = new WindowsTextStream(GetStdHandle(STD_ERROR_HANDLE), stderr);
  return *stream;
}

}  // namespace qfu
