#include "engine/firmware_classifier.h"

namespace qfu {

std::string_view firmware_file_name(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<std::string_view> firmware_extension(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  if (dot == 0) return std::nullopt;  // the last dot is the first character, so it is the only one
  return file_name.substr(dot);
}

std::optional<char> firmware_type_letter(std::string_view file_name) {
  auto first = file_name.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  auto second_field = file_name.substr(first + 1);
  auto end = second_field.find('_');
  if (end != std::string_view::npos) second_field = second_field.substr(0, end);
  if (second_field.empty()) return std::nullopt;
  return second_field.front();
}

FirmwareKind classify_firmware(std::string_view firmware_file) {
  auto name = firmware_file_name(firmware_file);
  auto letter = firmware_type_letter(name);
  auto extension = firmware_extension(name);
  auto has_letter = [&](char c) { return letter && *letter == c; };
  auto contains = [&](std::string_view marker) { return firmware_file.find(marker) != std::string_view::npos; };

  if (has_letter('G') || (extension && (*extension == ".hex" || *extension == ".HEX")))
    return FirmwareKind::mainboard_hex;
  if (has_letter('M') || contains("_S_")) return FirmwareKind::mainboard_bin;
  if (has_letter('S') || contains("_M_")) return FirmwareKind::screen_bin;
  return FirmwareKind::unrecognized;
}

}  // namespace qfu
