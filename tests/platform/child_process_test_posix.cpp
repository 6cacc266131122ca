#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/failure.h"
#include "support/child_exit_print.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

ChildCommand shell(const std::string& script, std::vector<std::string> args = {}) {
  ChildCommand c{"/bin/sh", {"sh", "-c", script, "sh"}, {}};
  c.arguments.insert(c.arguments.end(), args.begin(), args.end());
  return c;
}

// Every line of the error stream until its end, each read bounded so that a blocked child fails the test.
std::vector<std::string> all_lines(ChildProcess& child, std::chrono::seconds bound = 20s) {
  std::vector<std::string> lines;
  for (;;) {
    auto task = std::make_shared<std::packaged_task<Bytes()>>([&child] { return child.read_error_line(); });
    auto result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(bound) != std::future_status::ready) {
      ADD_FAILURE() << "the error stream stalled";
      std::abort();  // the reader still uses `child`; nothing sane is left to do
    }
    auto line = result.get();
    if (line.empty()) return lines;
    lines.push_back(to_string(line));
  }
}

bool gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// The child has been reaped: it is no child of ours any more. Looks without reaping it.
bool reaped(long pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Waits, bounded, until every child has been reaped by someone else.
bool reaped_within(const std::vector<long>& pids, std::chrono::seconds bound = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto all = [&] { return std::all_of(pids.begin(), pids.end(), reaped); };
  while (!all() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return all();
}
bool reaped_within(long pid) { return reaped_within(std::vector<long>{pid}); }

TEST(ChildProcess, ArgumentsArriveOneByOneAsGiven) {
  auto child = ChildProcess::start(
      shell("for a; do printf '<%s>\\n' \"$a\" >&2; done", {"a b", "\"quoted\" 'x'", "-P", "", "$HOME;ls", "C:\\x\\"}));
  EXPECT_THAT(all_lines(*child),
              ::testing::ElementsAre("<a b>\n", "<\"quoted\" 'x'>\n", "<-P>\n", "<>\n", "<$HOME;ls>\n", "<C:\\x\\>\n"));
}

TEST(ChildProcess, LinesKeepTheirEndsAndTheLastMayLackOne) {
  auto child = ChildProcess::start(shell("printf 'one\\n\\n\\r\\nlast' >&2"));
  EXPECT_THAT(all_lines(*child), ::testing::ElementsAre("one\n", "\n", "\r\n", "last"));
  EXPECT_TRUE(child->read_error_line().empty());
}

TEST(ChildProcess, AFloodOnStandardOutputNeverBlocksTheChild) {
  auto child = ChildProcess::start(shell("head -c 2000000 /dev/zero; echo done >&2"));
  EXPECT_THAT(all_lines(*child), ::testing::ElementsAre("done\n"));
}

TEST(ChildProcess, StartFailuresSayWhy) {
  auto folder = std::filesystem::temp_directory_path() / ("qfu_child_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto plain = folder / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    std::filesystem::path program;
    std::string text;
  } cases[] = {
      {folder / "absent", "cannot start " + (folder / "absent").string() + ": No such file or directory"},
      {plain, "cannot start " + plain.string() + ": Permission denied"},
  };
  for (const auto& c : cases) {
    try {
      ChildProcess::start({c.program, {c.program.filename().string()}, {}});
      ADD_FAILURE() << c.program << " started";
    } catch (const Failure& f) {
      EXPECT_EQ(f.what(), c.text);
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(ChildProcess, AnEndedChildIsReapedWithoutAnyoneWaiting) {
  long pid;
  {
    auto child = ChildProcess::start(shell("echo bye >&2"));
    pid = child->pid();
    EXPECT_THAT(all_lines(*child), ::testing::ElementsAre("bye\n"));
  }
  EXPECT_TRUE(reaped_within(pid)) << "the child stayed behind as a zombie";
}

// Children let go while they run: the object's end does not wait for them, and each is reaped
// once it ends, whichever way (by itself, or killed by another).
TEST(ChildProcess, ChildrenLetGoWhileTheyRunAreEachReapedOnceTheyEnd) {
  auto flag = std::filesystem::temp_directory_path() / ("qfu_child_flag_" + std::to_string(::getpid()));
  std::filesystem::remove(flag);
  std::vector<long> pids;
  for (int i = 0; i < 4; ++i) {
    auto child = ChildProcess::start(shell("i=0; while [ ! -e \"$1\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done",
                                           {flag.string()}));
    pids.push_back(child->pid());
  }  // each let go while it runs
  for (long pid : pids) {
    EXPECT_FALSE(gone(pid)) << "the object's end waited for its child";
    EXPECT_FALSE(reaped(pid));
  }
  ::kill(static_cast<pid_t>(pids.back()), SIGKILL);  // still ours: not reaped while it runs
  EXPECT_TRUE(reaped_within(pids.back())) << "a killed child stayed behind as a zombie";
  std::ofstream(flag) << "";
  EXPECT_TRUE(reaped_within(pids)) << "a child stayed behind as a zombie";
  std::filesystem::remove(flag);
}

TEST(ChildProcess, ClosingTheErrorStreamDoesNotEndTheChild) {
  auto flag = std::filesystem::temp_directory_path() / ("qfu_child_closed_" + std::to_string(::getpid()));
  std::filesystem::remove(flag);
  auto child = ChildProcess::start(shell(
      "echo first >&2; i=0; while [ ! -e \"$1\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
      "echo more >&2; echo still more >&2; exit 7",
      {flag.string()}));
  EXPECT_EQ(to_string(child->read_error_line()), "first\n");
  child->close_error_stream();
  EXPECT_TRUE(child->read_error_line().empty());
  std::ofstream(flag) << "";
  EXPECT_EQ(child->wait(), 7) << "the child's writes after the close ended it";
  std::filesystem::remove(flag);
}

TEST(ChildProcess, HowTheChildEndedIsToldAndAFailedWaitIsNoExitCode) {
  EXPECT_EQ(ChildProcess::start(shell("exit 0"))->wait_for_exit(), ChildExit::exited_with(0));
  EXPECT_EQ(ChildProcess::start(shell("exit 3"))->wait_for_exit(), ChildExit::exited_with(3));
  EXPECT_EQ(ChildProcess::start(shell("kill -TERM $$"))->wait_for_exit(), ChildExit::signalled_by(SIGTERM));

  // With SIGCHLD ignored the system reaps the child itself: how it ended is lost, and the wait
  // says so rather than make up an exit code.
  struct sigaction ignore {}, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
  auto child = ChildProcess::start(shell("exit 0"));
  const ChildExit lost = child->wait_for_exit();
  ::sigaction(SIGCHLD, &before, nullptr);
  EXPECT_EQ(lost, ChildExit::unread_because(std::strerror(ECHILD)));
  EXPECT_EQ(child->wait_for_exit(), lost);  // told again, not waited for again
  EXPECT_EQ(child->wait(), -1);
}

TEST(ChildProcess, TwoThreadsWaitingAtOnceBothLearnHowItEnded) {
  for (int round = 0; round < 5; ++round) {
    auto child = ChildProcess::start(shell("sleep 0.1; exit 5"));
    auto other = std::async(std::launch::async, [&] { return child->wait_for_exit(); });
    EXPECT_EQ(child->wait_for_exit(), ChildExit::exited_with(5));
    EXPECT_EQ(other.get(), ChildExit::exited_with(5));
  }
}

TEST(ChildProcess, HasEndedWithinWaitsBoundedAndLeavesTheReapingToTheWait) {
  auto child = ChildProcess::start(shell("exec sleep 30"));
  EXPECT_FALSE(child->has_ended_within(50ms));
  child->terminate();
  EXPECT_TRUE(child->has_ended_within(20s));
  EXPECT_FALSE(gone(child->pid())) << "reaped by the look";
  EXPECT_EQ(child->wait_for_exit(), ChildExit::signalled_by(SIGKILL));
  EXPECT_TRUE(child->has_ended_within(0ms));
}

TEST(ChildProcess, TheChildGetsNoOtherDescriptorOfOurs) {
  int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec on purpose
  ASSERT_GE(fd, 3);
  auto child = ChildProcess::start(
      shell("if [ -e /proc/$$/fd/$1 ]; then echo open >&2; else echo closed >&2; fi", {std::to_string(fd)}));
  EXPECT_THAT(all_lines(*child), ::testing::ElementsAre("closed\n"));
  ::close(fd);
}

}  // namespace
}  // namespace qfu

namespace qfu {
namespace {

TEST(ChildProcess, ALetGoChildKeepsItsStandardInputOpenUntilItEnds) {
  auto out = std::filesystem::temp_directory_path() / ("qfu_child_stdin_" + std::to_string(::getpid()));
  std::filesystem::remove(out);
  long pid;
  {
    // cat ends at once on an ended input; on an open one that nobody writes, timeout stops it (124).
    auto child = ChildProcess::start(shell("sleep 0.2; timeout 1 cat; echo $? > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"",
                                           {out.string()}));
    pid = child->pid();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string code;
  std::ifstream(out) >> code;
  EXPECT_EQ(code, "124") << "the child's input ended while it ran";
  EXPECT_TRUE(reaped_within(pid));
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace qfu
