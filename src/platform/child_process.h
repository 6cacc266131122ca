#pragma once
// A child process started directly from an argument vector (never through a command interpreter),
// with its standard input, output and error each connected to a pipe. The parent never writes the
// child's input (the pipe stays open while the child runs); its output is drained and discarded
// on a background thread so that the child can never block on a full pipe; its error stream is
// read line by line. The child's console window, where the platform gives it one, is hidden.
// The child is never stopped: the object only lets it go, and a child that has ended is reaped
// without anybody waiting for it, so none stays behind as a zombie.
// On POSIX systems, starting a child makes this process ignore SIGPIPE (a write to a pipe or socket
// that nobody reads fails with EPIPE instead), and the child inherits that: a child whose error
// stream is closed under it goes on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace qfu {

struct ChildCommand {
  std::filesystem::path program;        // the file that is run
  std::vector<std::string> arguments;   // the argument vector, arguments[0] being the program's name
  // Windows only: the command line exactly as the child is to receive it; it must parse back to
  // `arguments`. Empty: it is built from `arguments`. Other platforms pass `arguments` as they are.
  std::string windows_command_line;
};

class ChildProcess {
 public:
  // Starts the child; fails with a Failure "cannot start <program>: <reason>" when it cannot run.
  static std::unique_ptr<ChildProcess> start(const ChildCommand& command);

  // Closes the parent's end of the error stream and lets the child go on; once it has ended, it is
  // reaped and its standard input closed (a running child never sees its input end).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's error stream: the bytes up to and including the next line feed,
  // or the rest when the stream ends without one; empty once the stream has ended (or was closed).
  // A failing read is a Failure.
  Bytes read_error_line();
  // Closes the parent's reading end of the error stream; later reads yield nothing.
  void close_error_stream();

  // Waits until the child has ended, reaps it and returns its exit status (-1 when it did not exit
  // normally). Never called by the update flow itself.
  int wait();
  // The child's process id.
  long pid() const;

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  // Up to `size` bytes of the error stream into `buffer`; 0 at its end.
  std::size_t read_error_chunk(std::uint8_t* buffer, std::size_t size);

  std::unique_ptr<Impl> impl_;
  Bytes pending_;      // error-stream bytes read but not yet handed out
  bool ended_ = false; // the error stream has ended or was closed
};

// Shared by every platform: lines are cut from the chunks that the platform reads.
inline Bytes ChildProcess::read_error_line() {
  for (;;) {
    auto feed = std::find(pending_.begin(), pending_.end(), std::uint8_t('\n'));
    if (feed != pending_.end()) {
      Bytes line(pending_.begin(), feed + 1);
      pending_.erase(pending_.begin(), feed + 1);
      return line;
    }
    if (ended_) return std::exchange(pending_, {});
    std::uint8_t buffer[4096];
    std::size_t n = read_error_chunk(buffer, sizeof buffer);
    if (n == 0)
      ended_ = true;
    else
      pending_.insert(pending_.end(), buffer, buffer + n);
  }
}

}  // namespace qfu
