// machine-sim as a program: the first line of its output is the port, and it plays the machine
// there until it is told to end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "protocol/gmodem.h"
#include "protocol/scripted_channel.h"
#include "protocol/tty_channel.h"

extern char** environ;

namespace qfu {
namespace {

using namespace std::chrono_literals;

const std::string program = QFU_BINARY_DIR "/tools/machine-sim/machine-sim";

// Runs machine-sim with `args`, its standard output on a pipe.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("cannot start machine-sim");
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  // Standard output up to the first line feed, or what came within `bound`.
  std::string first_line(std::chrono::milliseconds bound = 10s) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  // Signals the program by its process id and returns its exit status.
  int end(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(MachineSimProcess, PrintsItsPortAndWritesTheScreenImage) {
  const auto file = std::filesystem::temp_directory_path() / ("qfu-sim-screen-" + std::to_string(::getpid()));
  SimProcess sim({"--screen-out", file.string(), "--refuse", "2:1"});
  const std::string port = sim.first_line();
  ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;

  const Bytes image = test::test_image(10000);
  {
    test::TtyChannel ch(port, 2s);
    std::istringstream stream(to_string(image));
    GModem(ch.getl(), ch.putc()).send(stream, image.size(), [](const std::string&) {});
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), image);
  EXPECT_EQ(sim.end(SIGTERM), 0);
  std::filesystem::remove(file);
}

TEST(MachineSimProcess, HelpAndBadOptions) {
  SimProcess help({"--help"});
  EXPECT_EQ(help.first_line(), "Usage: machine-sim [options]");
  EXPECT_EQ(help.wait(), 0);
  SimProcess bad({"--refuse", "3"});
  EXPECT_EQ(bad.wait(), 2);
}

}  // namespace
}  // namespace qfu
