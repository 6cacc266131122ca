#pragma once
// Whether the bytes read from a firmware file can be the image its name says, judged before the
// machine is touched. A mainboard binary is an ATmega2560 program, so anything recognisably else
// (firmware_content.h) is refused. The screen board's image format is its maker's, so a screen
// image is refused only for what cannot be one: a page, Intel HEX text, a Mac resource file, or a
// ZIP archive whose directory lists a member named like a screen image (type letter "S", or "_M_"
// in its name): the archive in place of its image. A format the tool does not know, a ZIP archive
// without such a member or one whose directory cannot be read, is never refused. A HEX image must
// be whole, valid Intel HEX (intel_hex.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/firmware_classifier.h"

namespace qfu {

// What follows "<file> is " when `image` cannot be a `kind` image: "a ZIP archive, not a firmware
// image: unpack it, or use \"Upgrade from remote\"", "not a valid Intel HEX image: line 7: ...";
// none when it can be.
std::optional<std::string> firmware_content_refusal(FirmwareKind kind, std::span<const std::uint8_t> image);

// Fails with "<file> is " and the refusal, if there is one.
void check_firmware_content(FirmwareKind kind, const std::string& file, std::span<const std::uint8_t> image);

}  // namespace qfu
