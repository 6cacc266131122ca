#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qfu {

namespace fs = std::filesystem;

namespace {

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// An XDG base folder: the variable when it holds an absolute path (a relative one is ignored),
// else the default below the home folder.
fs::path base_folder(const char* variable, const char* below_home) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return fs::path(value) / kUserFolderName;
  fs::path home = home_folder();
  if (home.empty()) return {};
  return home / below_home / kUserFolderName;
}

}  // namespace

UserFolders user_folders() {
  return {base_folder("XDG_DATA_HOME", ".local/share"), base_folder("XDG_CONFIG_HOME", ".config")};
}

bool folder_writable(const fs::path& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

}  // namespace qfu
