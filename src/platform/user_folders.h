#pragma once
// The current user's own folders for this program: where it may keep what it writes and where
// the user may put settings files of their own.

#include <filesystem>

namespace qfu {

// The name of the program's folder below the user's data and config folders.
inline constexpr const char* kUserFolderName = "quorlen-upgrador";

struct UserFolders {
  // POSIX: $XDG_DATA_HOME/quorlen-upgrador (default ~/.local/share/quorlen-upgrador).
  // Windows: %LOCALAPPDATA%\quorlen-upgrador.
  std::filesystem::path data;
  // POSIX: $XDG_CONFIG_HOME/quorlen-upgrador (default ~/.config/quorlen-upgrador).
  // Windows: %LOCALAPPDATA%\quorlen-upgrador.
  std::filesystem::path config;
};

// The running user's folders; a member is empty when the user's home can't be told.
UserFolders user_folders();

// True when the running user can create files in `folder`.
bool folder_writable(const std::filesystem::path& folder);

}  // namespace qfu
