// The remote archive: which members may be flashed, where members land, and the unpacking of
// small archives made here with the archive library itself.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "engine/firmware_archive.h"
#include "engine/odd_zips.h"
#include "engine/zip_bombs.h"
#include "platform/path_text.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

TEST(FirmwareArchiveNames, TargetTestOnTheWholeMemberName) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"Model_M_V2.bin", true},      {"Model_G_V2.bin", true},      {"fw/Model_M_V2.bin", true},
      {"fw_dir/Model_M_V2.bin", false},  // the type letter is "d"
      {"readme.txt", false},         {"Model_S.bin", false},        {"Model_S_V2.bin", true},
      {"Model_m_V2.bin", false},     {"Model_V2.hex", true},        {"MODEL.HEX", true},
      {"Model.Hex", false},          {"Model__M.bin", false},       {"x_Mlong", true},
      {"Model_", false},
  };
  for (const auto& [name, target] : cases) EXPECT_EQ(is_target_member(name), target) << name;
}

// What a Mac's archiver adds beside each file is never a target, wherever it stands and whatever
// its name holds; a name that only looks close is judged as before.
TEST(FirmwareArchiveNames, AMacsMetadataIsNeverATarget) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"__MACOSX/._Model_M_V2.bin", true},  {"__MACOSX/Model_M_V2.bin", true},
      {"._Model_M_V2.bin", true},           {"fw/._Model_G_V2.hex", true},
      {"x/__MACOSX/fw/Model_S_V2.bin", true}, {"__MACOSX ./Model_M_V2.bin", true},  // as it is written
      {"fw\\._Model_M_V2.bin", true},      {"__MACOSX/", true},
      {"Model_M_V2.bin", false},            {"_._Model_M_V2.bin", false},
      {"._fw/Model_M_V2.bin", false},       {"__MACOSX_/Model_M_V2.bin", false},
      {"__macosx/Model_M_V2.bin", false},   {"fw/.Model_M_V2.bin", false},
  };
  for (const auto& [name, metadata] : cases) {
    EXPECT_EQ(is_mac_metadata_member(name), metadata) << name;
    if (metadata) {
      EXPECT_FALSE(is_target_member(name) || is_flashable_member(name)) << name;
    }
  }
  EXPECT_TRUE(is_flashable_member("._fw/Model_G_V2.hex"));
}

// Only a file named like an image goes to the boot loader; other targets are unpacked and listed.
TEST(FirmwareArchiveNames, FlashableMembersAreImageFiles) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"Model_M_V2.bin", true},           {"Model_G_V2.hex", true},   {"fw/Model_V2.HEX", true},
      {"Install_Manual.pdf", false},      // type letter "M"
      {"hexes/readme.txt", false},        // holds "hex"
      {"Model_M_V2.bin/", false},         // a folder
      {"Model_M_V2.bin\\", false},       // a folder, Windows-style
      {"Model_M_V2.Bin", false},          {"Model_M_V2.bin.txt", false},
      {"readme.bin", false},              // not a target at all
  };
  for (const auto& [name, flashable] : cases) EXPECT_EQ(is_flashable_member(name), flashable) << name;
}

TEST(FirmwareArchiveNames, RelativePathDropsWhatCouldLeaveTheFolder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Model_M_V2.bin", "Model_M_V2.bin"},     {"fw/Model_M_V2.bin", "fw/Model_M_V2.bin"},
      {"../x/Model_M_V2.bin", "x/Model_M_V2.bin"}, {"/etc/passwd", "etc/passwd"},
      {"C:\\win\\a.bin", "win/a.bin"},          {"c:/a.bin", "a.bin"},
      {"a//./b/../c.bin", "a/b/c.bin"},          {"..\\..\\a.bin", "a.bin"},
      {"dir/", "dir"},                          {"../..", ""},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(member_relative_path(name), fs::path(path)) << name;
}

// Names that Windows would read as another place (a drive, a data stream, a device, or a name it
// shortens) are adapted the same way on every platform.
TEST(FirmwareArchiveNames, NamesWindowsReadsAsAnotherPlaceAreAdapted) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"x/D:/a.bin", "x/a.bin"},          {"x/D:a.bin", "x/D_a.bin"},
      {"a.bin:hidden", "a.bin_hidden"},   {"fw/a.bin::$DATA", "fw/a.bin__$DATA"},
      {"CON", "_CON"},                    {"fw/NUL.bin", "fw/_NUL.bin"},
      {"COM1", "_COM1"},                  {"lpt9.hex.txt", "_lpt9.hex.txt"},
      {"Aux .bin", "_Aux .bin"},          {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"CONOUT$", "_CONOUT$"},            {"COM10.bin", "COM10.bin"},
      {"CONSOLE.bin", "CONSOLE.bin"},     {"a.bin.", "a.bin"},
      {"a.bin . ", "a.bin"},              {"dir. /a.bin", "dir/a.bin"},
      {"x/.. /a.bin", "x/a.bin"},         {"x/... ./a.bin", "x/a.bin"},
      {"CON./a.bin", "_CON/a.bin"},
  };
  for (const auto& [name, path] : cases)
    EXPECT_EQ(member_relative_path(name), fs::path(std::u8string(path.begin(), path.end()))) << name;
}

class FirmwareArchiveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::scratch_folder("qfu-zip-");
    zip_file = root / "firmware.zip";
    out = root / "extract";
  }
  void TearDown() override { fs::remove_all(root); }

  // Members in order; a name ending in "/" is a folder member. Stored uncompressed.
  void make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    zip_t* z = zip_open(zip_file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, content] : members) {
      if (!name.empty() && name.back() == '/') {
        ASSERT_GE(zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << zip_strerror(z);
        continue;
      }
      zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
      zip_int64_t index = zip_file_add(z, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0) << zip_strerror(z);
      zip_set_file_compression(z, index, ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
  }

  // Every member's name, whether it is a target, and where it was written.
  std::vector<std::pair<std::string, fs::path>> extract_all(std::vector<std::string>* targets = nullptr) {
    std::vector<std::pair<std::string, fs::path>> written;
    FirmwareArchive archive(zip_file);
    for (std::size_t i = 0; i < archive.member_count(); ++i) {
      auto name = archive.member_name(i);
      if (targets && is_target_member(name)) targets->push_back(name);
      written.emplace_back(name, archive.extract(i, out));
    }
    return written;
  }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root, zip_file, out;
};

TEST_F(FirmwareArchiveFiles, EveryMemberIsWrittenAndTargetsKeepArchiveOrder) {
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>>> cases{
      {{{"readme.txt", "read me"}, {"Model_M_V2.bin", "image M"}}, {"Model_M_V2.bin"}},
      {{{"fw/", ""}, {"fw/Model_M_V2.bin", "image M"}}, {"fw/Model_M_V2.bin"}},
      {{{"fw_dir/Model_M_V2.bin", "image M"}}, {}},
      {{{"Model_G_V2.bin", "image G"}, {"Model_M_V2.bin", "image M"}}, {"Model_G_V2.bin", "Model_M_V2.bin"}},
  };
  for (const auto& [members, expected_targets] : cases) {
    fs::remove_all(out);
    make_zip(members);
    std::vector<std::string> targets;
    auto written = extract_all(&targets);
    EXPECT_EQ(targets, expected_targets);
    ASSERT_EQ(written.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(written[i].first, members[i].first);
      EXPECT_EQ(written[i].second, fs::absolute(out) / member_relative_path(members[i].first));
      if (members[i].first.back() == '/') EXPECT_TRUE(fs::is_directory(written[i].second));
      else EXPECT_EQ(read(written[i].second), members[i].second) << members[i].first;
    }
  }
}

TEST_F(FirmwareArchiveFiles, NothingIsWrittenOutsideAndExistingFilesAreReplaced) {
  fs::create_directories(out / "x");
  std::ofstream(out / "x" / "Model_M_V2.bin") << "an older and longer image";
  // A link left in the folder must not carry a write outside it.
  std::ofstream(root / "outside.bin") << "outside";
#ifndef _WIN32  // the Windows build's file system library makes no links
  fs::create_symlink(root / "outside.bin", out / "link.bin");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", out / "linked_dir");
#endif
  make_zip({{"../x/Model_M_V2.bin", "new"}, {"/../../Model_G.bin", "g"}, {"link.bin", "linked"},
            {"linked_dir/sub/Model_M.bin", "through"}});
#ifndef _WIN32
  {
    FirmwareArchive archive(zip_file);
    EXPECT_EQ(test::failure_text([&] { archive.extract(3, out); }),
              "a link is in the way: " + (fs::absolute(out) / "linked_dir").string());
  }
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  fs::remove(out / "linked_dir");
  fs::remove(root / "elsewhere");
#endif
  auto written = extract_all();
  EXPECT_EQ(written[0].second, fs::absolute(out) / "x" / "Model_M_V2.bin");
  EXPECT_EQ(read(written[0].second), "new");
  EXPECT_EQ(written[1].second, fs::absolute(out) / "Model_G.bin");
  EXPECT_EQ(read(written[1].second), "g");
  EXPECT_EQ(read(out / "link.bin"), "linked");
  EXPECT_FALSE(fs::is_symlink(out / "link.bin"));
  EXPECT_EQ(read(root / "outside.bin"), "outside");
  // Only the archive itself and the extraction folder are in the test's folder.
  std::vector<fs::path> top;
  for (const auto& entry : fs::directory_iterator(root)) top.push_back(entry.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<fs::path>{"extract", "firmware.zip", "outside.bin"}));
}

// An extraction folder that is itself a link is refused like a link below it.
TEST_F(FirmwareArchiveFiles, AnExtractionFolderThatIsALinkIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build's file system library makes no links";
#endif
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", out);
  make_zip({{"Model_M_V2.bin", "image"}, {"fw/", ""}});
  FirmwareArchive archive(zip_file);
  for (std::size_t i = 0; i < archive.member_count(); ++i)
    EXPECT_EQ(test::failure_text([&] { archive.extract(i, out); }), "a link is in the way: " + fs::absolute(out).string());
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

// Two members that would be written to one file, or a file where another member needs a folder,
// refuse the archive on opening; before that, nothing can be unpacked from it.
TEST_F(FirmwareArchiveFiles, MembersThatLandOnOnePathRefuseTheArchive) {
#ifdef _WIN32
  const bool case_blind = true;  // Windows' file systems compare names without case
#else
  const bool case_blind = false;
#endif
  const std::string two = "the archive holds two members for ", both = "the archive holds a file and a folder for ";
  const struct Case {
    std::vector<test::ZipMember> members;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {{{"Model_M_V2.bin", "junk"}, {"Model_M_V2.bin", "image"}},
       two + "Model_M_V2.bin: \"Model_M_V2.bin\" and \"Model_M_V2.bin\""},
      {{{"fw/Model_M_V2.bin", "a"}, {"fw\\Model_M_V2.bin. ", "b"}},
       two + "fw/Model_M_V2.bin: \"fw/Model_M_V2.bin\" and \"fw\\Model_M_V2.bin. \""},
      {{{"../Model_G_V2.hex", "a"}, {"readme.txt", ""}, {"Model_G_V2.hex", "b"}},
       two + "Model_G_V2.hex: \"../Model_G_V2.hex\" and \"Model_G_V2.hex\""},
      {{{"fw", "a file"}, {"fw/Model_M_V2.bin", "image"}},
       both + "fw: \"fw\" and \"fw/Model_M_V2.bin\""},
      {{{"a/b/c/Model_M_V2.bin", "image"}, {"a/b", "a file"}},
       both + "a/b: \"a/b/c/Model_M_V2.bin\" and \"a/b\""},
      {{{"Model_M_V2.bin/", ""}, {"Model_M_V2.bin", "image"}},
       both + "Model_M_V2.bin: \"Model_M_V2.bin/\" and \"Model_M_V2.bin\""},
      {{{"fw/", ""}, {"fw/", ""}, {"fw/a.bin", "a"}, {"fw/b.bin", "b"}, {"fw/sub/", ""}}, ""},
      {{{"Model_M_V2.bin", "a"}, {"model_m_v2.BIN", "b"}},
       case_blind ? two + "Model_M_V2.bin: \"Model_M_V2.bin\" and \"model_m_v2.BIN\"" : ""},
      {{{"\xC3\x84/a.bin", "a"}, {"\xC3\xA4", "b"}},  // "Ä/a.bin" and "ä"
       case_blind ? both + "\xC3\x84: \"\xC3\x84/a.bin\" and \"\xC3\xA4\"" : ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    fs::remove_all(out);
    test::write_odd_zip(zip_file, c.members);
    if (c.refusal.empty()) {
      EXPECT_EQ(extract_all().size(), c.members.size());
    } else {
      EXPECT_EQ(test::failure_text([&] { FirmwareArchive archive(zip_file); }), c.refusal);
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// A member stored as anything but a file or a folder refuses the archive; its data (a link's
// text) is never written as a file. Only a Unix mode says so: other systems' attributes know no
// links.
TEST_F(FirmwareArchiveFiles, AMemberStoredAsALinkOrADeviceRefusesTheArchive) {
  const struct Case {
    std::uint32_t mode;
    std::string kind;  // empty: accepted
  } cases[] = {
      {test::unix_link, "a link"},          {test::unix_fifo, "a FIFO"},
      {test::unix_char_device, "a character device"}, {test::unix_block_device, "a block device"},
      {test::unix_socket, "a socket"},      {0170644, "a file of unknown kind"},
      {test::unix_file, ""},                {0644, ""},  // no kind stored: a file by its name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    fs::remove_all(out);
    test::write_odd_zip(zip_file, {{"readme.txt", "read me", test::unix_file},
                                   {"fw/", "", 040755},
                                   {"fw/Model_M_V2.bin", "/etc/hostname", c.mode}});
    if (c.kind.empty()) {
      extract_all();
      EXPECT_EQ(read(out / "fw" / "Model_M_V2.bin"), "/etc/hostname");
    } else {
      EXPECT_EQ(test::failure_text([&] { FirmwareArchive archive(zip_file); }),
                "the archive holds fw/Model_M_V2.bin as " + c.kind + ", not as a file or a folder");
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

TEST_F(FirmwareArchiveFiles, DamageIsReportedWithTheArchiveReadersText) {
  auto libzip_text = [](int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  };
  std::ofstream(zip_file, std::ios::binary) << "this is not an archive at all, just text";
  EXPECT_EQ(test::failure_text([&] { FirmwareArchive archive(zip_file); }), libzip_text(ZIP_ER_NOZIP));
  EXPECT_EQ(test::failure_text([&] { FirmwareArchive archive(root / "missing.zip"); }), libzip_text(ZIP_ER_NOENT));

  // A stored member whose bytes were changed fails its check; the member before it stays.
  make_zip({{"readme.txt", "fine"}, {"Model_M_V2.bin", "IMAGE-BYTES-0123456789"}});
  std::string bytes = read(zip_file);
  auto at = bytes.find("IMAGE-BYTES");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  std::ofstream(zip_file, std::ios::binary | std::ios::trunc) << bytes;
  {
    // Closed before the archive is written anew: Windows keeps an open file from being rewritten.
    FirmwareArchive archive(zip_file);
    EXPECT_NO_THROW(archive.extract(0, out));
    EXPECT_EQ(test::failure_text([&] { archive.extract(1, out); }), libzip_text(ZIP_ER_CRC));
  }
  EXPECT_EQ(read(out / "readme.txt"), "fine");
  EXPECT_FALSE(fs::exists(out / "Model_M_V2.bin")) << "no partial member is left";

  // A folder where a member's file should go, a file where its folder should go: the path that
  // can't be written and the file system's text.
  make_zip({{"Model_M_V2.bin", "x"}, {"fw/Model_G.bin", "g"}});
  fs::remove_all(out);
  fs::create_directories(out / "Model_M_V2.bin");
  FirmwareArchive blocked(zip_file);
#ifdef _WIN32
  const int in_the_way = EACCES;  // Windows refuses to open a folder as a file with "Permission denied"
#else
  const int in_the_way = EISDIR;
#endif
  EXPECT_EQ(test::failure_text([&] { blocked.extract(0, out); }),
            path_text(fs::absolute(out) / "Model_M_V2.bin") + ": " +
                std::error_code(in_the_way, std::generic_category()).message());
  std::ofstream(out / "fw") << "a file";
  const std::string no_folder = test::failure_text([&] { blocked.extract(1, out); });
  EXPECT_EQ(no_folder.rfind(path_text(fs::absolute(out) / "fw") + ": ", 0), 0u) << no_folder;
}

TEST_F(FirmwareArchiveFiles, UnpackingStopsAtEachLimitAndRemovesTheMemberBeingWritten) {
  // A member that declares more than the whole archive may unpack to: nothing is written.
  test::write_zeros_zip(zip_file, "Model_M_bomb.bin", 300ull * 1024 * 1024);
  ASSERT_LT(fs::file_size(zip_file), 1024u * 1024);
  {
    FirmwareArchive archive(zip_file);
    EXPECT_EQ(test::failure_text([&] { archive.extract(0, out); }), "the archive unpacks to more than 256 MiB");
    EXPECT_FALSE(fs::exists(out / "Model_M_bomb.bin"));
  }
  // A member that holds more than it declares: stopped while written, and removed.
  test::write_zeros_zip(zip_file, "Model_M_V2.bin", 1024 * 1024);
  test::declare_size(zip_file, 1000);
  {
    FirmwareArchive archive(zip_file);
    EXPECT_EQ(test::failure_text([&] { archive.extract(0, out); }), "Model_M_V2.bin holds more than the archive declares");
    EXPECT_FALSE(fs::exists(out / "Model_M_V2.bin"));
  }
  // Members each within the limit that together pass it: the one that passes it is removed.
  make_zip({{"a.bin", std::string(600, 'a')}, {"b.bin", std::string(600, 'b')}});
  {
    FirmwareArchive archive(zip_file, {.total_bytes = 1000, .members = 10});
    EXPECT_NO_THROW(archive.extract(0, out));
    EXPECT_EQ(test::failure_text([&] { archive.extract(1, out); }), "the archive unpacks to more than 1000 bytes");
    EXPECT_EQ(read(out / "a.bin"), std::string(600, 'a'));
    EXPECT_FALSE(fs::exists(out / "b.bin"));
  }
  // Too many members: refused on opening.
  make_zip({{"1", ""}, {"2", ""}, {"3", ""}});
  EXPECT_EQ(test::failure_text([&] { FirmwareArchive archive(zip_file, {.total_bytes = 1000, .members = 2}); }),
            "the archive holds more than 2 members");
  EXPECT_NO_THROW(FirmwareArchive(zip_file, {.total_bytes = 1000, .members = 3}));

  // Too deep: refused before any folder is made.
  const std::string deep = "d/d/d/", deeper = "d/d/d/d/";
  make_zip({{deep + "Model_M_V2.bin", "image"}, {deep, ""}, {deeper + "Model_M_V2.bin", "image"}, {deeper, ""}});
  {
    FirmwareArchive archive(zip_file, {.total_bytes = 1000, .members = 10, .folder_depth = 3});
    EXPECT_EQ(read(archive.extract(0, out)), "image");
    EXPECT_NO_THROW(archive.extract(1, out));
    EXPECT_EQ(test::failure_text([&] { archive.extract(2, out); }), deeper + "Model_M_V2.bin lies deeper than 3 folders");
    EXPECT_EQ(test::failure_text([&] { archive.extract(3, out); }), deeper + " lies deeper than 3 folders");
    EXPECT_FALSE(fs::exists(out / "d/d/d/d"));
  }
}

}  // namespace
}  // namespace qfu
