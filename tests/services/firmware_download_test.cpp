// The download of a firmware archive: what an entry names, and the archive replaced only by a
// complete download that matches the entry, against small servers of the test's own.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "platform/sha256.h"
#include "services/curl_library.h"
#include "services/firmware_download.h"
#include "services/loopback_http_server.h"
#include "support/resident_memory.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Server = test::LoopbackHttpServer;

ArchiveSource source_of(const std::string& url) { return {url, std::nullopt, std::nullopt, std::nullopt}; }

TEST(ArchiveSource, TakesUrlSizeAndSha256AndRefusesWrongTypes) {
  const std::string digest(64, 'a');
  const ArchiveSource full = archive_source({{"url", "http://h/f.zip"}, {"size", 12}, {"sha256", std::string(64, 'A')}});
  EXPECT_EQ(full.url, "http://h/f.zip");
  EXPECT_EQ(full.size, 12u);
  EXPECT_EQ(full.sha256, digest);
  const ArchiveSource bare = archive_source({{"url", "http://h/f.zip"}, {"name", "V2"}});
  EXPECT_FALSE(bare.size);
  EXPECT_FALSE(bare.sha256);

  const std::vector<std::pair<Json, std::string>> refused{
      {Json::array(), "the firmware entry has no url"},
      {{{"name", "V2"}}, "the firmware entry has no url"},
      {{{"url", 42}}, "the firmware entry's url is not text"},
      {{{"url", {{"href", "x"}}}}, "the firmware entry's url is not text"},
      {{{"url", "u"}, {"size", -1}}, "the firmware entry's size is not a whole number"},
      {{{"url", "u"}, {"size", 1.5}}, "the firmware entry's size is not a whole number"},
      {{{"url", "u"}, {"size", "12"}}, "the firmware entry's size is not a whole number"},
      {{{"url", "u"}, {"sha256", digest.substr(1)}}, "the firmware entry's sha256 is not 64 hex digits"},
      {{{"url", "u"}, {"sha256", digest.substr(1) + "g"}}, "the firmware entry's sha256 is not 64 hex digits"},
      {{{"url", "u"}, {"sha256", 7}}, "the firmware entry's sha256 is not 64 hex digits"},
  };
  for (const auto& [entry, text] : refused)
    EXPECT_EQ(test::failure_text([&] { archive_source(entry); }), text) << entry.dump();
}

class FirmwareDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    origin = test::scratch_folder("qfu-download-");
    archive = origin / "firmware.zip";
  }
  void TearDown() override { fs::remove_all(origin); }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The files in the archive's folder: no temporary file stays behind.
  std::vector<std::string> origin_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(origin)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path origin, archive;
};

TEST_F(FirmwareDownload, TheArchiveIsReplacedOnlyByACompleteMatchingDownload) {
  const std::string body = "PK the new archive";
  Sha256 sha;
  sha.update(body);
  const std::string digest = sha.hex_digest();
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    std::string failure;  // empty: replaced
  };
  const std::vector<Case> cases{
      {"neither", std::nullopt, std::nullopt, ""},
      {"both match", body.size(), upper, ""},
      {"size only", body.size(), std::nullopt, ""},
      {"size short", body.size() - 1, std::nullopt, "the archive's size does not match the catalogue"},
      {"size long", body.size() + 1, digest, "the archive's size does not match the catalogue"},
      {"sha256 differs", body.size(), std::string(64, '0'), "the archive's sha256 does not match the catalogue"},
  };
  Server server(Server::fixed(200, body));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << "the old archive";
    ArchiveSource source{server.url(), c.size, c.sha256 ? std::optional(*c.sha256) : std::nullopt, std::nullopt};
    if (source.sha256) std::transform(source.sha256->begin(), source.sha256->end(), source.sha256->begin(), ::tolower);
    if (c.failure.empty()) {
      EXPECT_EQ(download_archive(source, archive), 200);
      EXPECT_EQ(read(archive), body);
    } else {
      EXPECT_EQ(test::failure_text([&] { download_archive(source, archive); }), c.failure);
      EXPECT_EQ(read(archive), "the old archive");
    }
    EXPECT_EQ(origin_files(), std::vector<std::string>{"firmware.zip"});
  }
}

// The check that a signature makes: it sees every byte as it arrives, and a refusal, while the
// body arrives or once it is whole, keeps the earlier archive and leaves no temporary file.
TEST_F(FirmwareDownload, ABodyThatItsCheckRefusesNeverReplacesTheArchive) {
  std::string body;
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) body += static_cast<char>(i * 13 % 251);
  Server server(Server::fixed(200, body));
  for (const char* refuse : {"", "while it arrives", "once it is whole"}) {
    SCOPED_TRACE(refuse);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << "the old archive";
    std::string seen;
    bool whole = false;
    BodyCheck check{[&](std::string_view piece) {
                      seen.append(piece);
                      if (refuse == std::string("while it arrives") && seen.size() > 1024 * 1024) throw Failure("refused");
                    },
                    [&] {
                      whole = true;
                      EXPECT_EQ(read(archive), "the old archive") << "checked before it replaces the archive";
                      if (refuse == std::string("once it is whole")) throw Failure("refused");
                    }};
    if (*refuse == '\0') {
      EXPECT_EQ(download_archive(source_of(server.url()), archive, {}, check), 200);
      EXPECT_EQ(seen, body);
      EXPECT_TRUE(whole);
      EXPECT_EQ(read(archive), body);
    } else {
      EXPECT_EQ(test::failure_text([&] { download_archive(source_of(server.url()), archive, {}, check); }), "refused");
      EXPECT_EQ(read(archive), "the old archive");
    }
    EXPECT_EQ(origin_files(), std::vector<std::string>{"firmware.zip"});
  }
}

TEST_F(FirmwareDownload, OtherAnswersAndAMissingFolderLeaveNoFile) {
  Server missing(Server::fixed(404, "not here"));
  EXPECT_EQ(download_archive(source_of(missing.url()), archive), 404);
  EXPECT_TRUE(origin_files().empty());
  Server served(Server::fixed(200, "PK"));
  EXPECT_EQ(test::failure_text([&] { download_archive(source_of(served.url()), origin / "no-folder" / "firmware.zip"); }),
            (origin / "no-folder" / "firmware.zip").string() + ": " + std::error_code(ENOENT, std::generic_category()).message());
  EXPECT_TRUE(origin_files().empty());
}

TEST_F(FirmwareDownload, TemporaryFilesLeftByACutDownloadAreRemovedOnceNoDownloadCanOwnThem) {
  const auto hours_ago = fs::file_time_type::clock::now() - 2h;
  for (const char* name : {"firmware.zip.part-123", "firmware.zip.part-456", "firmware.zip.part-x", "other.zip.part-7"})
    std::ofstream(origin / name) << "left behind";
  for (const char* name : {"firmware.zip.part-123", "firmware.zip.part-x", "other.zip.part-7"})
    fs::last_write_time(origin / name, hours_ago);
  Server server(Server::fixed(200, "PK archive"));
  EXPECT_EQ(download_archive(source_of(server.url()), archive), 200);
  // The old one is removed; a recent one may belong to a download still running; the rest are
  // not the download's names.
  EXPECT_EQ(origin_files(), (std::vector<std::string>{"firmware.zip", "firmware.zip.part-456", "firmware.zip.part-x",
                                                      "other.zip.part-7"}));
}

TEST_F(FirmwareDownload, ALinkAtTheArchivesPathIsReplacedNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build's file system library makes no links";
#endif
  const fs::path outside = origin / "outside.txt";
  std::ofstream(outside) << "not yours";
  fs::create_symlink(outside, archive);
  Server server(Server::fixed(200, "PK archive"));
  EXPECT_EQ(download_archive(source_of(server.url()), archive), 200);
  EXPECT_FALSE(fs::is_symlink(archive));
  EXPECT_EQ(read(archive), "PK archive");
  EXPECT_EQ(read(outside), "not yours");
}

TEST_F(FirmwareDownload, AnEndlessBodyEndsAtTheSizeLimitWithFlatMemory) {
  Server server(Server::endless());
  // The first download loads the HTTP library; loaded here before, so that what is measured is
  // the body's memory alone.
  curl_library();
  const std::size_t before = test::resident_bytes();
  std::atomic<std::size_t> peak{before};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak.load(), test::resident_bytes());
      std::this_thread::sleep_for(2ms);
    }
  });
  std::string text = test::failure_text([&] { download_archive(source_of(server.url()), archive); });
  done = true;
  watcher.join();
  EXPECT_EQ(text, "the archive is larger than 64 MiB");
  EXPECT_LT(peak - before, 8u * 1024 * 1024) << "the body is not held in memory";
  EXPECT_TRUE(origin_files().empty());
}

// A body of `size` bytes, declared by its length or sent in chunks of 1 MiB (the last shorter).
Server::Answer body_of(std::uint64_t size, bool chunked) {
  return [size, chunked](Server::tcp::socket& s, const std::atomic<bool>& stopping) {
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    if (!Server::put(s, head)) return;
    const std::string piece(1024 * 1024, 'z');
    for (std::uint64_t left = size; left > 0 && !stopping;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      std::string bytes = piece.substr(0, n);
      if (chunked) {
        char length[32];
        std::snprintf(length, sizeof length, "%zx\r\n", n);
        bytes = length + bytes + "\r\n";
      }
      if (!Server::put(s, bytes)) return;
      left -= n;
    }
    if (chunked) Server::put(s, "0\r\n\r\n");
  };
}

TEST_F(FirmwareDownload, AnArchiveOfExactly64MiBIsTakenAndOneByteMoreIsRefused) {
  struct Case {
    std::uint64_t size;
    bool chunked, taken;
  };
  const Case cases[] = {
      {64 * 1024 * 1024, false, true},
      {64 * 1024 * 1024 + 1, false, false},
      {64 * 1024 * 1024, true, true},
      {64 * 1024 * 1024 + 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " bytes in chunks" : " bytes of a declared length"));
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << "the old archive";
    Server server(body_of(c.size, c.chunked));
    if (c.taken) {
      EXPECT_EQ(download_archive(source_of(server.url()), archive), 200);
      EXPECT_EQ(fs::file_size(archive), c.size);
    } else {
      EXPECT_EQ(test::failure_text([&] { download_archive(source_of(server.url()), archive); }),
                "the archive is larger than 64 MiB");
      EXPECT_EQ(read(archive), "the old archive");
    }
    EXPECT_EQ(origin_files(), std::vector<std::string>{"firmware.zip"});
  }
}

TEST_F(FirmwareDownload, ATrickleEndsAtTheWholeTransferLimit) {
  Server server(Server::trickle(10ms));
  DownloadLimits limits;
  limits.http.whole_transfer = 500ms;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(test::failure_text([&] { download_archive(source_of(server.url()), archive, limits); }),
            "the download did not end within 500 milliseconds");
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 10s);  // loose: the limit ended it, not the trickle
  EXPECT_TRUE(origin_files().empty());
}

}  // namespace
}  // namespace qfu
