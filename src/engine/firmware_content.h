#pragma once
// What a file's bytes are, told from what they hold (never from the file's name): the formats that
// a hurried user or a browser hands over in place of a firmware image. Nothing here touches the
// file system.

#include <cstdint>
#include <span>
#include <string_view>

namespace qfu {

enum class ContentKind {
  unknown,  // none of those below: a firmware image may be anything else
  zip_archive,
  gzip_file,
  xz_file,
  bzip2_file,
  zstd_file,
  seven_zip_archive,
  rar_archive,
  tar_archive,
  intel_hex,  // its first record is whole, checksum included (intel_hex.h)
  html_page,
  xml_document,
  pdf_document,
  png_picture,
  jpeg_picture,
  gif_picture,
  bmp_picture,  // "BM" and the file's own size
  webp_picture,
  elf_program,
  windows_program,  // "MZ" with the "PE" header it points at
  apple_double,     // a resource fork a Mac puts beside a file ("._" names)
  apple_single,
  plain_text,  // see is_plain_text; or UTF-16 text (content_kind)
};

// Checked in the order of the kinds: the signatures at the start, then Intel HEX text, then a
// page or document whose first character is "<" and that holds no NUL byte, then plain text.
// UTF-16 text after its byte order mark (as Windows' editors save "Unicode" text; whole code
// units, surrogates in pairs, no control character but tab, line feed, form feed and carriage
// return) is told the same way from its characters: Intel HEX, a page or document, or plain text.
ContentKind content_kind(std::span<const std::uint8_t> bytes);

// Valid UTF-8 (no overlong forms, no surrogates) without NUL, DEL or any other control character
// but tab, line feed, form feed and carriage return. No AVR program can be that: its vector table
// starts with "jmp" (0x0C 0x94, and 0x94 cannot start a UTF-8 character) and its code holds NUL bytes.
bool is_plain_text(std::span<const std::uint8_t> bytes);

// What the kind is, as said after a file's name: "a ZIP archive", "Intel HEX text", "plain text".
std::string_view content_kind_text(ContentKind kind);

}  // namespace qfu
