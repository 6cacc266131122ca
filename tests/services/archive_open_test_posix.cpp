// Opening the archive a request names: what is opened and what is refused, by the one-step
// opening beneath the folder and by the part-by-part resolution that a link on the way calls for.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/beast/core/file.hpp>
#include <gtest/gtest.h>

#include "archive_open.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

class ArchiveOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::scratch_folder("qfu-archive-open-");
    for (const char* release : {"release-1", "release-2"}) {
      fs::create_directories(root / release / "sub");
      fs::create_directories(root / release / ".git");
      std::ofstream(root / release / "a.zip") << release;
      std::ofstream(root / release / "sub" / "b.zip") << "inner";
      std::ofstream(root / release / ".git" / "config") << "hidden";
    }
    std::ofstream(root / "secret.txt") << "outside";
    fs::create_directory_symlink(root / "release-1", root / "current");
    const fs::path one = root / "release-1";
    fs::create_symlink(one / "a.zip", one / "inside-link.zip");
    fs::create_symlink("../secret.txt", one / "outside-link.zip");
    fs::create_symlink(one / ".git" / "config", one / "into-hidden.zip");
    fs::create_directory_symlink(one / "sub", one / "linked-sub");
    fs::create_directory(one / "folder.zip");
    ASSERT_EQ(::mkfifo((one / "pipe.zip").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(root); }

  // What `target` opens to beneath `archives`: the file's text, or how it was refused.
  std::string opened(const fs::path& archives, const std::string& target) {
    fs::path path;
    boost::beast::file file;
    FileVersion version;
    const ArchiveOpening result = open_archive(archives, target, path, file, version);
    if (result == ArchiveOpening::not_found) return "(not found)";
    if (result == ArchiveOpening::too_busy) return "(busy)";
    struct stat st {};
    if (::fstat(file.native_handle(), &st) != 0 || !S_ISREG(st.st_mode)) return "(not a file: " + path.string() + ")";
    if (version.size != static_cast<std::uint64_t>(st.st_size) || version.file != st.st_ino)
      return "(another version: " + path.string() + ")";
    if (fs::canonical(path) != fs::canonical(archives / target.substr(1, target.find('?') - 1)))
      return "(another path: " + path.string() + ")";
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    boost::beast::error_code ec;
    text.resize(file.read(text.data(), text.size(), ec));
    return text;
  }

  fs::path root;
};

TEST_F(ArchiveOpenTest, FilesOfTheFolderOpenAndEverythingElseIsRefused) {
  const fs::path one = root / "release-1";
  const struct {
    const char* target;
    std::string gives;
  } cases[] = {
      {"/a.zip", "release-1"},
      {"/sub/b.zip?x=1", "inner"},
      {"/inside-link.zip", "release-1"},   // a link that stays inside
      {"/linked-sub/b.zip", "inner"},      // a linked folder inside
      {"/outside-link.zip", "(not found)"},
      {"/into-hidden.zip", "(not found)"},
      {"/.git/config", "(not found)"},
      {"/../secret.txt", "(not found)"},
      {"/missing.zip", "(not found)"},
      {"/folder.zip", "(not found)"},
      {"/pipe.zip", "(not found)"},  // and the opening does not wait for a writer
      {"/", "(not found)"},
  };
  for (const auto& c : cases) EXPECT_EQ(opened(one, c.target), c.gives) << c.target;
  EXPECT_EQ(opened({}, "/a.zip"), "(not found)");
}

// The folder is resolved for every opening: a link switched to another release serves it at once.
TEST_F(ArchiveOpenTest, AFolderLinkSwitchedToAnotherReleaseServesItAtOnce) {
  const fs::path current = root / "current";
  EXPECT_EQ(opened(current, "/a.zip"), "release-1");
  fs::create_directory_symlink(root / "release-2", root / "next");
  fs::rename(root / "next", current);
  EXPECT_EQ(opened(current, "/a.zip"), "release-2");
  EXPECT_EQ(opened(current, "/sub/b.zip"), "inner");
}

}  // namespace
}  // namespace qfu
