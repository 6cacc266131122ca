#pragma once
// Where the Firmware folders, net.conf, default.conf and extra-ports.conf are.
//
// A program folder that the running user can write is a portable folder: everything is in it
// and nothing else is looked at. An installed program folder, one the user can't write, keeps
// the Firmware folders in the user's data folder (its Firmware/origin is created there), and
// net.conf, default.conf and extra-ports.conf are taken from the user's config folder when they
// are there, else from the program folder.

#include <filesystem>

#include "platform/user_folders.h"

namespace qfu {

struct SideFiles {
  std::filesystem::path firmware_folder;  // holds origin/firmware.zip and extract/
  std::filesystem::path net_conf;
  std::filesystem::path default_conf;
  std::filesystem::path extra_ports_conf;
};

// The rule for a program folder of the given writability and the given user's folders.
SideFiles side_files(const std::filesystem::path& program_folder, bool program_folder_writable,
                     const UserFolders& user);

// The rule for the running user and the program folder as it is now.
SideFiles side_files(const std::filesystem::path& program_folder);

}  // namespace qfu
