// The archive cache on its own: what take() accepts, what it refuses and removes, what it never
// reads, and which archives pruning keeps.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "frontend/archive_cache.h"
#include "platform/sha256.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string digest(const std::string& bytes) {
  Sha256 sum;
  sum.update(bytes);
  return sum.hex_digest();
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

class ArchiveCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = scratch_folder("qfu-archive-cache-");
    fs::create_directories(firmware() / "origin");
  }
  void TearDown() override { fs::remove_all(folder); }

  fs::path firmware() const { return folder / "Firmware"; }
  fs::path origin() const { return firmware() / "origin" / "firmware.zip"; }
  fs::path cached(const std::string& bytes) const { return firmware() / "cache" / (digest(bytes) + ".zip"); }

  // Keeps `bytes` as a download that passed would.
  ArchiveSource kept(ArchiveCache& cache, const std::string& bytes, bool with_size = true) {
    const fs::path downloaded = folder / "downloaded.zip";
    write(downloaded, bytes);
    cache.keep(downloaded, digest(bytes), std::nullopt);
    ArchiveSource source{"http://127.0.0.1:1/f.zip", std::nullopt, digest(bytes), std::nullopt};
    if (with_size) source.size = bytes.size();
    return source;
  }

  fs::path folder;
};

TEST_F(ArchiveCacheTest, AKeptArchiveIsTakenWhileItIsWhatTheEntrySaysAndRemovedOnceItIsNot) {
  const std::string archive = "PK\x03\x04 the archive";
  struct Case {
    const char* name;
    std::string on_disk;  // what the cached file holds when it is taken
    bool with_size;
    bool taken;
  } cases[] = {
      {"as kept", archive, true, true},
      {"as kept, the entry without a size", archive, false, true},
      {"a byte changed", "PK\x03\x04 the arch1ve", true, false},
      {"a byte changed, the entry without a size", "PK\x03\x04 the arch1ve", false, false},
      {"cut short", archive.substr(0, 8), true, false},
      {"grown, the entry without a size", archive + "more", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(firmware() / "cache");
    write(origin(), "the earlier archive");
    ArchiveCache cache(firmware());
    const ArchiveSource source = kept(cache, archive, c.with_size);
    ASSERT_EQ(read(cached(archive)), archive);
    write(cached(archive), c.on_disk);

    std::string checked;
    BodyCheck check{[&](std::string_view piece) { checked.append(piece); }, {}};
    EXPECT_EQ(cache.take(source, origin(), check), c.taken);
    EXPECT_EQ(read(origin()), c.taken ? archive : "the earlier archive");
    EXPECT_EQ(checked, c.taken ? archive : "") << "the check sees only bytes that passed";
    EXPECT_EQ(fs::exists(cached(archive)), c.taken);
    EXPECT_EQ(std::distance(fs::directory_iterator(firmware() / "origin"), fs::directory_iterator()), 1)
        << "no temporary file is left beside firmware.zip";
  }
}

// A check that refuses the cached archive refuses it as it would refuse a download: the refusal
// passes on and firmware.zip stays the earlier one.
TEST_F(ArchiveCacheTest, ACheckThatRefusesTheCachedArchiveLeavesFirmwareZipAlone) {
  ArchiveCache cache(firmware());
  const ArchiveSource source = kept(cache, "the archive");
  write(origin(), "the earlier archive");
  BodyCheck refusing{{}, [] { throw Failure("refused"); }};
  EXPECT_EQ(failure_text([&] { cache.take(source, origin(), refusing); }), "refused");
  EXPECT_EQ(read(origin()), "the earlier archive");
  EXPECT_TRUE(cache.take(source, origin()));
}

TEST_F(ArchiveCacheTest, PruningKeepsTheNewestWithinTheCountAndTheSizeAndAHitIsNew) {
  const fs::path cache_folder = firmware() / "cache";
  const auto now = fs::file_time_type::clock::now();
  // Five archives of 100 bytes, archive i written i hours ago: "0" is the newest.
  auto lay_out = [&] {
    fs::remove_all(cache_folder);
    fs::create_directories(cache_folder);
    for (int i = 0; i < 5; ++i) {
      const std::string bytes(100, static_cast<char>('0' + i));
      write(cached(bytes), bytes);
      fs::last_write_time(cached(bytes), now - std::chrono::hours(i));
    }
  };
  auto kept_ones = [&] {
    std::string which;
    for (int i = 0; i < 5; ++i)
      if (fs::exists(cached(std::string(100, static_cast<char>('0' + i))))) which += static_cast<char>('0' + i);
    return which;
  };
  struct Case {
    const char* name;
    ArchiveCacheLimits limits;
    std::string kept;
  } cases[] = {
      {"by count", {3, 1000}, "012"},
      {"by size", {5, 250}, "01"},
      {"within both", {5, 500}, "01234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out();
    ArchiveCache(firmware(), c.limits).prune();
    EXPECT_EQ(kept_ones(), c.kept);
  }

  // Taking the oldest makes it the newest: the next archive kept pushes out the one after it.
  lay_out();
  ArchiveCache cache(firmware(), {5, 1000});
  const std::string oldest(100, '4');
  ASSERT_TRUE(cache.take({"", oldest.size(), digest(oldest), std::nullopt}, origin()));
  kept(cache, std::string(100, 'n'));
  EXPECT_EQ(kept_ones(), "0124");
  EXPECT_TRUE(fs::exists(cached(std::string(100, 'n'))));
}

TEST_F(ArchiveCacheTest, OnlyAnEntryWithADigestAndAnArchiveOfItsNameIsTaken) {
  ArchiveCache cache(firmware());
  ArchiveSource source = kept(cache, "the archive");
  source.sha256.reset();
  EXPECT_FALSE(cache.take(source, origin()));
  source.sha256 = digest("another archive");
  EXPECT_FALSE(cache.take(source, origin()));
  EXPECT_FALSE(fs::exists(origin()));
}

TEST_F(ArchiveCacheTest, TheSignatureFetchedWithAnArchiveIsKeptAndGoesWithIt) {
  ArchiveCache cache(firmware(), {1, 1000});
  const std::string first = "the first archive", second = "the second archive";
  write(folder / "a.zip", first);
  cache.keep(folder / "a.zip", digest(first), std::string("its signature"));
  EXPECT_EQ(cache.signature(digest(first)), "its signature");
  write(folder / "b.zip", second);
  cache.keep(folder / "b.zip", digest(second), std::nullopt);
  EXPECT_FALSE(fs::exists(cached(first)));
  EXPECT_EQ(cache.signature(digest(first)), std::nullopt) << "dropped with its archive";
  EXPECT_EQ(cache.signature(digest(second)), std::nullopt);
}

#ifndef _WIN32
// A cache folder that is a link, or a cached name that is not a regular file, is never read nor
// written through, and what it points to is left alone.
TEST_F(ArchiveCacheTest, ALinkOrAnOddFileInTheCacheIsNeverReadNorWrittenThrough) {
  const std::string archive = "the archive";
  const fs::path elsewhere = folder / "elsewhere";
  fs::create_directories(elsewhere);
  write(elsewhere / (digest(archive) + ".zip"), archive);
  const ArchiveSource source{"", archive.size(), digest(archive), std::nullopt};

  fs::create_directory_symlink(elsewhere, firmware() / "cache");
  ArchiveCache cache(firmware());
  EXPECT_FALSE(cache.holds(source));
  EXPECT_FALSE(cache.take(source, origin()));
  write(folder / "other.zip", "other");
  cache.keep(folder / "other.zip", digest("other"), std::nullopt);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  fs::remove(firmware() / "cache");

  fs::create_directories(firmware() / "cache");
  fs::create_symlink(elsewhere / (digest(archive) + ".zip"), cached(archive));
  EXPECT_FALSE(cache.take(source, origin()));
  EXPECT_FALSE(fs::exists(origin()));
  cache.prune();
  EXPECT_TRUE(fs::is_symlink(cached(archive))) << "never counted as an archive";
  EXPECT_EQ(read(elsewhere / (digest(archive) + ".zip")), archive);
  fs::remove(cached(archive));

  // A pipe would never end a read.
  ASSERT_EQ(::mkfifo(cached(archive).c_str(), 0600), 0);
  EXPECT_FALSE(cache.take({"", std::nullopt, digest(archive), std::nullopt}, origin()));
  EXPECT_FALSE(fs::exists(origin()));
}
#endif

}  // namespace
}  // namespace qfu::test
