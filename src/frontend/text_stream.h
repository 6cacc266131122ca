#pragma once
// The command line's standard output and standard error, as streams of UTF-8 text.
//
// On a Windows console the text is written as UTF-16 with WriteConsoleW, so that the console shows
// every letter and symbol whatever its code page; into a pipe or a file (and on every POSIX
// system) the UTF-8 bytes are written as they are, through the C runtime's stream (which on
// Windows ends each line with a carriage return and a line feed, as it always did).

#include <cstdio>
#include <mutex>
#include <string_view>

namespace qfu {

class TextStream {
 public:
  virtual ~TextStream() = default;
  // Writes `text` whole and flushes it: nothing is held back for later.
  virtual void write(std::string_view text) = 0;
};

// A C stream: the bytes as they are, flushed after each write.
class FileTextStream final : public TextStream {
 public:
  explicit FileTextStream(std::FILE* out) : out_(out) {}
  void write(std::string_view text) override;

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

// The process's standard output and standard error, as they are at the first call; they live to
// the end of the process.
TextStream& standard_output_stream();
TextStream& standard_error_stream();

#ifdef _WIN32
// What a Windows handle leads to, for writing text.
enum class StreamKind {
  none,     // no handle: whatever is written is dropped
  console,  // a console's screen buffer: WriteConsoleW
  bytes,    // a pipe, a file, a device such as NUL: the bytes
};
StreamKind stream_kind(void* handle);

// `handle` and the C runtime's stream `file` for the same standard stream: written to as its kind
// (stream_kind, judged once, now) asks.
class WindowsTextStream final : public TextStream {
 public:
  WindowsTextStream(void* handle, std::FILE* file);
  void write(std::string_view text) override;
  StreamKind kind() const { return kind_; }

 private:
  void* handle_;
  StreamKind kind_;
  FileTextStream bytes_;
  std::mutex mutex_;
};
#endif

}  // namespace qfu
