#pragma once
// Tells from a firmware file's name alone which board the file is for and how it travels.
// Nothing here touches the file system.

#include <optional>
#include <string>
#include <string_view>

namespace qfu {

enum class FirmwareKind {
  mainboard_hex,  // flashed by avrdude
  mainboard_bin,  // sent with YModem after the boot-mode keys
  screen_bin,     // sent with GModem through the running firmware
  unrecognized,
};

// What follows the last slash or backslash of `path`.
std::string_view firmware_file_name(std::string_view path);
// The file name from its last "." on, dot included; none when the name has no dot or its only dot
// is its first character.
std::optional<std::string_view> firmware_extension(std::string_view file_name);
// The first character of the second "_"-separated field of the file name; none when the name has no
// "_" or that field is empty.
std::optional<char> firmware_type_letter(std::string_view file_name);

// The four tests in order, case-sensitive; the markers "_S_" (mainboard) and "_M_" (screen) are
// searched in the whole of `firmware_file`, folder names included.
FirmwareKind classify_firmware(std::string_view firmware_file);

}  // namespace qfu
