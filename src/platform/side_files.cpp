#include "platform/side_files.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "platform/path_text.h"

namespace qfu {

namespace fs = std::filesystem;

namespace {

fs::path settings_file(const fs::path& program_folder, const fs::path& user_config, const char* name) {
  std::error_code ec;
  if (!user_config.empty() && fs::is_regular_file(user_config / name, ec)) return user_config / name;
  return program_folder / name;
}

// net.conf of an installed program: the user's own, else the one installed beside the program
// (a package may ship one); with neither, the user's, which is where to write one.
fs::path net_conf_file(const fs::path& program_folder, const fs::path& user_config) {
  std::error_code ec;
  if (user_config.empty()) return program_folder / "net.conf";
  if (fs::is_regular_file(user_config / "net.conf", ec)) return user_config / "net.conf";
  if (fs::exists(program_folder / "net.conf", ec)) return program_folder / "net.conf";
  return user_config / "net.conf";
}

}  // namespace

SideFiles side_files(const fs::path& program_folder, bool program_folder_writable, const UserFolders& user) {
  if (program_folder_writable || user.data.empty())
    return {program_folder / "Firmware", program_folder / "net.conf", program_folder / "default.conf",
            program_folder / "extra-ports.conf", {program_folder / kTrustedKeysFolderName}, {}};
  SideFiles files{user.data / "Firmware", net_conf_file(program_folder, user.config),
                  settings_file(program_folder, user.config, "default.conf"),
                  settings_file(program_folder, user.config, "extra-ports.conf"), {}, {}};
  if (!user.config.empty()) files.trusted_keys_folders.push_back(user.config / kTrustedKeysFolderName);
  files.trusted_keys_folders.push_back(program_folder / kTrustedKeysFolderName);
  files.folders_to_make.push_back(files.firmware_folder / "origin");
  return files;
}

void make_side_folders(const SideFiles& files) {
  for (const fs::path& folder : files.folders_to_make) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) spdlog::warn("cannot create {}: {}", path_text(folder), ec.message());
  }
}

SideFiles side_files(const fs::path& program_folder) {
  return side_files(program_folder, folder_writable(program_folder), user_folders());
}

}  // namespace qfu
