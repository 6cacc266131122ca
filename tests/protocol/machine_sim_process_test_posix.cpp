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

// Runs machine-sim with `args`, its standard output and its standard error on pipes.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int fds[2], errs[2];
    if (::pipe(fds) != 0 || ::pipe(errs) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errs[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, errs[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    ::close(errs[1]);
    out_ = fds[0];
    err_ = errs[0];
    if (rc != 0) throw std::runtime_error("cannot start machine-sim");
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  // Standard output up to the first line feed, or what came within `bound`.
  std::string first_line(std::chrono::milliseconds bound = 10s) { return line_of(out_, bound); }
  // The next line of standard error, likewise.
  std::string error_line(std::chrono::milliseconds bound = 10s) { return line_of(err_, bound); }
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
  static std::string line_of(int fd, std::chrono::milliseconds bound) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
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

// Bytes that are not a command (avrdude's STK500v2 sign-on, no line end) are dropped after the
// line's silence, in one line on standard error, whether --verbose or not; the keys then work.
TEST(MachineSimProcess, SaysOnStandardErrorThatItDroppedJunkAndIsIdleAgain) {
  for (const std::string idle : {"", "1000"}) {
    SCOPED_TRACE("--idle-after " + idle);
    SimProcess sim(idle.empty() ? std::vector<std::string>{"--c-interval", "100"}
                                : std::vector<std::string>{"--c-interval", "100", "--idle-after", idle});
    const std::string port = sim.first_line();
    ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
    test::TtyChannel ch(port, 5s);
    ch.write(to_bytes(std::string("\x1b\x01\x00\x01\x0e\x01\x14", 7)));
    EXPECT_EQ(sim.error_line(), "machine-sim: 7 bytes that are not a command were dropped after " +
                                    (idle.empty() ? std::string("250") : idle) + " ms of silence; back to idle");
    ch.write(to_bytes("c1"));
    EXPECT_EQ(ch.read(1), to_bytes("C"));
    EXPECT_EQ(sim.end(SIGTERM), 0);
  }
}

TEST(MachineSimProcess, HelpAndBadOptions) {
  SimProcess help({"--help"});
  EXPECT_EQ(help.first_line(), "Usage: machine-sim [options]");
  EXPECT_EQ(help.wait(), 0);
  SimProcess bad({"--refuse", "3"});
  EXPECT_EQ(bad.wait(), 2);
  SimProcess no_idle({"--idle-after", "0"});
  EXPECT_EQ(no_idle.error_line(), "machine-sim: --idle-after: not a number >= 1: \"0\"");
  EXPECT_EQ(no_idle.wait(), 2);
}

}  // namespace
}  // namespace qfu
