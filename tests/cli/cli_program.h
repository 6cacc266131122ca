#pragma once
// The program run as the command line, the way a script or a terminal runs it: its standard
// output on a pseudo-terminal or on a pipe, its standard error on a pipe, no display in its
// environment. Both outputs are collected while it runs.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qfu::test {

inline const std::filesystem::path kProgram = std::filesystem::path(QFU_APP_DIR) / "quorlen-upgrador";

enum class Stdout { terminal, pipe };

class CliProgram {
 public:
  CliProgram(const std::vector<std::string>& args, Stdout kind = Stdout::pipe,
             const std::filesystem::path& program = kProgram) {
    int out_read = -1, out_write = -1;
    if (kind == Stdout::terminal) {
      termios raw{};
      cfmakeraw(&raw);  // no line-end translation: the test sees the bytes as written
      if (openpty(&out_read, &out_write, nullptr, &raw, nullptr) != 0) throw std::runtime_error("openpty");
    } else {
      int fds[2];
      if (::pipe(fds) != 0) throw std::runtime_error("pipe");
      out_read = fds[0];
      out_write = fds[1];
    }
    int err[2];
    if (::pipe(err) != 0) throw std::runtime_error("pipe");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_write, 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The command line needs no display: none is offered.
    std::vector<std::string> env_words;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
        env_words.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_words) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_write);
    ::close(err[1]);
    if (rc != 0) {
      ::close(out_read);
      ::close(err[0]);
      throw std::runtime_error("cannot start " + program.string());
    }
    readers_.emplace_back([this, fd = out_read] { collect(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
  }

  ~CliProgram() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait_for(std::chrono::seconds(10));
    }
    for (auto& t : readers_)
      if (t.joinable()) t.join();
  }
  CliProgram(const CliProgram&) = delete;
  CliProgram& operator=(const CliProgram&) = delete;

  // The exit status (128 + the signal for a program ended by one), or nothing when `bound`
  // passed first. Once it is known, both outputs are complete.
  std::optional<int> wait_for(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!status_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        for (auto& t : readers_) t.join();
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

  // Waits, for at most `bound`, until standard output holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (out().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void signal(int number) { ::kill(pid_, number); }

  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    std::lock_guard lock(mutex_);
    return err_;
  }

 private:
  // Reads until the writing side is gone (a pipe's end, or EIO from a terminal's master).
  void collect(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      into.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// The text split at its line feeds (a last line without one counts too).
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a terminal shows after `raw`: colour codes are dropped, a carriage return followed by
// the code that clears the line starts the line again.
inline std::vector<std::string> terminal_lines(const std::string& raw) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\033' && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < raw.size() && !std::isalpha(static_cast<unsigned char>(raw[end]))) ++end;
      if (end < raw.size() && raw[end] == 'K') current.clear();
      i = end;
    } else if (c == '\r') {
      // The rewrite that follows overwrites the line from its start.
    } else if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

}  // namespace qfu::test
