#pragma once
// The news-server program run by a test: its standard input and output on pipes, its standard
// error in a file, optionally under a low limit of open files (set by a shell's `ulimit -n`).
// Also the resident memory of a process; small raw clients of the server are in loopback_sockets.h.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "services/loopback_sockets.h"


namespace qfu::test {

inline const std::string kNewsServerProgram = std::string(QFU_BINARY_DIR) + "/tools/news-server/news-server";

// A program's exit status and output, run to its end.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline ProgramRun run_program(const std::vector<std::string>& args) {
  const auto base = std::filesystem::temp_directory_path() / ("qfu_run_" + std::to_string(::getpid()));
  const std::string out = base.string() + ".out", err = base.string() + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::string& f) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  run.out = slurp(out);
  run.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args, std::optional<int> open_files = std::nullopt) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    err_file_ = std::filesystem::temp_directory_path() /
                ("qfu_news_server_" + std::to_string(::getpid()) + "_" + std::to_string(++count()) + ".err");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const int err = ::open(err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);  // only what the program opens counts
      std::vector<std::string> all;
      if (open_files) all = {"/bin/sh", "-c", "ulimit -n " + std::to_string(*open_files) + " && exec \"$0\" \"$@\""};
      all.push_back(kNewsServerProgram);
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~ServerProcess() {
    if (!exited_) {
      // The first SIGTERM lets the downloads in flight finish; a second one ends it at once.
      kill(pid_, SIGTERM);
      if (!wait_exit(std::chrono::seconds(5))) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
      }
    }
    close(to_);
    close(from_);
    std::filesystem::remove(err_file_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The next line of the standard output without its line feed, or nothing within `bound`.
  std::optional<std::string> read_line(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The address of the first line "listening on HOST:PORT", or "" when it does not come.
  std::string address() {
    const auto line = read_line();
    const std::string prefix = "listening on ";
    return line && line->rfind(prefix, 0) == 0 ? line->substr(prefix.size()) : std::string();
  }
  void write_line(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
  }
  std::string error_text() const {
    std::ifstream in(err_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  pid_t pid() const { return pid_; }
  // The exit status once the program has ended by itself, or nothing when it runs on after `bound`.
  std::optional<int> wait_exit(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  pid_t pid_ = -1;
  bool exited_ = false;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
  std::filesystem::path err_file_;
};

// The resident memory of a process in KiB, from /proc.
inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace qfu::test
