// The user's folders follow the XDG base folders, and writability is the running user's.
#include "platform/user_folders.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qfu {
namespace {

namespace fs = std::filesystem;

void set_or_unset(const char* variable, const std::optional<std::string>& value) {
  if (value)
    setenv(variable, value->c_str(), 1);
  else
    unsetenv(variable);
}

TEST(UserFolders, XdgBaseFoldersOrTheirDefaultsBelowHome) {
  struct Case {
    const char* name;
    std::optional<std::string> data_home, config_home;
    fs::path data, config;
  };
  const Case cases[] = {
      {"unset", std::nullopt, std::nullopt, "/home/u/.local/share/quorlen-upgrador",
       "/home/u/.config/quorlen-upgrador"},
      {"set", "/srv/data", "/srv/config", "/srv/data/quorlen-upgrador", "/srv/config/quorlen-upgrador"},
      {"empty", "", "", "/home/u/.local/share/quorlen-upgrador", "/home/u/.config/quorlen-upgrador"},
      {"relative is ignored", "data", "config", "/home/u/.local/share/quorlen-upgrador",
       "/home/u/.config/quorlen-upgrador"},
  };
  setenv("HOME", "/home/u", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_or_unset("XDG_DATA_HOME", c.data_home);
    set_or_unset("XDG_CONFIG_HOME", c.config_home);
    UserFolders folders = user_folders();
    EXPECT_EQ(folders.data, c.data);
    EXPECT_EQ(folders.config, c.config);
  }
}

TEST(UserFolders, WritableOnlyWhenTheRunningUserMayCreateFiles) {
  fs::path folder = fs::temp_directory_path() / ("qfu-writable-" + std::to_string(getpid()));
  fs::create_directories(folder);
  EXPECT_TRUE(folder_writable(folder));
  EXPECT_FALSE(folder_writable(folder / "missing"));
  if (geteuid() != 0) {  // root may write anywhere
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(folder_writable(folder));
    fs::permissions(folder, fs::perms::owner_all);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qfu
