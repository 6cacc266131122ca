#include "app/cli_interrupt.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/end_process.h"

namespace qfu {
namespace {

std::mutex handler_mutex;
std::function<void(int)> handler;

sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The state letter and parent of a process, from /proc/PID/stat ("pid (name) S ppid ...";
// the name may hold blanks and parentheses, so the fields are read after its last ')').
bool read_stat(pid_t pid, char& state, pid_t& parent) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  parent = static_cast<pid_t>(ppid);
  return true;
}

// The children of this process that still run (a zombie has ended: it only waits to be reaped).
std::vector<pid_t> running_children() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    char state = 0;
    pid_t parent = 0;
    if (read_stat(static_cast<pid_t>(pid), state, parent) && parent == self && state != 'Z')
      children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return children;
}

void take_request(int signal_number) {
  std::function<void(int)> chosen;
  {
    std::lock_guard lock(handler_mutex);
    chosen = handler;
  }
  const int status = 128 + signal_number;
  if (chosen) chosen(status);
  end_child_processes();
  end_process(status);
}

}  // namespace

void start_interrupt_watch() {
  static std::once_flag started;
  std::call_once(started, [] {
    // A reader of standard output that goes away (| head) must not end a transfer half-way:
    // the writes to it fail quietly instead, and the run goes on to its end.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set = watched_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
      bool handling = false;
      for (;;) {
        int signal_number = 0;
        if (::sigwait(&set, &signal_number) != 0) continue;
        if (handling) {
          end_child_processes();
          end_process(128 + signal_number);
        }
        handling = true;
        std::thread(take_request, signal_number).detach();
      }
    }).detach();
  });
}

void set_interrupt_handler(std::function<void(int)> chosen) {
  std::lock_guard lock(handler_mutex);
  handler = std::move(chosen);
}

void end_child_processes() {
  using namespace std::chrono_literals;
  auto children = running_children();
  if (children.empty()) return;
  for (pid_t child : children) ::kill(child, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    children = running_children();
  }
  for (pid_t child : children) ::kill(child, SIGKILL);
}

}  // namespace qfu
