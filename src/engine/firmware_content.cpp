#include "engine/firmware_content.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "engine/intel_hex.h"

namespace qfu {

namespace {

using Span = std::span<const std::uint8_t>;

bool starts_with(Span bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
}

std::uint32_t little_u32(Span bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool is_windows_program(Span bytes) {
  constexpr std::size_t dos_header = 0x40, pointer_at = 0x3C;
  if (!starts_with(bytes, "MZ") || bytes.size() < dos_header) return false;
  const std::size_t pe_at = little_u32(bytes, pointer_at);
  return pe_at <= bytes.size() && starts_with(bytes, std::string_view("PE\0\0", 4), pe_at);
}

bool is_apple_file(Span bytes, std::string_view magic) {
  // The magic number, then the version: 1 or 2.
  return starts_with(bytes, magic) &&
         (starts_with(bytes, std::string_view("\x00\x01\x00\x00", 4), 4) ||
          starts_with(bytes, std::string_view("\x00\x02\x00\x00", 4), 4));
}

bool is_bzip2(Span bytes) {
  // "BZh", the block size 1-9, then the magic of the first block or of the stream's end.
  return bytes.size() >= 10 && starts_with(bytes, "BZh") && bytes[3] >= '1' && bytes[3] <= '9' &&
         (starts_with(bytes, "\x31\x41\x59\x26\x53\x59", 4) || starts_with(bytes, "\x17\x72\x45\x38\x50\x90", 4));
}

// "BM", the size of the whole file, then two reserved words of zero.
bool is_bitmap(Span bytes) {
  constexpr std::size_t header = 14;
  return bytes.size() >= header && starts_with(bytes, "BM") && little_u32(bytes, 2) == bytes.size() &&
         starts_with(bytes, std::string_view("\0\0\0\0", 4), 6);
}

// After a UTF-8 byte order mark and white space (blank lines included).
Span after_leading_blanks(Span bytes) {
  std::size_t at = starts_with(bytes, "\xEF\xBB\xBF") ? 3 : 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n' ||
                               bytes[at] == '\f'))
    ++at;
  return bytes.subspan(at);
}

bool starts_with_hex_record(Span bytes) {
  const Span text = after_leading_blanks(bytes);
  const auto* begin = reinterpret_cast<const char*>(text.data());
  const std::string_view rest(begin, text.size());
  return !rest.empty() && rest.front() == ':' && is_intel_hex_record(rest.substr(0, rest.find('\n')));
}

std::string lower_ascii(Span bytes) {
  std::string text(bytes.begin(), bytes.end());
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A page or document starts with "<" and, being text in whatever encoding, holds no NUL byte.
ContentKind markup_kind(Span bytes) {
  const Span text = after_leading_blanks(bytes);
  if (text.empty() || text.front() != '<' || std::find(bytes.begin(), bytes.end(), 0) != bytes.end())
    return ContentKind::unknown;
  const std::string head = lower_ascii(text.first(std::min<std::size_t>(text.size(), 1024)));
  if (head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos)
    return ContentKind::html_page;
  if (head.starts_with("<?xml")) return ContentKind::xml_document;
  return ContentKind::unknown;
}

// UTF-16 text as Windows' editors save "Unicode" text: a byte order mark (either order), then
// whole code units whose surrogates come in pairs, and no control character but tab, line feed,
// form feed and carriage return. Its characters as UTF-8, without the mark; none when the bytes
// are no such text (a binary stops the reading at its first control character).
std::optional<std::string> utf16_text_as_utf8(Span bytes) {
  const bool little = starts_with(bytes, "\xFF\xFE"), big = starts_with(bytes, "\xFE\xFF");
  if ((!little && !big) || bytes.size() % 2 != 0) return std::nullopt;
  auto unit_at = [&](std::size_t at) {
    return static_cast<std::uint32_t>(little ? bytes[at] | bytes[at + 1] << 8 : bytes[at] << 8 | bytes[at + 1]);
  };
  std::string text;
  for (std::size_t at = 2; at < bytes.size(); at += 2) {
    std::uint32_t code = unit_at(at);
    if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;  // a low surrogate first
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (bytes.size() - at < 4) return std::nullopt;
      const std::uint32_t low = unit_at(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    if ((code < 0x20 && code != '\t' && code != '\n' && code != '\f' && code != '\r') || (code >= 0x7F && code <= 0x9F))
      return std::nullopt;
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | code >> 6);
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | code >> 12);
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | code >> 18);
      text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// What UTF-16 text is, told from its characters: Intel HEX, a page or document, or plain text.
ContentKind utf16_text_kind(Span bytes) {
  const auto text = utf16_text_as_utf8(bytes);
  if (!text) return ContentKind::unknown;
  const Span characters(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
  if (starts_with_hex_record(characters)) return ContentKind::intel_hex;
  if (auto markup = markup_kind(characters); markup != ContentKind::unknown) return markup;
  return ContentKind::plain_text;  // control characters were refused on the way
}

}  // namespace

bool is_plain_text(Span bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::uint8_t lead = bytes[at];
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\f' && lead != '\r') || lead == 0x7F) return false;
      ++at;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;  // a continuation byte, an overlong two-byte lead or no UTF-8 at all
    }
    if (bytes.size() - at < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((bytes[at + i] & 0xC0u) != 0x80u) return false;
      code = code << 6 | (bytes[at + i] & 0x3Fu);
    }
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    if (code <= 0x9F) return false;  // the C1 control characters
    at += length;
  }
  return true;
}

ContentKind content_kind(Span bytes) {
  if (starts_with(bytes, "PK\x03\x04") || starts_with(bytes, "PK\x05\x06") || starts_with(bytes, "PK\x07\x08"))
    return ContentKind::zip_archive;
  if (starts_with(bytes, "\x1F\x8B\x08")) return ContentKind::gzip_file;
  if (starts_with(bytes, std::string_view("\xFD" "7zXZ\x00", 6))) return ContentKind::xz_file;
  if (is_bzip2(bytes)) return ContentKind::bzip2_file;
  if (starts_with(bytes, "\x28\xB5\x2F\xFD")) return ContentKind::zstd_file;
  if (starts_with(bytes, "7z\xBC\xAF\x27\x1C")) return ContentKind::seven_zip_archive;
  if (starts_with(bytes, "Rar!\x1A\x07")) return ContentKind::rar_archive;
  if (starts_with(bytes, std::string_view("ustar\0", 6), 257) || starts_with(bytes, "ustar  ", 257))
    return ContentKind::tar_archive;
  if (starts_with(bytes, "%PDF-")) return ContentKind::pdf_document;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return ContentKind::png_picture;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return ContentKind::jpeg_picture;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ContentKind::gif_picture;
  if (is_bitmap(bytes)) return ContentKind::bmp_picture;
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ContentKind::webp_picture;
  if (starts_with(bytes, "\x7F" "ELF") && bytes.size() > 4 && (bytes[4] == 1 || bytes[4] == 2))
    return ContentKind::elf_program;
  if (is_windows_program(bytes)) return ContentKind::windows_program;
  if (is_apple_file(bytes, std::string_view("\x00\x05\x16\x07", 4))) return ContentKind::apple_double;
  if (is_apple_file(bytes, std::string_view("\x00\x05\x16\x00", 4))) return ContentKind::apple_single;
  if (auto text = utf16_text_kind(bytes); text != ContentKind::unknown) return text;
  if (starts_with_hex_record(bytes)) return ContentKind::intel_hex;
  if (auto markup = markup_kind(bytes); markup != ContentKind::unknown) return markup;
  if (is_plain_text(bytes)) return ContentKind::plain_text;
  return ContentKind::unknown;
}

std::string_view content_kind_text(ContentKind kind) {
  switch (kind) {
    case ContentKind::zip_archive: return "a ZIP archive";
    case ContentKind::gzip_file: return "a gzip-compressed file";
    case ContentKind::xz_file: return "an xz-compressed file";
    case ContentKind::bzip2_file: return "a bzip2-compressed file";
    case ContentKind::zstd_file: return "a zstd-compressed file";
    case ContentKind::seven_zip_archive: return "a 7z archive";
    case ContentKind::rar_archive: return "a RAR archive";
    case ContentKind::tar_archive: return "a tar archive";
    case ContentKind::intel_hex: return "Intel HEX text";
    case ContentKind::html_page: return "an HTML page";
    case ContentKind::xml_document: return "an XML document";
    case ContentKind::pdf_document: return "a PDF document";
    case ContentKind::png_picture: return "a PNG picture";
    case ContentKind::jpeg_picture: return "a JPEG picture";
    case ContentKind::gif_picture: return "a GIF picture";
    case ContentKind::bmp_picture: return "a BMP picture";
    case ContentKind::webp_picture: return "a WebP picture";
    case ContentKind::elf_program: return "an ELF program";
    case ContentKind::windows_program: return "a Windows program";
    case ContentKind::apple_double: return "an AppleDouble resource file";
    case ContentKind::apple_single: return "an AppleSingle file";
    case ContentKind::plain_text: return "plain text";
    case ContentKind::unknown: break;
  }
  return "of an unknown kind";
}

}  // namespace qfu
