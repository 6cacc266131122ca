#pragma once
// Where the Firmware folders, net.conf, default.conf, extra-ports.conf and the trusted keys are.
//
// A program folder that the running user can write is a portable folder: everything is in it
// and nothing else is looked at. An installed program folder, one the user can't write, keeps
// the Firmware folders in the user's data folder, and
// net.conf, default.conf and extra-ports.conf are taken from the user's config folder when they
// are there, else from the program folder. A net.conf that is in neither place is the user's:
// that is where the program looks for it, and where the user is told to write it.
//
// The trusted keys are the keys of every trusted-keys/ folder that applies: the program folder's,
// and for an installed program the user's config folder's before it. A key is added, never taken
// away, by a folder that comes first: an empty or stray folder of the user's must not turn the
// signature check off for the keys that the installed program ships, and a key that the user
// adds (their own builds) or that a newer package ships (a maker's new key) is trusted beside
// the others.

#include <filesystem>
#include <vector>

#include "platform/user_folders.h"

namespace qfu {

// The folder of the trusted public keys (platform/trusted_keys.h).
inline constexpr const char* kTrustedKeysFolderName = "trusted-keys";

struct SideFiles {
  std::filesystem::path firmware_folder;  // holds origin/firmware.zip and extract/
  std::filesystem::path net_conf;
  std::filesystem::path default_conf;
  std::filesystem::path extra_ports_conf;
  std::vector<std::filesystem::path> trusted_keys_folders;  // in the order they are read
  // What make_side_folders makes: an installed program's Firmware/origin in the user's data
  // folder; nothing for a portable folder, which is left as it is.
  std::vector<std::filesystem::path> folders_to_make;
};

// The rule for a program folder of the given writability and the given user's folders.
SideFiles side_files(const std::filesystem::path& program_folder, bool program_folder_writable,
                     const UserFolders& user);

// The rule for the running user and the program folder as it is now.
SideFiles side_files(const std::filesystem::path& program_folder);

// Makes files.folders_to_make. Called once, at start, by the program, after side_files has
// answered; a failure is logged and shows later, when the download names the file it could not
// write.
void make_side_folders(const SideFiles& files);

}  // namespace qfu
