// The news-server program's resident memory (from /proc) while clients do not read what it
// sends, while slow readers take a large archive, and after a large catalogue was replaced.

#include <filesystem>
#include <fstream>
#include <string>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "services/news_server_process.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What "a few MB" means here: far below one archive or one queue of unread answers.
constexpr long kFlatKib = 8 * 1024;

// The address sanitizer's allocator holds freed memory back and adds its own: the resident
// memory of such a build says nothing about the server's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

// The peak resident memory of a process in KiB, from /proc.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class NewsServerMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qfu_news_memory_" + std::to_string(::getpid()));
    fs::create_directories(folder / "archives");
  }
  void TearDown() override { fs::remove_all(folder); }
  fs::path folder;
  boost::asio::io_context ioc;
};

TEST_F(NewsServerMemoryTest, ClientsThatNeverReadKeepMemoryFlat) {
  {  // some 300 KB of firmware list: a few answers outgrow what the kernel buffers
    std::ofstream out(folder / "catalogue.json");
    out << R"({"news": [], "firmwares": [)";
    for (int i = 0; i < 300; ++i) out << (i ? "," : "") << R"({"name": "V)" << i << R"(", "tag": [], "url": ")" << std::string(1000, 'u') << R"(", "details": []})";
    out << "]}";
  }
  // Only the latest of each list waits for a client, so answers and pushes never pile up. Its 21
  // clients all come from 127.0.0.1.
  test::ServerProcess server({"--port", "0", "--stdin-commands", "--catalogue", (folder / "catalogue.json").string(),
                              "--max-queued-bytes", "1048576", "--max-connections-per-address", "32"});
  const std::string address = server.address();
  ASSERT_FALSE(address.empty()) << server.error_text();
  const long start = test::resident_kib(server.pid());

  // One client asks and asks without reading; twenty are pushed to and never read. Each gets the
  // list once: the same list again is not queued while one is on its way.
  constexpr int kSmallBuffer = 16 * 1024;
  auto asking = test::connect_ws(ioc, address, kSmallBuffer);
  boost::beast::error_code ec;
  for (int i = 0; i < 2000 && !ec; ++i) asking.write(boost::asio::buffer(std::string("getFirmwares")), ec);
  std::vector<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> pushed;
  for (int i = 0; i < 20; ++i) pushed.push_back(test::connect_ws(ioc, address, kSmallBuffer));
  for (int i = 0; i < 20; ++i) {
    server.write_line("push");
    ASSERT_EQ(server.read_line(), "pushed");
  }

  const long peak = peak_kib(server.pid());
  if (kMemoryIsMeaningful) {
    EXPECT_LT(peak - start, kFlatKib) << "started at " << start << " KiB, peaked at " << peak << " KiB";
  }
}

// A catalogue near the size bound takes tens of MB as values and messages, hardly more at the
// start than when it is read again; once a small one has replaced it, the memory is the system's again.
TEST_F(NewsServerMemoryTest, ALargeCatalogueReplacedByASmallOneGivesItsMemoryBack) {
  const fs::path catalogue = folder / "catalogue.json";
  auto write_catalogue = [&](int versions) {
    std::ofstream out(catalogue, std::ios::trunc);
    out << R"({"news": [{"type": "info", "message": "News."}], "firmwares": [)";
    for (int i = 0; i < versions; ++i)
      out << (i ? "," : "") << R"({"name": "Model_M_V)" << i << R"(", "tag": ["stable", "mainboard"], "url": "{base}/Model_M_V)"
          << i << R"(.zip", "details": [{"type": "feature", "description": ["A feature of version )" << i
          << R"(.", "Another one."]}, {"type": "bug", "description": ["A fault fixed."]}]})";
    out << "]}";
  };
  constexpr int kLargest = 33000;  // some 7.5 MiB
  write_catalogue(kLargest);
  test::ServerProcess server({"--port", "0", "--stdin-commands", "--catalogue", catalogue.string()});
  const std::string address = server.address();
  ASSERT_FALSE(address.empty()) << server.error_text();
  const long started_large = test::resident_kib(server.pid());
  auto reload = [&] {
    server.write_line("push");
    ASSERT_EQ(server.read_line(), "pushed") << server.error_text();
  };
  write_catalogue(3);
  reload();  // what a reload itself leaves, counted in the start
  const long start = test::resident_kib(server.pid());

  // Larger each round, up to some 7.5 MiB: what a round keeps would pile up, and the blocks of
  // the next one are larger than any freed before.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    write_catalogue(kLargest / 3 * round);
    ASSERT_LT(fs::file_size(catalogue), 8u << 20);
    reload();
    const long large = test::resident_kib(server.pid());
    if (kMemoryIsMeaningful && round == 3) {  // the start keeps little of what reading it took
      EXPECT_LT(started_large - start, (large - start) * 5 / 4)
          << "started at " << started_large << " KiB, " << large << " KiB after the same catalogue was read again";
    }
    write_catalogue(3);
    reload();
    const long after = test::resident_kib(server.pid());
    if (kMemoryIsMeaningful) {
      EXPECT_GT(large - start, round * kFlatKib) << "the large catalogue did not take the memory it was meant to";
      EXPECT_LT(after - start, kFlatKib / 4) << "started at " << start << " KiB, " << large
                                             << " KiB with the large catalogue, " << after << " KiB after it was replaced";
    }
  }
}

TEST_F(NewsServerMemoryTest, SlowReadersOfALargeArchiveKeepMemoryFlatAndOthersAreServed) {
  constexpr std::uintmax_t kSize = 100 << 20;
  const std::string tail = "the archive's end";
  {
    std::ofstream out(folder / "archives" / "big.zip", std::ios::binary);
    out.seekp(kSize - tail.size());
    out << tail;
  }
  test::ServerProcess server({"--port", "0", "--archives", (folder / "archives").string()});
  const std::string address = server.address();
  ASSERT_FALSE(address.empty()) << server.error_text();
  const long start = test::resident_kib(server.pid());
  const std::string get = "GET /big.zip HTTP/1.1\r\nHost: x\r\n\r\n";

  std::vector<boost::asio::ip::tcp::socket> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(test::connect_tcp(ioc, address));
    boost::asio::write(slow.back(), boost::asio::buffer(get));
  }
  char chunk[65536];
  for (int round = 0; round < 40; ++round) {  // 4 readers, 64 KiB each every 20 ms
    for (auto& s : slow) s.read_some(boost::asio::buffer(chunk));
    std::this_thread::sleep_for(20ms);
  }
  {  // meanwhile another client is answered at once
    auto other = test::connect_tcp(ioc, address);
    boost::asio::write(other, boost::asio::buffer(std::string("HEAD /big.zip HTTP/1.1\r\nHost: x\r\n\r\n")));
    const std::size_t n = other.read_some(boost::asio::buffer(chunk));
    const std::string header(chunk, n);
    EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos) << header;
  }
  const long peak = peak_kib(server.pid());
  if (kMemoryIsMeaningful) {
    EXPECT_LT(peak - start, kFlatKib) << "started at " << start << " KiB, peaked at " << peak << " KiB";
  }
  slow.clear();

  // A reader that takes it all gets every byte, up to the end.
  auto fast = test::connect_tcp(ioc, address);
  boost::asio::write(fast, boost::asio::buffer(get));
  std::string head, last;
  std::uintmax_t total = 0;
  boost::system::error_code ec;
  for (std::size_t n; (n = fast.read_some(boost::asio::buffer(chunk), ec)) > 0;) {
    if (head.size() < 4096) head.append(chunk, std::min<std::size_t>(n, 4096));
    total += n;
    last = (last + std::string(chunk, n)).substr(std::max<std::size_t>(last.size() + n, tail.size()) - tail.size());
  }
  EXPECT_EQ(ec, boost::asio::error::eof);
  const auto header_end = head.find("\r\n\r\n");
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_EQ(total - (header_end + 4), kSize);
  EXPECT_EQ(last, tail);
}

}  // namespace
}  // namespace qfu
