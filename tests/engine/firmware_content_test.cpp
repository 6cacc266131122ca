// What a firmware file's bytes are, and whether they can be the image its name says: the formats
// a user or a browser hands over in place of an image, the text that no AVR program can be, the
// member names of a ZIP archive read from its bytes, and Intel HEX read record by record.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/firmware_content.h"
#include "engine/firmware_content_check.h"
#include "engine/intel_hex.h"
#include "engine/zip_directory.h"
#include "platform/bytes.h"
#include "engine_test_support.h"
#include "small_zip.h"
#include "support/firmware_images.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using test::avr_image;
using test::intel_hex_record;
using test::intel_hex_text;
using test::utf16_text;

Bytes bytes_of(std::string_view text) { return to_bytes(text); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes zip_archive(const std::vector<std::pair<std::string, std::string>>& members, bool deflate = false) {
  return test::small_zip(members, deflate);
}

std::string program_text(std::size_t size) {
  const Bytes image = avr_image(size);
  return {image.begin(), image.end()};
}

// ---- what the bytes are ----

TEST(FirmwareContent, EachFormatIsToldFromItsBytes) {
  const Bytes png = bytes_of("\x89PNG\r\n\x1A\n") + Bytes(40, 0);
  Bytes pe(0x80, 0);
  pe[0] = 'M', pe[1] = 'Z', pe[0x3C] = 0x40;
  pe[0x40] = 'P', pe[0x41] = 'E';
  // "BM", then the file's size (little-endian) and two reserved words of zero.
  Bytes bitmap = bytes_of("BM") + Bytes{62, 0, 0, 0} + Bytes(56, 0);
  Bytes tar(512, 0);
  std::copy_n("Model_M.bin", 11, tar.begin());
  std::copy_n("ustar", 6, tar.begin() + 257);
  const std::vector<std::pair<Bytes, ContentKind>> cases{
      {zip_archive({{"Model_M_V2.bin", program_text(300)}}), ContentKind::zip_archive},
      {bytes_of(std::string("PK\x05\x06", 4) + std::string(18, '\0')), ContentKind::zip_archive},  // empty
      {bytes_of("\x1F\x8B\x08\x00") + Bytes(20, 1), ContentKind::gzip_file},
      {bytes_of(std::string("\xFD" "7zXZ\0\0\x04", 8)) + Bytes(20, 1), ContentKind::xz_file},
      {bytes_of("BZh91AY&SY") + Bytes(20, 1), ContentKind::bzip2_file},
      {bytes_of("7z\xBC\xAF\x27\x1C\x00\x04") + Bytes(20, 1), ContentKind::seven_zip_archive},
      {bytes_of(std::string("Rar!\x1A\x07\x01\x00", 8)) + Bytes(20, 1), ContentKind::rar_archive},
      {tar, ContentKind::tar_archive},
      {bytes_of(intel_hex_text(avr_image(40))), ContentKind::intel_hex},
      {bytes_of("\xEF\xBB\xBF\r\n\n" + intel_hex_text(avr_image(40), "\r\n")), ContentKind::intel_hex},
      {bytes_of("<!DOCTYPE html>\n<html><body>404 Not Found</body></html>\n"), ContentKind::html_page},
      {bytes_of("\n  <HTML>\r\n<HEAD><TITLE>Error</TITLE></HEAD>\xE9t\xE9</HTML>"), ContentKind::html_page},
      {bytes_of("<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<html xmlns=\"x\"></html>"), ContentKind::html_page},
      {bytes_of("<?xml version=\"1.0\"?>\n<Error><Code>NoSuchKey</Code></Error>"), ContentKind::xml_document},
      {bytes_of("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") + Bytes(20, 0), ContentKind::pdf_document},
      {png, ContentKind::png_picture},
      {bytes_of("\xFF\xD8\xFF\xE0") + Bytes(20, 0), ContentKind::jpeg_picture},
      {bytes_of("GIF89a") + Bytes(20, 0), ContentKind::gif_picture},
      {bytes_of("GIF87a") + Bytes(20, 0), ContentKind::gif_picture},
      {bitmap, ContentKind::bmp_picture},
      {bytes_of(std::string("RIFF\x1C\x00\x00\x00WEBPVP8 ", 16)) + Bytes(16, 0), ContentKind::webp_picture},
      {bytes_of("\x28\xB5\x2F\xFD\x24\x10") + Bytes(20, 1), ContentKind::zstd_file},
      {bytes_of("\x7F" "ELF\x02\x01\x01") + Bytes(40, 0), ContentKind::elf_program},
      {pe, ContentKind::windows_program},
      {bytes_of(std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24)) + Bytes(40, 0),
       ContentKind::apple_double},
      {bytes_of(std::string("\x00\x05\x16\x00\x00\x02\x00\x00", 8)) + Bytes(40, 0), ContentKind::apple_single},
      {bytes_of("Model_M_V2.1: a mainboard binary.\r\n\tGr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9F\x98\x80\f\n"),
       ContentKind::plain_text},
      // UTF-16 text with its byte order mark, a character beyond the BMP as a surrogate pair.
      {utf16_text("Model_M_V2.1 read me\r\n\tline two\r\n") + Bytes{0x3D, 0xD8, 0x00, 0xDE}, ContentKind::plain_text},
      {utf16_text("Model_M_V2.1 read me\r\n", true), ContentKind::plain_text},
      {utf16_text("<!DOCTYPE html>\r\n<html><body>404</body></html>"), ContentKind::html_page},
      {utf16_text(intel_hex_text(avr_image(40), "\r\n")), ContentKind::intel_hex},
      {utf16_text("%PDF-1.7 is where the manual begins"), ContentKind::plain_text},  // text, whatever it says
      // Recognised by nothing: an ATmega2560 program, random bytes, near misses of the signatures.
      {avr_image(4096), ContentKind::unknown},
      {test::random_image(4096), ContentKind::unknown},
      {bytes_of("MZ") + Bytes(0x80, 0), ContentKind::unknown},  // no "PE" header where it points
      {bytes_of(std::string("\x00\x05\x16\x07\x00\x03\x00\x00", 8)) + Bytes(40, 0), ContentKind::unknown},
      {bytes_of(std::string("<html>", 6)) + Bytes(1, 0) + bytes_of("</html>"), ContentKind::unknown},  // a NUL
      {bytes_of(":10000000") + Bytes(1, 0x0C) + bytes_of("\x94"), ContentKind::unknown},
      {bytes_of(":0400000001020304F1\n:00000001FF\n"), ContentKind::plain_text},  // its checksum is wrong
      {bytes_of("\x7F" "ELF\x07"), ContentKind::unknown},
      {bytes_of("BM") + Bytes{200, 0, 0, 0} + Bytes(56, 0), ContentKind::unknown},  // another size than its own
      {bytes_of(std::string("RIFF\x1C\x00\x00\x00WAVEfmt ", 16)) + Bytes(16, 0), ContentKind::unknown},
      // A byte order mark before what is no UTF-16 text: a program, an odd length, a lone surrogate,
      // a control character.
      {Bytes{0xFF, 0xFE} + avr_image(1024), ContentKind::unknown},
      {utf16_text("read me") + Bytes{'x'}, ContentKind::unknown},
      {utf16_text("read me") + Bytes{0x00, 0xD8, 'x', 0x00}, ContentKind::unknown},
      {utf16_text("read\x1B[0m me"), ContentKind::unknown},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(content_kind(cases[i].first), cases[i].second) << "case " << i;
}

// Text is defined so strictly that no AVR program is ever taken for it.
TEST(FirmwareContent, PlainTextIsUtf8WithoutControlCharacters) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"plain\ttext\r\n\f", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},  // two, three and four bytes, U+10FFFF
      {std::string("a\0b", 3), false},
      {"a\x1B[0m", false},         // escape
      {"a\x7F", false},            // DEL
      {"\xC2\x85", false},         // a C1 control character
      {"\xC0\xAF", false},         // overlong
      {"\xE0\x80\xAF", false},     // overlong
      {"\xED\xA0\x80", false},     // a surrogate
      {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
      {"\xE2\x82", false},         // cut
      {"\x80", false},             // a lone continuation byte
      {"\x0C\x94\x72\x00", false}, // jmp: the start of every ATmega2560 program
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(is_plain_text(bytes_of(text)), plain) << testing::PrintToString(text);
  EXPECT_FALSE(is_plain_text(avr_image(4096)));
}

// ---- ZIP members from the bytes alone ----

TEST(ZipDirectory, ListsTheMembersOfWholeArchivesAndNothingOfCutOrDamagedOnes) {
  const std::vector<std::pair<std::string, std::string>> members{
      {"readme.txt", "read me"}, {"fw/", ""}, {"fw/Model_S_V2.bin", program_text(3000)}};
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    const Bytes whole = zip_archive(members, deflate);
    EXPECT_EQ(zip_member_names(whole), (std::vector<std::string>{"readme.txt", "fw/", "fw/Model_S_V2.bin"}));
    // Cut anywhere: no directory to read, and no crash.
    for (std::size_t size = 0; size < whole.size(); ++size)
      ASSERT_EQ(zip_member_names(std::span(whole).first(size)), std::nullopt) << size << " bytes";
    // Any one byte damaged: only the directory is read, and the reader stays within the bytes.
    const std::size_t end_at = whole.size() - 22;
    const std::size_t directory_at = whole[end_at + 16] | whole[end_at + 17] << 8 | whole[end_at + 18] << 16;
    for (std::size_t at = 0; at < whole.size(); ++at) {
      Bytes damaged = whole;
      damaged[at] ^= 0xA5;
      const auto names = zip_member_names(damaged);
      if (at < directory_at) {
        ASSERT_EQ(names, zip_member_names(whole)) << "damage at " << at;
      }
    }
  }
  // A comment that holds an end record of its own is read past.
  const Bytes fake_end = bytes_of(std::string("PK\x05\x06", 4)) + Bytes(18, 0);
  Bytes commented = zip_archive({{"Model_S_V2.bin", "x"}});
  commented[commented.size() - 2] = static_cast<std::uint8_t>(fake_end.size() + 4);  // the comment's length
  commented = commented + fake_end + bytes_of("note");
  EXPECT_EQ(zip_member_names(commented), (std::vector<std::string>{"Model_S_V2.bin"}));
  // Bytes after the archive leave no end record at the end.
  EXPECT_EQ(zip_member_names(zip_archive({{"Model_S_V2.bin", "x"}}) + bytes_of("trailing")), std::nullopt);
  EXPECT_EQ(zip_member_names(bytes_of("PK\x03\x04 not an archive")), std::nullopt);
}

// An archive whose end record defers to the ZIP64 records, as writers make for huge archives.
TEST(ZipDirectory, ReadsTheZip64EndRecords) {
  const Bytes plain = zip_archive({{"Model_S_V2.bin", "image"}, {"readme.txt", "r"}});
  const std::size_t end_at = plain.size() - 22;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint64_t>(plain[at] | plain[at + 1] << 8 | plain[at + 2] << 16) |
           static_cast<std::uint64_t>(plain[at + 3]) << 24;
  };
  const std::uint64_t directory_size = u32(end_at + 12), directory_at = u32(end_at + 16);
  // Little-endian fields of the given widths, one after the other.
  auto put = [](Bytes& out, std::initializer_list<std::pair<std::uint64_t, int>> fields) {
    for (const auto& [value, width] : fields)
      for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  Bytes zip64(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(end_at));
  const std::uint64_t record_at = zip64.size();
  // The ZIP64 end record: its size, versions, disks, entries on this disk and in all, the directory.
  put(zip64, {{0x06064B50, 4}, {44, 8}, {45, 2}, {45, 2}, {0, 4}, {0, 4}, {2, 8}, {2, 8}, {directory_size, 8},
              {directory_at, 8}});
  put(zip64, {{0x07064B50, 4}, {0, 4}, {record_at, 8}, {1, 4}});  // the locator
  // The end record, every field handed to the ZIP64 records.
  put(zip64, {{0x06054B50, 4}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFF, 2}, {0xFFFFFFFF, 4}, {0xFFFFFFFF, 4},
              {0, 2}});
  EXPECT_EQ(zip_member_names(zip64), (std::vector<std::string>{"Model_S_V2.bin", "readme.txt"}));
  for (std::size_t size = 0; size < zip64.size(); ++size)
    ASSERT_EQ(zip_member_names(std::span(zip64).first(size)), std::nullopt) << size << " bytes";
}

// ---- Intel HEX ----

struct HexCase {
  std::string name;
  std::string text;
  std::optional<std::string> fault;
};

TEST(IntelHex, EveryRecordIsCheckedAndABrokenOneNamesItsLine) {
  const std::string program = intel_hex_text(avr_image(64));  // four data records and the end
  const std::string eof = ":00000001FF\n";
  auto data_at = [](std::uint16_t offset, std::size_t count) {
    return intel_hex_record(0x00, offset, std::vector<std::uint8_t>(count, 0xAA)) + "\n";
  };
  auto linear = [](std::uint8_t upper) { return intel_hex_record(0x04, 0, {0x00, upper}) + "\n"; };
  auto segment = [](std::uint16_t value) {
    return intel_hex_record(0x02, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}) + "\n";
  };
  const std::vector<HexCase> cases{
      {"as_written", program, std::nullopt},
      {"crlf_and_blank_lines", "\n" + intel_hex_text(avr_image(64), "\r\n") + "\r\n\n", std::nullopt},
      {"lower_case_and_trailing_blanks", ":0400000001020304f2  \n:00000001ff\t\n", std::nullopt},
      {"no_line_end_at_the_end", ":0400000001020304F2\n:00000001FF", std::nullopt},
      {"the_last_flash_byte", linear(3) + data_at(0xFFF0, 16) + eof, std::nullopt},
      {"start_addresses", ":0400000300000000F9\n:0400000500000000F7\n" + data_at(0, 4) + eof, std::nullopt},
      {"a_whole_flash", intel_hex_text(avr_image(256 * 1024)), std::nullopt},
      {"bad_checksum", ":0400000001020304F2\n:0400040001020304F3\n" + eof, "line 2: checksum is 0xEE, the record says 0xF3"},
      {"no_colon", ":0400000001020304F2\n0400040001020304EE\n" + eof, "line 2: does not start with ':'"},
      {"a_byte_order_mark", "\xEF\xBB\xBF:0400000001020304F2\n" + eof, "line 1: does not start with ':'"},
      {"not_a_hex_digit", ":0400000001020304F2\n\n:04000400010G0304EE\n" + eof, "line 3: column 13 is not a hex digit"},
      {"a_blank_inside", ":04000000 01020304F2\n" + eof, "line 1: column 10 is not a hex digit"},
      {"too_short", ":00000001F\n", "line 1: the record is 10 characters long, shorter than any record"},
      {"length_byte_too_large", ":0500000001020304F1\n" + eof,
       "line 1: the record is 19 characters long, its length byte 0x05 makes it 21"},
      {"length_byte_too_small", ":0300000001020304F3\n" + eof,
       "line 1: the record is 19 characters long, its length byte 0x03 makes it 17"},
      {"unknown_type", data_at(0, 4) + ":00000006FA\n" + eof, "line 2: unknown record type 0x06"},
      {"address_record_of_three_bytes", ":03000004000000F9\n" + data_at(0, 4) + eof,
       "line 1: a record of type 0x04 holds 2 data bytes, this one 3"},
      {"end_of_file_record_with_data", data_at(0, 4) + ":01000001AA54\n",
       "line 2: a record of type 0x01 holds 0 data bytes, this one 1"},
      {"no_end_of_file_record", data_at(0, 4) + data_at(4, 4) + "\n",
       "line 2: the file ends after this record without an end-of-file record"},
      {"only_blank_lines", "\n\r\n  \n", "line 1: no record"},
      {"a_record_after_the_end", data_at(0, 4) + eof + "\n" + data_at(4, 4),
       "line 4: a record after the end-of-file record"},
      {"nothing_to_flash", eof, "line 1: the end-of-file record comes before any data"},
      {"beyond_the_flash_by_linear_address", data_at(0, 4) + linear(4) + data_at(0, 16) + eof,
       "line 3: data from 0x40000 to 0x4000F lies beyond the 256 KiB flash"},
      {"across_the_end_of_the_flash", linear(3) + data_at(0xFFF8, 16) + eof,
       "line 2: data from 0x3FFF8 to 0x40007 lies beyond the 256 KiB flash"},
      {"beyond_the_flash_by_segment_address", segment(0x4000) + data_at(0, 1) + eof,
       "line 2: data from 0x40000 to 0x40000 lies beyond the 256 KiB flash"},
      {"a_segment_below_the_end", segment(0x3FFF) + data_at(0, 16) + eof, std::nullopt},
      {"more_than_the_flash", intel_hex_text(avr_image(256 * 1024 + 1)),
       "line 16389: data from 0x40000 to 0x40000 lies beyond the 256 KiB flash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(intel_hex_fault(bytes_of(c.text), 256 * 1024), c.fault);
  }
}

// ---- what each flow refuses ----

struct RefusalCase {
  std::string name;
  FirmwareKind kind;
  Bytes image;
  std::optional<std::string> refusal;  // after "<file> is "
};

TEST(FirmwareContentRefusal, EachBoardRefusesWhatCannotBeItsImage) {
  const std::string not_firmware = ", not a firmware image";
  const std::string unpack = ": unpack it, or use \"Upgrade from remote\"";
  const auto mainboard = FirmwareKind::mainboard_bin, screen = FirmwareKind::screen_bin, hex = FirmwareKind::mainboard_hex;
  const Bytes firmware_archive = zip_archive({{"readme.txt", "r"}, {"Model_M_V2.1.bin", program_text(2000)}});
  const Bytes hex_archive = zip_archive({{"Model_G_V2.3.hex", intel_hex_text(avr_image(64))}});
  const Bytes screen_archive = zip_archive({{"readme.txt", "r"}, {"Model_S_V2.2.bin", program_text(2000)}});
  const Bytes marker_archive = zip_archive({{"fw/Screen_LCD_M_V2.bin", program_text(2000)}});
  const Bytes other_archive = zip_archive({{"readme.txt", "r"}, {"photo.png", "p"}});
  const Bytes cut_screen_archive(screen_archive.begin(), screen_archive.end() - 10);
  const Bytes hex_text = bytes_of(intel_hex_text(avr_image(64)));
  const Bytes page = bytes_of("<html><head><title>502 Bad Gateway</title></head></html>\n");
  const Bytes apple_double = bytes_of(std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8)) + Bytes(4088, 0);
  const Bytes png = bytes_of("\x89PNG\r\n\x1A\n") + Bytes(40, 0);
  const Bytes text = bytes_of("Model_M_V2.1: a mainboard binary.\n");
  const Bytes program = avr_image(3000);
  const std::vector<RefusalCase> cases{
      {"mainboard_firmware_archive", mainboard, firmware_archive, "a ZIP archive" + not_firmware + unpack},
      {"mainboard_hex_archive", mainboard, hex_archive, "a ZIP archive" + not_firmware + unpack},
      {"mainboard_other_archive", mainboard, other_archive, "a ZIP archive" + not_firmware},
      {"mainboard_cut_archive", mainboard, cut_screen_archive, "a ZIP archive" + not_firmware},
      {"mainboard_hex_text", mainboard, hex_text, "Intel HEX text" + not_firmware + ": rename it to end in .hex"},
      {"mainboard_page", mainboard, page, "an HTML page" + not_firmware},
      {"mainboard_apple_double", mainboard, apple_double, "an AppleDouble resource file" + not_firmware},
      {"mainboard_picture", mainboard, png, "a PNG picture" + not_firmware},
      {"mainboard_text", mainboard, text, "plain text" + not_firmware},
      {"mainboard_program", mainboard, program, std::nullopt},
      {"mainboard_unknown", mainboard, test::random_image(3000), std::nullopt},
      {"screen_archive_of_a_screen_image", screen, screen_archive, "a ZIP archive" + not_firmware + ": unpack it"},
      {"screen_archive_of_a_marked_image", screen, marker_archive, "a ZIP archive" + not_firmware + ": unpack it"},
      {"screen_archive_of_a_mainboard_image", screen, firmware_archive, "a ZIP archive" + not_firmware + ": unpack it"},
      {"screen_archive_of_a_hex_image", screen, hex_archive, std::nullopt},
      {"screen_archive_without_an_image", screen, other_archive, std::nullopt},
      {"screen_cut_archive", screen, cut_screen_archive, std::nullopt},
      {"screen_hex_text", screen, hex_text, "Intel HEX text" + not_firmware},
      {"screen_page", screen, page, "an HTML page" + not_firmware},
      {"screen_apple_double", screen, apple_double, "an AppleDouble resource file" + not_firmware},
      {"screen_picture", screen, png, std::nullopt},
      {"screen_text", screen, text, std::nullopt},
      {"screen_program", screen, program, std::nullopt},
      {"hex_archive", hex, hex_archive, "a ZIP archive" + not_firmware + unpack},
      {"hex_apple_double", hex, apple_double, "an AppleDouble resource file" + not_firmware},
      {"hex_page", hex, page, "an HTML page" + not_firmware},
      {"hex_binary", hex, program, "not a valid Intel HEX image: line 1: does not start with ':'"},
      {"hex_text", hex, text, "not a valid Intel HEX image: line 1: does not start with ':'"},
      {"hex_program", hex, hex_text, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firmware_content_refusal(c.kind, c.image), c.refusal);
  }
  EXPECT_EQ(test::failure_text([&] { check_firmware_content(mainboard, "/fw/Model_M_V2.1.zip", firmware_archive); }),
            "/fw/Model_M_V2.1.zip is a ZIP archive" + not_firmware + unpack);
  EXPECT_EQ(test::failure_text([&] { check_firmware_content(mainboard, "/fw/Model_M_V2.1.bin", program); }),
            "(no failure)");
}

}  // namespace
}  // namespace qfu
