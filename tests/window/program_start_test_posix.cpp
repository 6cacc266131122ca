// The real program: start-up failures end it before any window, with the message on standard
// error and a non-zero exit; a good start opens the window, and closing it ends the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/firmware_images.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PtyPair;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

pid_t launch(const std::vector<std::string>& argv, const fs::path& stderr_file) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// The exit code, or -1 when the process did not end within limit (it is killed then).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool wait_for_text(const fs::path& file, const std::string& text, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (read_file(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::scratch_folder("qfu-start-");
    folder = root / "program folder";
    fs::copy(QFU_APP_DIR, folder, fs::copy_options::recursive);
    err = root / "stderr.txt";
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path program() const { return folder / "quorlen-upgrador"; }

  // The program in a private mount namespace in which the system's tkdnd folder is empty.
  std::vector<std::string> without_system_tkdnd() const {
    if (std::system("unshare -m sh -c 'mount -t tmpfs none /usr/lib/tkdnd2.6' >/dev/null 2>&1") != 0) return {};
    return {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /usr/lib/tkdnd2.6 && exec \"$0\"", program().string()};
  }

  // Has the program's interpreter (found by its process id) run `tcl`, through Tk's send.
  void send_to_program(pid_t pid, const std::string& tcl) {
    fs::path script = root / "send.tcl";
    std::ofstream(script) << "foreach name [winfo interps] {\n"
                             "  if {[string match quorlen-upgrador* $name]} {\n"
                             "    catch {if {[send $name pid] == [lindex $argv 0]} {send -async $name [lindex $argv 1]}}\n"
                             "  }\n"
                             "}\n"
                             "exit\n";
    std::string command = "timeout 20 wish '" + script.string() + "' " + std::to_string(pid) + " '" + tcl +
                          "' >/dev/null 2>&1";
    std::system(command.c_str());
  }
  // What `tcl` gives when the program's interpreter (found by its process id) runs it, through
  // Tk's send; empty when it could not be asked.
  std::string ask_program(pid_t pid, const std::string& tcl) {
    const fs::path script = root / "ask.tcl", answer = root / "answer.txt";
    fs::remove(answer);
    std::ofstream(script) << "foreach name [winfo interps] {\n"
                             "  if {[string match quorlen-upgrador* $name]} {\n"
                             "    catch {if {[send $name pid] == [lindex $argv 0]} {\n"
                             "      set f [open [lindex $argv 2] w]; puts -nonewline $f [send $name [lindex $argv 1]]; close $f\n"
                             "    }}\n"
                             "  }\n"
                             "}\n"
                             "exit\n";
    std::string command = "timeout 20 wish '" + script.string() + "' " + std::to_string(pid) + " '" + tcl + "' '" +
                          answer.string() + "' >/dev/null 2>&1";
    std::system(command.c_str());
    return read_file(answer);
  }
  // The text of the program's output panel.
  std::string output_panel_text(pid_t pid) {
    return ask_program(pid,
                       "proc find_panel {w} {foreach c [winfo children $w] {"
                       "if {[string match *.info_text $c]} {return $c}; set f [find_panel $c]; if {$f ne {}} {return $f}};"
                       " return {}}; [find_panel .] get 1.0 end-1c");
  }
  // Asks the program to close its window.
  void close_window(pid_t pid) { send_to_program(pid, "::qfu::close_window"); }

  // Start-up did not reach the point where the window is shown.
  void expect_no_window(const std::string& log) { EXPECT_EQ(log.find("window open"), std::string::npos) << log; }

  fs::path root, folder, err;
};

TEST_F(ProgramStart, ABrokenOrMissingIconEndsItBeforeAnyWindow) {
  struct IconCase {
    std::string name;
    bool present;
    std::string message;
  };
  const IconCase cases[] = {
      {"not an icon", true, "couldn't recognize data in image file \"" + (folder / "tool.ico").string() + "\""},
      {"missing", false, "couldn't open \"" + (folder / "tool.ico").string() + "\": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "tool.ico");
    if (c.present) std::ofstream(folder / "tool.ico") << "this is not an icon\n";
    pid_t pid = launch({program().string()}, err);
    int code = wait_exit(pid, 30s);
    std::string log = read_file(err);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "the program did not end";
    EXPECT_NE(log.find(c.message + "\n"), std::string::npos) << log;
    expect_no_window(log);
  }
}

TEST_F(ProgramStart, WithoutTkdndItEndsBeforeAnyWindow) {
  auto argv = without_system_tkdnd();
  if (argv.empty()) GTEST_SKIP() << "no private mount namespace here (needs root)";
  pid_t pid = launch(argv, err);
  int code = wait_exit(pid, 30s);
  std::string log = read_file(err);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -1) << "the program did not end";
  EXPECT_NE(log.find("\nUnable to load tkdnd library.\n"), std::string::npos) << log;
  expect_no_window(log);
}

TEST_F(ProgramStart, TkdndFromAProgramFolderWithBlanksOpensTheWindowAndClosingEndsIt) {
  auto argv = without_system_tkdnd();
  if (argv.empty()) GTEST_SKIP() << "no private mount namespace here (needs root)";
  fs::copy("/usr/lib/tkdnd2.6", folder / "tkdnd2.8", fs::copy_options::recursive);
  pid_t pid = launch(argv, err);
  bool opened = wait_for_text(err, "window open", 30s);
  if (opened) close_window(pid);
  int code = wait_exit(pid, 30s);
  std::string log = read_file(err);
  ASSERT_TRUE(opened) << log;
  EXPECT_NE(log.find("tkdnd 2.6 loaded"), std::string::npos) << log;
  EXPECT_EQ(code, 0) << log;
}

// Side files that are FIFOs with no writer (net.conf is read at the start, extra-ports.conf by
// the port watcher's first round) neither hold the start nor keep the window from opening: the
// network profile is broken, the window opens and closes as usual.
TEST_F(ProgramStart, FifoSideFilesNeitherHoldTheStartNorTheWindow) {
  for (const char* name : {"net.conf", "extra-ports.conf"}) {
    fs::remove(folder / name);
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0) << name;
  }
  pid_t pid = launch({program().string()}, err);
  bool opened = wait_for_text(err, "window open", 20s);
  const std::string panel = opened ? output_panel_text(pid) : "";
  if (opened) close_window(pid);
  int code = wait_exit(pid, opened ? 20s : 0s);
  ASSERT_TRUE(opened) << "the start was held\n" << read_file(err);
  EXPECT_NE(panel.find("Network manager setup failed! Details: broken network profile\n"), std::string::npos) << panel;
  EXPECT_EQ(code, 0) << read_file(err);
}

// The libraries that only a remote upgrade needs, the download's and the archive's, are neither
// linked into the program nor loaded by its start: the open window has neither mapped.
TEST_F(ProgramStart, TheOpenWindowHasNeitherTheDownloadNorTheArchiveLibraryLoaded) {
  pid_t pid = launch({program().string()}, err);
  bool opened = wait_for_text(err, "window open", 30s);
  const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  if (opened) close_window(pid);
  int code = wait_exit(pid, 30s);
  ASSERT_TRUE(opened) << read_file(err);
  EXPECT_EQ(code, 0) << read_file(err);
  ASSERT_NE(maps.find("libtk8.6"), std::string::npos) << maps;
  for (const char* library : {"libcurl", "libzip"}) EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

// Closing the window during a HEX run ends the program at once, and the avrdude it runs with it.
TEST_F(ProgramStart, ClosingTheWindowEndsARunningAvrdude) {
  const fs::path pid_file = root / "avrdude.pid";
  std::ofstream(folder / "avrdude") << "#!/bin/sh\necho $$ > '" << pid_file.string() << "'\nexec sleep 300\n";
  fs::permissions(folder / "avrdude", fs::perms::owner_all);
  std::ofstream(root / "Model_G_V2.hex") << intel_hex_text(avr_image(64));
  PtyPair line;
  pid_t pid = launch({program().string()}, err);
  bool opened = wait_for_text(err, "window open", 30s);
  long avrdude = 0;
  if (opened) {
    send_to_program(pid, "set ::port_item " + line.path() + "; ::qfu::app::on_drop_file [list " +
                             (root / "Model_G_V2.hex").string() + "]; ::qfu::app::create_upgrade_thread");
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (avrdude == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      std::ifstream(pid_file) >> avrdude;
    }
    close_window(pid);
  }
  int code = wait_exit(pid, 30s);
  std::string log = read_file(err);
  ASSERT_TRUE(opened) << log;
  ASSERT_GT(avrdude, 0) << "avrdude did not start\n" << log;
  EXPECT_EQ(code, 0) << log;
  // Gone, or a zombie left for whoever adopted it: not running on the port any more.
  auto running = [&] {
    std::ifstream stat("/proc/" + std::to_string(avrdude) + "/stat");
    std::string pid_text, name, state;
    return stat >> pid_text >> name >> state && state != "Z" && state != "X";
  };
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running()) << "avrdude still runs\n" << log;
  if (running()) ::kill(static_cast<pid_t>(avrdude), SIGKILL);
}

}  // namespace
}  // namespace qfu::test
