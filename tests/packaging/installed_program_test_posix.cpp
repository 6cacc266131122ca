// The installed program: `cmake --install` lays out the program folder, its launcher and the
// desktop files; scripts/package makes a .deb of them that an ordinary user can start, and that
// user's program keeps its Firmware folders in their own data folder.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "frontend/version.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

constexpr const char* kDesktopId = "com.quorlen.FirmwareUpgrador";

// A shell command's standard output; `status` gets its exit status.
std::string output_of(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string shell_word(const fs::path& p) { return "'" + p.string() + "'"; }

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A child process with its standard output and error in `log`; `fd` stays open in it.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log, int fd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (int other = 3; other < 256; ++other)
      if (other != fd) close(other);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  if (!poll_until([&] { return waitpid(pid, &status, WNOHANG) != 0; }, 5s)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// The names of a package relation field such as "a (>= 1), b | c".
std::vector<std::string> package_names(const std::string& field) {
  std::vector<std::string> names;
  std::string name;
  bool in_name = true;
  for (char ch : field + ",") {
    if (ch == ',' || ch == '|') {
      if (!name.empty()) names.push_back(name);
      name.clear();
      in_name = true;
    } else if (ch == ' ' || ch == '\n' || ch == '(' || ch == ':') {
      if (!name.empty()) in_name = false;
    } else if (ch == ')') {
    } else if (in_name) {
      name += ch;
    }
  }
  return names;
}

// A private X server that any local user may reach; it picks its display itself.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                 log, fds[1]);
    close(fds[1]);
    pollfd wait{fds[0], POLLIN, 0};
    std::string number;
    char ch;
    while (poll(&wait, 1, 30000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() { stop(pid_); }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A TCP port on loopback that counts as reached once something connects to it.
class LoopbackPort {
 public:
  LoopbackPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() { close(fd_); }
  int port() const { return port_; }
  bool reached(std::chrono::seconds limit) {
    pollfd wait{fd_, POLLIN, 0};
    return poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::scratch_folder("qfu-installed-");
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    std::error_code ec;
    // A non-root run made the program folder read-only itself.
    std::system(("chmod -R u+w " + shell_word(root) + " 2>/dev/null").c_str());
    fs::remove_all(root, ec);
  }

  fs::path root;
};

TEST_F(InstalledProgram, InstallPutsTheProgramFolderUnderThePrefixWithValidDesktopFiles) {
  const fs::path prefix = root / "stage" / "usr";
  int status = 0;
  std::string log = output_of("DESTDIR=" + shell_word(root / "stage") + " cmake --install " +
                                  shell_word(QFU_BINARY_DIR) + " --prefix /usr 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << log;

  // The launcher leads to the program folder, which holds the program's side files.
  const fs::path folder = prefix / "lib" / "quorlen-upgrador";
  EXPECT_EQ(fs::canonical(prefix / "bin" / "quorlen-upgrador"), fs::canonical(folder / "quorlen-upgrador"));
  for (const char* side : {"tool.ico", "default.conf"}) EXPECT_TRUE(fs::is_regular_file(folder / side)) << side;
  EXPECT_FALSE(fs::exists(folder / "desktop")) << "the desktop files are not side files";
  EXPECT_FALSE(fs::exists(folder / "Firmware")) << "an installed folder is never written";

  const fs::path share = prefix / "share";
  const fs::path desktop = share / "applications" / (std::string(kDesktopId) + ".desktop");
  const fs::path metainfo = share / "metainfo" / (std::string(kDesktopId) + ".metainfo.xml");
  for (const fs::path& p : {desktop, metainfo, share / "man" / "man1" / "quorlen-upgrador.1",
                            share / "icons" / "hicolor" / "scalable" / "apps" / "quorlen-upgrador.svg",
                            share / "icons" / "hicolor" / "48x48" / "apps" / "quorlen-upgrador.png",
                            share / "icons" / "hicolor" / "256x256" / "apps" / "quorlen-upgrador.png"})
    EXPECT_TRUE(fs::is_regular_file(p)) << p;

  // The manual page names each command that the program's own help lists.
  std::stringstream manual;
  manual << std::ifstream(share / "man" / "man1" / "quorlen-upgrador.1").rdbuf();
  std::istringstream help(output_of(shell_word(prefix / "bin" / "quorlen-upgrador") + " --help"));
  int commands = 0;
  bool in_commands = false;
  for (std::string line; std::getline(help, line);) {
    if (line.empty() || line[0] != ' ') in_commands = line == "Commands:";
    if (!in_commands || line.rfind("  ", 0) != 0 || line[2] == ' ') continue;
    const std::string command = line.substr(2, line.find(' ', 2) - 2);
    ++commands;
    EXPECT_NE(manual.str().find("\\fB" + command + "\\fR"), std::string::npos) << command;
  }
  EXPECT_GT(commands, 0);

  struct Check {
    const char* tool;
    std::string command;
    bool silent;  // warnings fail too
  };
  const Check checks[] = {
      {"desktop-file-validate", "desktop-file-validate " + shell_word(desktop), false},
      {"appstreamcli", "appstreamcli validate --no-net " + shell_word(metainfo), false},
      {"groff", "groff -man -ww -z " + shell_word(share / "man" / "man1" / "quorlen-upgrador.1"), true},
  };
  for (const Check& c : checks) {
    if (!have(c.tool)) continue;
    SCOPED_TRACE(c.tool);
    std::string said = output_of(c.command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_TRUE(!c.silent || said.empty()) << said;
  }

  // The manual page and the metainfo give the program's own version.
  for (const auto& [file, mark] : {std::pair{share / "man" / "man1" / "quorlen-upgrador.1", "\"quorlen-upgrador "},
                                   std::pair{metainfo, "<release version=\""}}) {
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    EXPECT_NE(text.str().find(std::string(mark) + kProgramVersion + "\""), std::string::npos) << file;
  }
}

TEST_F(InstalledProgram, ThePackageStartsForAnOrdinaryUserWithTheirOwnDataFolder) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "Xvfb", "xdotool"}) {
    if (!have(tool)) GTEST_SKIP() << tool << " is missing";
  }
  int status = 0;
  std::string made = output_of(std::string(QFU_SOURCE_DIR) + "/scripts/package --build-dir " +
                                   shell_word(QFU_BINARY_DIR) + " --out " + shell_word(root / "out"),
                               &status);
  ASSERT_EQ(status, 0) << made;
  std::istringstream lines(made);
  std::string deb, tarball;
  std::getline(lines, deb);
  std::getline(lines, tarball);

  // What the program needs at run time: the toolkit, the two Tcl extensions it loads, the
  // libraries it links; avrdude only for HEX images.
  auto field = [&](const char* name) {
    return package_names(output_of("dpkg-deb -f " + shell_word(deb) + " " + name));
  };
  const auto depends = field("Depends");
  for (const char* needed : {"libtcl8.6", "libtk8.6", "tkdnd", "libtk-img", "libcurl4", "libzip4", "libserialport0", "libsodium23"}) {
    EXPECT_THAT(depends, Contains(needed));
  }
  EXPECT_THAT(depends, Not(Contains("avrdude")));
  EXPECT_THAT(field("Recommends"), Contains("avrdude"));
  // The download restricts its protocols by names, which libcurl takes from 7.85 on.
  EXPECT_NE(output_of("dpkg-deb -f " + shell_word(deb) + " Depends").find("libcurl4 (>= 7.85.0)"), std::string::npos);
  // Debian's own package checker finds neither errors (a missing copyright file or changelog) nor warnings.
  if (have("lintian")) {
    std::string said = output_of("lintian --fail-on error,warning " + shell_word(deb) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
  }
  // The portable folder comes with the Firmware/origin that it writes to.
  std::string listed = output_of("tar -tzf " + shell_word(tarball));
  const std::string top = fs::path(tarball).stem().stem().string();
  // Both say where the news server's address goes.
  for (const std::string& entry : {top + "/quorlen-upgrador", top + "/tool.ico", top + "/Firmware/origin/",
                                   top + "/README.net.conf", top + "/net.conf.example"}) {
    EXPECT_NE(listed.find(entry + "\n"), std::string::npos) << entry << " in\n" << listed;
  }
  const std::string packaged = output_of("dpkg-deb -c " + shell_word(deb));
  for (const std::string entry : {"./usr/share/doc/quorlen-upgrador/README.net.conf",
                                  "./usr/share/doc/quorlen-upgrador/examples/net.conf"}) {
    EXPECT_NE(packaged.find(" " + entry + "\n"), std::string::npos) << entry << " in\n" << packaged;
  }

  // Unpacked as root into a throwaway root; started by a user who can't write it.
  const fs::path system = root / "system";
  ASSERT_EQ(std::system(("dpkg-deb -x " + shell_word(deb) + " " + shell_word(system)).c_str()), 0);
  const fs::path program_folder = system / "usr" / "lib" / "quorlen-upgrador";
  std::vector<std::string> as_user;
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    as_user = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups"};
  } else {
    ASSERT_EQ(std::system(("chmod -R a-w " + shell_word(program_folder)).c_str()), 0);
  }
  const fs::path home = root / "home";
  const fs::path user_config = home / ".config" / "quorlen-upgrador";
  fs::create_directories(user_config);
  LoopbackPort news_server;
  std::ofstream(user_config / "net.conf") << R"({"news": {"server": "127.0.0.1:)" << news_server.port() << R"("}})";
  ASSERT_EQ(
      std::system(("chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " " + shell_word(home)).c_str()), 0);

  PrivateDisplay display(root / "xvfb.log");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  std::vector<std::string> argv = as_user;
  for (std::string word : {"env", "-i"}) argv.push_back(word);
  argv.push_back("HOME=" + home.string());
  argv.push_back("DISPLAY=" + display.name());
  argv.push_back("PATH=/usr/bin:/bin");
  argv.push_back((system / "usr" / "bin" / "quorlen-upgrador").string());
  const fs::path log = root / "program.log";
  pid_t program = spawn(argv, log);

  // The window opens, and the news client dials the server named by the user's own net.conf.
  const std::string search =
      "env -u XAUTHORITY DISPLAY=" + display.name() + " xdotool search --name '^Quorlen Firmware Upgrador V2.0$'";
  EXPECT_TRUE(poll_until([&] { return !output_of(search + " 2>/dev/null").empty(); }, 60s))
      << output_of("cat " + shell_word(log));
  EXPECT_TRUE(news_server.reached(30s)) << output_of("cat " + shell_word(log));

  // The Firmware folders are the user's, in their data folder; the program folder stays as it was.
  const fs::path origin = home / ".local" / "share" / "quorlen-upgrador" / "Firmware" / "origin";
  struct stat info {};
  ASSERT_EQ(stat(origin.c_str(), &info), 0) << output_of("cat " + shell_word(log));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, uid);
  EXPECT_TRUE(info.st_mode & S_IWUSR);
  EXPECT_FALSE(fs::exists(program_folder / "Firmware"));
  stop(program);
}

}  // namespace
}  // namespace qfu::test
