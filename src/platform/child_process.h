#pragma once
// A child process started directly from an argument vector (never through a command interpreter),
// with its standard input, output and error each connected to a pipe. The parent never writes the
// child's input (the pipe stays open while the child runs); its output goes to the null device,
// so that the child can never block on it; its error stream is read line by line. The child's
// console window, where the platform gives it one, is hidden.
// The child is stopped only when asked (terminate); otherwise the object only lets it go: a child
// that has ended is reaped by the object's end, and one that still runs by the program's one child
// reaper once it ends (child_reaper.h), so that none stays behind as a zombie.
// On POSIX systems, starting a child makes this process ignore SIGPIPE (a write to a pipe or socket
// that nobody reads fails with EPIPE instead), and the child inherits that: a child whose error
// stream is closed under it goes on.

#include <algorithm>
#include <atomic>
#include <chrono>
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

// How a child ended. Only a child that exited by itself with code 0 succeeded.
struct ChildExit {
  enum class Way {
    exited,     // it exited by itself: `code` is its exit code
    signalled,  // a signal ended it (POSIX): `code` is the signal's number
    crashed,    // the system ended it with a status that is no exit code (Windows: an exception
                // or error status such as 0xC0000005, an access violation): `status`
    unread,     // how it ended could not be read (a failed wait): `reason` says why
  };
  Way way = Way::exited;
  int code = 0;
  std::uint32_t status = 0;
  std::string reason;

  static ChildExit exited_with(int code) { return {Way::exited, code, 0, {}}; }
  static ChildExit signalled_by(int signal) { return {Way::signalled, signal, 0, {}}; }
  static ChildExit crashed_with(std::uint32_t status) { return {Way::crashed, 0, status, {}}; }
  static ChildExit unread_because(std::string reason) { return {Way::unread, 0, 0, std::move(reason)}; }
  bool operator==(const ChildExit&) const = default;
};

// How Windows' exit code of a process reads: a value with its top bit set (a negative int) is a
// status of the system's (an exception such as 0xC0000005 or 0x80000003, a fatal error), never an
// exit code the program chose; any other value is the program's exit code.
ChildExit windows_child_exit(std::uint32_t exit_code);

class ChildProcess {
 public:
  // A longer line of the error stream is handed out in pieces of this many bytes.
  static constexpr std::size_t max_error_line = 64 * 1024;

  // Starts the child; fails with a Failure "cannot start <program>: <reason>" when it cannot run.
  static std::unique_ptr<ChildProcess> start(const ChildCommand& command);

  // Closes the parent's end of the error stream and lets the child go on, without waiting for it;
  // once it has ended, it is reaped and its standard input closed (a running child never sees its
  // input end).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's error stream: the bytes up to and including the next line feed,
  // or the rest when the stream ends without one; empty once the stream has ended (or was closed).
  // A line longer than max_error_line comes in pieces of that length. Each byte read is looked at
  // once. A failing read is a Failure.
  Bytes read_error_line();
  // How many bytes of the error stream have been read so far (also those of a line not yet
  // complete); readable from any thread, so that a watcher can tell a silent child.
  std::uint64_t error_bytes_read() const { return error_bytes_read_.load(); }
  // Closes the parent's reading end of the error stream; later reads yield nothing.
  void close_error_stream();

  // Waits until the child has ended, reaps it and returns its exit status (-1 when it did not exit
  // by itself). Never called by the update flow itself.
  int wait();
  // Waits until the child has ended, reaps it and tells how it ended; later calls tell it again.
  // A wait that fails is told as Way::unread, never as an exit code.
  ChildExit wait_for_exit();
  // Waits at most `bound` for the child to end, without reaping it; true once it has ended (its
  // descriptors, such as a serial port it had open, are closed by then). Callable from any thread,
  // also while another one waits for it.
  bool has_ended_within(std::chrono::milliseconds bound);
  // Ends the child at once if it has not been reaped yet; callable from any thread, also while
  // another thread reads its error stream or waits for it.
  void terminate();
  // The child's process id.
  long pid() const;

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  // Up to `size` bytes of the error stream into `buffer`; 0 at its end.
  std::size_t read_error_chunk(std::uint8_t* buffer, std::size_t size);

  std::unique_ptr<Impl> impl_;
  Bytes pending_;            // error-stream bytes read; those from head_ on are not handed out yet
  std::size_t head_ = 0;     // the first byte of pending_ not handed out
  std::size_t scanned_ = 0;  // the bytes of pending_ before this one hold no line feed
  bool ended_ = false;       // the error stream has ended or was closed
  std::atomic<std::uint64_t> error_bytes_read_{0};
};

// Shared by every platform: lines are cut from the chunks that the platform reads.
inline Bytes ChildProcess::read_error_line() {
  for (;;) {
    const std::size_t held = pending_.size() - head_;
    auto feed = std::find(pending_.begin() + static_cast<std::ptrdiff_t>(scanned_), pending_.end(), std::uint8_t('\n'));
    scanned_ = static_cast<std::size_t>(feed - pending_.begin());
    std::size_t length = feed != pending_.end() ? scanned_ - head_ + 1 : 0;
    if (length == 0 && (held >= max_error_line || ended_)) length = held;
    length = std::min(length, max_error_line);
    if (length > 0) {
      Bytes line(pending_.begin() + static_cast<std::ptrdiff_t>(head_),
                 pending_.begin() + static_cast<std::ptrdiff_t>(head_ + length));
      head_ += length;
      scanned_ = std::max(scanned_, head_);
      return line;
    }
    if (ended_) return {};
    // Only the part not handed out is kept before the next chunk is read.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
    scanned_ -= head_;
    head_ = 0;
    std::uint8_t buffer[4096];
    std::size_t n = read_error_chunk(buffer, sizeof buffer);
    if (n == 0) {
      ended_ = true;
    } else {
      pending_.insert(pending_.end(), buffer, buffer + n);
      error_bytes_read_ += n;
    }
  }
}

}  // namespace qfu
