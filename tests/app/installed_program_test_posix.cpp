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

#include <gtest/gtest.h>

namespace qfu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

class InstalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qfu-installed-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    std::error_code ec;
    // A non-root run made the program folder read-only itself.
    std::system(("chmod -R u+w " + quoted(root) + " 2>/dev/null").c_str());
    fs::remove_all(root, ec);
  }

  fs::path root;
};

TEST_F(InstalledProgram, InstallPutsTheProgramFolderUnderThePrefixWithValidDesktopFiles) {
  const fs::path prefix = root / "stage" / "usr";
  int status = 0;
  std::string log = output_of("DESTDIR=" + quoted(root / "stage") + " cmake --install " + quoted(QFU_BINARY_DIR) +
                                  " --prefix /usr 2>&1",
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
  for (const fs::path& p :
       {desktop, metainfo, share / "man" / "man1" / "quorlen-upgrador.1",
        share / "icons" / "hicolor" / "scalable" / "apps" / "quorlen-upgrador.svg",
        share / "icons" / "hicolor" / "48x48" / "apps" / "quorlen-upgrador.png",
        share / "icons" / "hicolor" / "256x256" / "apps" / "quorlen-upgrador.png"})
    EXPECT_TRUE(fs::is_regular_file(p)) << p;

  struct Check {
    const char* tool;
    std::string command;
  };
  const Check checks[] = {
      {"desktop-file-validate", "desktop-file-validate " + quoted(desktop)},
      {"appstreamcli", "appstreamcli validate --no-net " + quoted(metainfo)},
      {"groff", "groff -man -ww -z " + quoted(share / "man" / "man1" / "quorlen-upgrador.1")},
  };
  for (const Check& c : checks) {
    if (!have(c.tool)) continue;
    SCOPED_TRACE(c.tool);
    std::string said = output_of(c.command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << said;
    if (std::string(c.tool) == "groff") EXPECT_EQ(said, "");
  }
}

}  // namespace
}  // namespace qfu::test
