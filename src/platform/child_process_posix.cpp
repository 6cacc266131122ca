#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/child_process.h"
#include "platform/child_reaper.h"
#include "platform/failure.h"

extern char** environ;

namespace qfu {

struct ChildProcess::Impl {
  pid_t pid = -1;
  int input = -1;   // the parent's writing end of the child's standard input, never written
  int error = -1;   // the parent's reading end of the child's standard error
  std::mutex mutex;  // orders terminate() against the reaping, so that no other process is hit
  bool reaped = false;
  ChildExit exit;    // once reaped
};

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Failure(std::string("cannot make a pipe: ") + std::strerror(errno));
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
};

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildCommand& command) {
  const std::string program = command.program.string();
  auto fail = [&](int code) {
    return Failure("cannot start " + program + ": " + std::strerror(code));
  };
  Pipe input, error;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
  // What the child writes to its standard output is thrown away as it writes it, never held up.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, error.write, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing else of ours (an open serial port, a socket) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

  // Once nobody reads the child's error stream any more, its writes there must fail instead of
  // ending it, so that it goes on with its work: SIGPIPE is ignored here, and a child inherits that.
  // The child starts with no signal blocked and the usual signals at their defaults.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask, defaults;
  sigemptyset(&mask);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : command.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int code = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (code != 0) throw fail(code);

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  std::swap(impl->input, input.write);
  std::swap(impl->error, error.read);
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess() {
  close_fd(impl_->error);
  if (!impl_->reaped) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(impl_->pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) {
      // Still running: the reaper reaps it once it ends, and closes its input then.
      reap_when_ended(impl_->pid, std::exchange(impl_->input, -1));
      return;
    }
  }
  close_fd(impl_->input);  // reaped now, or not ours any more
}

std::size_t ChildProcess::read_error_chunk(std::uint8_t* buffer, std::size_t size) {
  if (impl_->error < 0) return 0;
  for (;;) {
    ssize_t n = ::read(impl_->error, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Failure(std::string("cannot read the error stream: ") + std::strerror(errno));
  }
}

void ChildProcess::close_error_stream() {
  close_fd(impl_->error);
  ended_ = true;
  pending_.clear();
  head_ = scanned_ = 0;
}

int ChildProcess::wait() {
  if (impl_->reaped) return -1;
  ChildExit exit = wait_for_exit();
  return exit.way == ChildExit::Way::exited ? exit.code : -1;
}

ChildExit ChildProcess::wait_for_exit() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->reaped) return impl_->exit;
  }
  // Waits without reaping, so that the process id stays ours until terminate() can no longer use it.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  std::lock_guard lock(impl_->mutex);
  if (impl_->reaped) return impl_->exit;  // another thread's wait got there first
  int status = 0;
  pid_t reaped;
  do reaped = ::waitpid(impl_->pid, &status, 0);
  while (reaped < 0 && errno == EINTR);
  const int wait_error = errno;
  impl_->reaped = true;
  if (reaped != impl_->pid)
    // Not ours to wait for any more (SIGCHLD ignored, say): how it ended is lost.
    impl_->exit = ChildExit::unread_because(std::strerror(wait_error));
  else if (WIFEXITED(status))
    impl_->exit = ChildExit::exited_with(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    impl_->exit = ChildExit::signalled_by(WTERMSIG(status));
  else
    impl_->exit = ChildExit::unread_because("wait status " + std::to_string(status));
  return impl_->exit;
}

bool ChildProcess::has_ended_within(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    {
      // Under the mutex, so that the process id cannot be reaped and reused meanwhile.
      std::lock_guard lock(impl_->mutex);
      if (impl_->reaped) return true;
      siginfo_t info{};
      int r;
      do r = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
      while (r < 0 && errno == EINTR);
      if (r < 0) return true;  // not our child any more: it has been reaped, so it has ended
      if (info.si_pid == impl_->pid) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::terminate() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->reaped) ::kill(impl_->pid, SIGKILL);
}

long ChildProcess::pid() const { return impl_->pid; }

}  // namespace qfu
