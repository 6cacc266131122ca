#include "engine/firmware_content_check.h"

#include <algorithm>

#include "engine/firmware_archive.h"
#include "engine/firmware_content.h"
#include "engine/firmware_updator.h"
#include "engine/intel_hex.h"
#include "engine/zip_directory.h"
#include "platform/failure.h"

namespace qfu {

namespace {

const std::string not_firmware = ", not a firmware image";

bool holds_member(std::span<const std::uint8_t> image, bool (*wanted)(std::string_view member)) {
  const auto names = zip_member_names(image);
  return names && std::any_of(names->begin(), names->end(), [&](const std::string& name) { return wanted(name); });
}

// Named like a screen image: the type letter "S", or "_M_" anywhere in the member's name.
bool is_screen_member(std::string_view member) {
  const auto letter = firmware_type_letter(firmware_file_name(member));
  return (letter && *letter == 'S') || member.find("_M_") != std::string_view::npos;
}

// A mainboard image (binary or HEX) that is something else: what it is, and what to do instead.
std::string mainboard_refusal(ContentKind content, std::span<const std::uint8_t> image) {
  std::string text = std::string(content_kind_text(content)) + not_firmware;
  if (content == ContentKind::zip_archive && holds_member(image, is_flashable_member))
    text += ": unpack it, or use \"Upgrade from remote\"";
  else if (content == ContentKind::intel_hex)
    text += ": rename it to end in .hex";
  return text;
}

}  // namespace

std::optional<std::string> firmware_content_refusal(FirmwareKind kind, std::span<const std::uint8_t> image) {
  const ContentKind content = content_kind(image);
  switch (kind) {
    case FirmwareKind::mainboard_bin:
      if (content == ContentKind::unknown) return std::nullopt;
      return mainboard_refusal(content, image);
    case FirmwareKind::mainboard_hex:
      // HEX is text: any other kind is named as what it is, text is read record by record.
      if (content != ContentKind::unknown && content != ContentKind::intel_hex && content != ContentKind::plain_text)
        return mainboard_refusal(content, image);
      if (auto fault = intel_hex_fault(image, mainboard_flash_size)) return "not a valid Intel HEX image: " + *fault;
      return std::nullopt;
    case FirmwareKind::screen_bin:
      switch (content) {
        case ContentKind::html_page:
        case ContentKind::intel_hex:
        case ContentKind::apple_double:
        case ContentKind::apple_single:
          return std::string(content_kind_text(content)) + not_firmware;
        case ContentKind::zip_archive:
          if (holds_member(image, is_screen_member)) return std::string(content_kind_text(content)) + not_firmware + ": unpack it";
          return std::nullopt;
        default:
          return std::nullopt;
      }
    case FirmwareKind::unrecognized:
      break;
  }
  return std::nullopt;
}

void check_firmware_content(FirmwareKind kind, const std::string& file, std::span<const std::uint8_t> image) {
  if (auto refusal = firmware_content_refusal(kind, image)) throw Failure(file + " is " + *refusal);
}

}  // namespace qfu
