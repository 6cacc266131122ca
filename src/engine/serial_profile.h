#pragma once
// The serial settings file default.conf: one "key:value" per non-blank line, any of the three line
// ends. Each line loses the white space at its two ends and must then hold exactly one ":"; white
// space beside the colon belongs to the key or the value. The last of duplicate keys wins, unknown
// keys are ignored, the four keys below are required, values are not checked here. Every fault is
// a Failure "broken profile".

#include <filesystem>
#include <string>
#include <string_view>

#include "serial/serial_settings.h"

namespace qfu {

struct SerialProfile {
  std::string baudrate;
  std::string parity;
  std::string databit;
  std::string stopbit;
  bool operator==(const SerialProfile&) const = default;
};

// The settings held in the text of a settings file.
SerialProfile parse_serial_profile(std::string_view text);
// Reads the file and parses it; a file that cannot be opened or read, or that is not a regular file
// of at most side_file_limit bytes (platform/side_file.h), is "broken profile" too.
SerialProfile read_serial_profile(const std::filesystem::path& path);
// The file's settings converted for the port, once (serial/serial_settings.h); a value that cannot
// be converted fails only when the port is opened.
SerialLine read_serial_line(const std::filesystem::path& path);

}  // namespace qfu
