// A portable program folder keeps everything; an installed one sends the Firmware folders to the
// user's data folder and lets the user's config folder override the settings files.
#include "platform/side_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qfu {
namespace {

namespace fs = std::filesystem;

enum class From { program, user };

struct Case {
  const char* name;
  bool writable;
  bool user_folders_known;
  bool user_net_conf;
  bool user_default_conf;
  bool user_extra_ports;
  From firmware, net_conf, default_conf, extra_ports;
};

const Case kCases[] = {
    {"portable folder", true, true, false, false, false, From::program, From::program, From::program, From::program},
    {"portable folder ignores the user's files", true, true, true, true, true, From::program, From::program, From::program, From::program},
    {"installed folder", false, true, false, false, false, From::user, From::program, From::program, From::program},
    {"installed folder, the user's net.conf", false, true, true, false, false, From::user, From::user, From::program, From::program},
    {"installed folder, the user's default.conf", false, true, false, true, false, From::user, From::program, From::user, From::program},
    {"installed folder, both of the user's files", false, true, true, true, false, From::user, From::user, From::user, From::program},
    {"installed folder, the user's extra-ports.conf", false, true, false, false, true, From::user, From::program, From::program, From::user},
    {"installed folder, no home", false, false, false, false, true, From::program, From::program, From::program, From::program},
};

TEST(SideFiles, ProgramFolderOrUserFoldersByWritability) {
  const fs::path root = fs::temp_directory_path() / ("qfu-side-files-" + std::to_string(std::random_device{}()));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    const fs::path program = root / "program";
    const UserFolders user{root / "data" / kUserFolderName, root / "config" / kUserFolderName};
    fs::create_directories(program);
    fs::create_directories(user.config);
    std::ofstream(program / "net.conf") << "{}";
    std::ofstream(program / "default.conf") << "baudrate:115200";
    std::ofstream(program / "extra-ports.conf") << "/dev/ttyV0\n";
    if (c.user_net_conf) std::ofstream(user.config / "net.conf") << "{}";
    if (c.user_default_conf) std::ofstream(user.config / "default.conf") << "baudrate:9600";
    if (c.user_extra_ports) std::ofstream(user.config / "extra-ports.conf") << "/dev/ttyV1\n";

    SideFiles files = side_files(program, c.writable, c.user_folders_known ? user : UserFolders{});

    EXPECT_EQ(files.firmware_folder, (c.firmware == From::user ? user.data : program) / "Firmware");
    EXPECT_EQ(files.net_conf, (c.net_conf == From::user ? user.config : program) / "net.conf");
    EXPECT_EQ(files.default_conf, (c.default_conf == From::user ? user.config : program) / "default.conf");
    EXPECT_EQ(files.extra_ports_conf, (c.extra_ports == From::user ? user.config : program) / "extra-ports.conf");
    // The keys of the user's config folder are trusted beside the program folder's, never instead.
    const bool installed = !c.writable && c.user_folders_known;
    const std::vector<fs::path> keys_folders =
        installed ? std::vector<fs::path>{user.config / "trusted-keys", program / "trusted-keys"}
                  : std::vector<fs::path>{program / "trusted-keys"};
    EXPECT_EQ(files.trusted_keys_folders, keys_folders);
    // Answering makes nothing; the step after it makes only the user's data folder's
    // Firmware/origin, and leaves a portable folder as it is.
    EXPECT_FALSE(fs::exists(user.data));
    make_side_folders(files);
    EXPECT_EQ(fs::is_directory(user.data / "Firmware" / "origin"), c.firmware == From::user);
    EXPECT_FALSE(fs::exists(program / "Firmware"));
  }
  fs::remove_all(root);
}

// An installed program with no net.conf in either place reads the user's, where the user is
// told to write one; one that the package put beside the program is read while the user has none.
TEST(SideFiles, AnInstalledProgramsNetConfIsTheUsersUnlessOnlyTheProgramFolderHasOne) {
  const fs::path root = fs::temp_directory_path() / ("qfu-side-files-net-" + std::to_string(std::random_device{}()));
  const fs::path program = root / "program";
  const UserFolders user{root / "data" / kUserFolderName, root / "config" / kUserFolderName};
  fs::create_directories(program);
  EXPECT_EQ(side_files(program, false, user).net_conf, user.config / "net.conf");
  EXPECT_EQ(side_files(program, true, user).net_conf, program / "net.conf");
  EXPECT_EQ(side_files(program, false, UserFolders{}).net_conf, program / "net.conf");
  std::ofstream(program / "net.conf") << "{}";
  EXPECT_EQ(side_files(program, false, user).net_conf, program / "net.conf");
  fs::create_directories(user.config);
  std::ofstream(user.config / "net.conf") << "{}";
  EXPECT_EQ(side_files(program, false, user).net_conf, user.config / "net.conf");
  fs::remove_all(root);
}

}  // namespace
}  // namespace qfu
